# What is shipped comes out the same, bit for bit, wherever and whenever the
# same commit is built: no build directory in the binaries (assertion
# messages, debug information) and no link time in a Windows executable's
# header. The packages' time stamps come from the last commit (see
# packaging/cpack-project.cmake).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
