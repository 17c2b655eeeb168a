# 32-bit ARM Linux with hardware floating point (Debian's armhf: ARMv7 and
# later), tests under qemu-arm. A 32-bit C library gives 32-bit file offsets
# and times unless asked for 64-bit ones: without them an image over 2 GiB
# can't be opened and a date past January 2038 can't be held.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TINTWELL_DEBIAN_ARCH armhf)
set(TINTWELL_TRIPLET arm-linux-gnueabihf)
set(TINTWELL_QEMU_NAME qemu-arm)
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
