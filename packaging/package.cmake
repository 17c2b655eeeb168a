# The Debian package: the binary, its manual page and the documents Debian
# asks for, made by `cmake --workflow --preset package`.
find_program(GZIP gzip REQUIRED)

# Debian wants the manual page and the changelog compressed, without a time
# stamp, so the package is the same from one build to the next.
set(TINTWELL_PACKAGE_FILES)
foreach(pair "doc/tintwell.1|tintwell.1.gz" "packaging/changelog|changelog.Debian.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${compressed}
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${source} > ${CMAKE_BINARY_DIR}/${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND TINTWELL_PACKAGE_FILES ${CMAKE_BINARY_DIR}/${compressed})
endforeach()
add_custom_target(tintwell_package_files ALL DEPENDS ${TINTWELL_PACKAGE_FILES})

# Without the compilers' names and versions, as Debian's own packages are
# (cpack's strip leaves them).
add_custom_command(TARGET tintwell POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:tintwell>
  VERBATIM)

install(FILES ${CMAKE_BINARY_DIR}/tintwell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where bash-completion loads it on demand, the first time tintwell is
# completed.
install(FILES packaging/bash-completion/tintwell
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# zsh and fish look in their vendor directories by themselves.
install(FILES packaging/zsh-completion/_tintwell
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES packaging/fish-completion/tintwell.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tintwell)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tintwell developers <tintwell@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The disks of virtual machines (qcow2, VDI, VMDK, VHDX) are served by
# qemu-nbd and read through libnbd, loaded only when such a disk is opened.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qemu-utils, libnbd0")
# The completion file is read only by bash-completion; without it, nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# Cross-compiled, the package is for the machine built for, not this one
# (which cpack would ask dpkg for).
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TINTWELL_DEBIAN_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "set the screen colors kept inside VORLUND.EXE
Tintwell sets the eight screen colors of Vorlund, a disk-information
utility for DOS that keeps them inside its own executable. Started in the
directory that holds VORLUND.EXE, it shows each color by name beside a
menu and a live preview of part of Vorlund's screen, steps a color with
one key, and writes the file back, in place or after keeping the old one
as VORLUND.OLD.
.
It runs on an 80x25 area of any terminal and behaves like the PC text
console it was made for: code page 437 glyphs, the 16-color text palette
(in the PC's exact colors where the terminal takes 24-bit color), and
DOS key codes.")
configure_file(packaging/cpack-project.cmake ${CMAKE_BINARY_DIR}/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-project.cmake)
include(CPack)
