#include <cstdlib>

// The tool never throws, so nothing ever reaches the C++ library's verbose terminate handler,
// which would name an uncaught exception's type through the library's demangler, some 40 KB of
// the static binary. This plain one takes its place at the link.
namespace __gnu_cxx {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the library's name.
void __verbose_terminate_handler() {
  std::abort();
}
}  // namespace __gnu_cxx
