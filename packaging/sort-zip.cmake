# Run by cpack once the zip is made. CPack adds the files in the order the
# file system lists its staging folder, which differs from one file system to
# the next; the zip is written again with its members in name order. Their
# times all come from SOURCE_DATE_EPOCH, which cpack-project.cmake set.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  set(members_dir "${zip}.members")
  file(REMOVE_RECURSE "${members_dir}")
  file(ARCHIVE_EXTRACT INPUT "${zip}" DESTINATION "${members_dir}")
  file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${members_dir}" "${members_dir}/*")
  list(SORT members)
  file(REMOVE "${zip}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
            ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip -- ${members}
    WORKING_DIRECTORY "${members_dir}"
    RESULT_VARIABLE result)
  file(REMOVE_RECURSE "${members_dir}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not write ${zip} again in name order")
  endif()
endforeach()
