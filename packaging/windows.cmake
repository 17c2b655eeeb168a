# The Windows zip: tintwell.exe with a README for Windows, the licence and the manual
# page as text files with CR LF line ends, made by
# `cmake --workflow --preset windows-package`.
find_program(GROFF groff REQUIRED)

set(text_dir ${CMAKE_BINARY_DIR}/text)
set(crlf ${CMAKE_SOURCE_DIR}/packaging/crlf.cmake)
# The manual page as plain text: no overstrike and no escape sequences, which
# Notepad would show as rubbish.
add_custom_command(
  OUTPUT ${text_dir}/tintwell.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
  COMMAND ${GROFF} -man -Tascii -P-cbou ${CMAKE_SOURCE_DIR}/doc/tintwell.1 > ${text_dir}/tintwell.lf
  COMMAND ${CMAKE_COMMAND} -DIN=${text_dir}/tintwell.lf -DOUT=${text_dir}/tintwell.txt -P ${crlf}
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/tintwell.1 ${crlf}
  VERBATIM)
set(TINTWELL_ZIP_TEXTS ${text_dir}/tintwell.txt)
# README.txt is written for Windows users; the source README opens with Unix
# build commands.
foreach(pair "packaging/README-windows.txt|README.txt" "LICENSE|LICENSE.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 text)
  add_custom_command(
    OUTPUT ${text_dir}/${text}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${source} -DOUT=${text_dir}/${text} -P ${crlf}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${crlf}
    VERBATIM)
  list(APPEND TINTWELL_ZIP_TEXTS ${text_dir}/${text})
endforeach()
add_custom_target(tintwell_zip_texts ALL DEPENDS ${TINTWELL_ZIP_TEXTS})

install(TARGETS tintwell RUNTIME DESTINATION .)
install(FILES ${TINTWELL_ZIP_TEXTS} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tintwell)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_PACKAGE_FILE_NAME tintwell-1.00-win64)
# Unpacked, the program and its documents lie in the folder they were
# unpacked into, ready to sit next to VORLUND.EXE.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/sort-zip.cmake)
configure_file(packaging/cpack-project.cmake ${CMAKE_BINARY_DIR}/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-project.cmake)
include(CPack)
