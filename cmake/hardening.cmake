# The packaged binaries are built with Debian's hardening: overflow checks on
# the C library's string and memory calls, canaries on the stack, a
# position-independent executable, and relocations made read-only before
# main runs; besides, probes that keep the stack from growing past its guard
# page. The canary's failure path (__stack_chk_fail) and the checked calls
# (__memcpy_chk and the like) are the C library's own, so the binary still
# needs nothing else.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_definitions(_FORTIFY_SOURCE=2)
add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat
                    -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
