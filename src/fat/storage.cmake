# A FAT volume (its boot sector, the FAT, directories and names, files, the
# search of its whole tree) and the storage under it: the sector seam, image
# files and devices with their locks and who else holds them, the containers
# and the partition table.
target_sources(tintwell_fat PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/boot_sector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fat_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vhd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partitions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
)
if(WIN32)
  target_sources(tintwell_fat PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/image_file_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_holders_portable.cpp)
elseif(EMSCRIPTEN)
  # In a web page the image stays in the browser, read range by range.
  target_sources(tintwell_fat PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/image_file_web.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_locks_portable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_holders_portable.cpp)
else()
  target_sources(tintwell_fat PRIVATE ${CMAKE_CURRENT_LIST_DIR}/image_file_posix.cpp)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TINTWELL_PORTABLE_FILES)
    target_sources(tintwell_fat PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/image_locks_linux.cpp
      ${CMAKE_CURRENT_LIST_DIR}/image_holders_linux.cpp)
    # The disks of virtual machines through qemu-nbd and libnbd, loaded when
    # one is opened (dlopen is in the C library since glibc 2.34). Elsewhere
    # they are refused with the way to convert them.
    target_sources(tintwell_fat PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/vm_disk.cpp
      ${CMAKE_CURRENT_LIST_DIR}/nbd_disk.cpp
    )
    target_compile_definitions(tintwell_fat PUBLIC TINTWELL_NBD=1)
  else()
    target_sources(tintwell_fat PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/image_locks_portable.cpp
      ${CMAKE_CURRENT_LIST_DIR}/image_holders_portable.cpp)
  endif()
endif()
