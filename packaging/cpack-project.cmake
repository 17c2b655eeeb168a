# Read by cpack before each package is made. Every time stamp in a package
# (the archives' members and the compressed archives themselves) is the time
# of the last commit, so that two builds of one commit give the same package.
# A SOURCE_DATE_EPOCH given from outside is kept.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "@CMAKE_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  else()
    message(WARNING "no commit time read from git, nor SOURCE_DATE_EPOCH given: "
                    "the package carries the build's time")
  endif()
endif()
# A zip keeps local times: the same for everyone.
set(ENV{TZ} UTC)
