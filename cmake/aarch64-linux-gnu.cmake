# 64-bit ARM Linux (Debian's arm64), tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TINTWELL_DEBIAN_ARCH arm64)
set(TINTWELL_TRIPLET aarch64-linux-gnu)
set(TINTWELL_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
