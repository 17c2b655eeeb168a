# cmake -DPROGRAM=... -DSOURCE=... -DDIR=... -DZIP=... -P dos-zip.cmake:
# tintwell-1.00-dos.zip, its members in one order, each stamped with the
# last commit's time (or SOURCE_DATE_EPOCH), so two builds of one commit
# give the same zip. Run at every build: the commit may have moved.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(WARNING "no commit time from git, nor SOURCE_DATE_EPOCH: the zip carries 2026-01-01")
    set(epoch 1767225600)
  endif()
endif()
# A zip keeps local times: the same for everyone.
set(ENV{TZ} UTC)
file(MAKE_DIRECTORY ${DIR})
file(COPY_FILE ${PROGRAM} ${DIR}/TINTWELL.COM)
foreach(pair "packaging/README-dos.txt|README.TXT" "LICENSE|LICENSE.TXT")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${DIR}/${to} "${text}")
endforeach()
set(members TINTWELL.COM README.TXT LICENSE.TXT)
execute_process(COMMAND chmod 0644 ${members} WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND touch -d @${epoch} ${members} WORKING_DIRECTORY ${DIR}
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${ZIP})
execute_process(COMMAND zip -q -X -D ${ZIP} ${members} WORKING_DIRECTORY ${DIR}
                COMMAND_ERROR_IS_FATAL ANY)
