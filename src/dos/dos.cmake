# The DOS program, build/dos/TINTWELL.COM: the portable core and the DOS
# host compiled by the system's own g++ for real mode (-m16, which needs a
# 386; the one header of the 32-bit C library it asks for is in include/),
# linked by GNU ld with dos.ld into one 64 KiB segment and written out
# as a .COM by objcopy. Nothing else: no DOS compiler, no C library.
set(dos_dir ${PROJECT_SOURCE_DIR}/src/dos)
set(TINTWELL_DOS_SOURCES ${TINTWELL_CORE_SOURCES})
# Disk images are opened by the host builds alone.
list(REMOVE_ITEM TINTWELL_DOS_SOURCES src/target/dos_files_image.cpp)
list(APPEND TINTWELL_DOS_SOURCES
  src/dos/dos_calls.cpp
  src/dos/runtime.cpp
  src/target/dos_files_dos.cpp
  src/terminal/dos_console.cpp
  src/flow/dos_main.cpp
)
set(TINTWELL_DOS_FLAGS -m16 -march=i386 -Os -ffreestanding -fno-builtin
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-pic -fno-stack-protector -ffunction-sections -fdata-sections
    -g0 -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -idirafter ${dos_dir}/include)
add_library(tintwell_dos_objects OBJECT ${TINTWELL_DOS_SOURCES})
target_include_directories(tintwell_dos_objects PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(tintwell_dos_objects PRIVATE TINTWELL_DOS)
target_compile_options(tintwell_dos_objects PRIVATE ${TINTWELL_DOS_FLAGS})

set(dos_out ${CMAKE_BINARY_DIR}/TINTWELL.COM)
add_custom_command(
  OUTPUT ${dos_out} ${CMAKE_BINARY_DIR}/tintwell-dos.map
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${dos_dir}/start.S -o ${CMAKE_BINARY_DIR}/dos_start.o
  COMMAND ld -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments -T ${dos_dir}/dos.ld
          -Map=${CMAKE_BINARY_DIR}/tintwell-dos.map -o ${CMAKE_BINARY_DIR}/tintwell-dos.elf
          ${CMAKE_BINARY_DIR}/dos_start.o $<TARGET_OBJECTS:tintwell_dos_objects>
  COMMAND objcopy -O binary ${CMAKE_BINARY_DIR}/tintwell-dos.elf ${dos_out}
  DEPENDS ${dos_dir}/start.S ${dos_dir}/dos.ld tintwell_dos_objects
          $<TARGET_OBJECTS:tintwell_dos_objects>
  COMMAND_EXPAND_LISTS
  VERBATIM)
add_custom_target(tintwell-dos ALL DEPENDS ${dos_out})

# The release zip, tintwell-1.00-dos.zip: the program, README.TXT for DOS
# users (ASCII, so code page 437 too, with CR LF) and LICENSE.TXT, 8.3
# names (packaging/dos-zip.cmake).
add_custom_target(tintwell-dos-zip ALL
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${dos_out} -DSOURCE=${PROJECT_SOURCE_DIR}
          -DDIR=${CMAKE_BINARY_DIR}/dos-zip -DZIP=${CMAKE_BINARY_DIR}/tintwell-1.00-dos.zip
          -P ${PROJECT_SOURCE_DIR}/packaging/dos-zip.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/tintwell-1.00-dos.zip
  VERBATIM)
# Through the target alone: two targets running one custom command race.
add_dependencies(tintwell-dos-zip tintwell-dos)
