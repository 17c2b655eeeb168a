// The one piece of the C++ runtime the program can reach: the handler for a
// call of a pure virtual function, which only a fault can make. Defined here
// so the binary needs nothing but the C library.
#include <cstdlib>

// NOLINTNEXTLINE(bugprone-reserved-identifier): its name is fixed by the C++ ABI
extern "C" [[noreturn]] void __cxa_pure_virtual() {
  std::abort();
}
