# Cross-compiles for Linux on another processor with Debian's cross
# compilers (g++-TRIPLET). Libraries for tests come from the multiarch
# packages of that architecture (libgtest-dev:ARCH, libvterm-dev:ARCH).
# Programs run under QEMU's user-mode emulation, with the cross C library
# as their root: binfmt_misc need not be set up. Included by the toolchain
# file of each architecture, which sets TINTWELL_TRIPLET, the processor and
# the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TINTWELL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TINTWELL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TINTWELL_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${TINTWELL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the other architecture's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TINTWELL_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The C library must be the one the cross loader came with: the loader
# would otherwise take the multiarch one (libc6:ARCH, brought in by the test
# libraries), of another build, and a child after fork() crashes or hangs.
find_program(TINTWELL_QEMU ${TINTWELL_QEMU_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TINTWELL_QEMU} -L /usr/${TINTWELL_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${TINTWELL_TRIPLET}/lib)
