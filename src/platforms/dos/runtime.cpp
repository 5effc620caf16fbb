// The few functions that compiled C++ calls without saying so: block copies and fills that the
// compiler emits for aggregates, and the hooks of virtual functions. There is no C library in
// the DOS build, so they are here. The string instructions name ESI and EDI so that they run with
// 32-bit addresses because the compiler keeps offsets in the 32-bit registers.
#include <cstddef>

#include "calls.h"

extern "C" {

// Set by a program that changes what must be put back before it ends (the tool's interrupt
// vectors); a fault's way out calls it too.
void (*dosBeforeFatalExit)() = nullptr;

[[noreturn]] static void fatalExit() {
  if (dosBeforeFatalExit != nullptr) {
    dosBeforeFatalExit();
  }
  tarnwick::dos::exitProgram(255);
}

void* memcpy(void* destination, const void* source, std::size_t count) {
  void* d = destination;
  asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  if (d <= s || d >= s + count) {
    return memcpy(destination, source, count);
  }
  // Overlapping with the destination above the source: copy from the last byte down.
  d += count - 1;
  s += count - 1;
  asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
               : "+D"(d), "+S"(s), "+c"(count)
               :
               : "memory");
  return destination;
}

void* memset(void* destination, int value, std::size_t count) {
  void* d = destination;
  asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

int memcmp(const void* left, const void* right, std::size_t count) {
  const auto* l = static_cast<const unsigned char*>(left);
  const auto* r = static_cast<const unsigned char*>(right);
  for (std::size_t i = 0; i < count; ++i) {
    if (l[i] != r[i]) {
      return l[i] < r[i] ? -1 : 1;
    }
  }
  return 0;
}

// std::string_view's find and find_first_of.
void* memchr(const void* where, int value, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(where);
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == static_cast<unsigned char>(value)) {
      return const_cast<unsigned char*>(bytes + i);
    }
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

// A call through a pure virtual slot is a fault in the program itself; end it as a failure.
[[noreturn]] void __cxa_pure_virtual() {
  fatalExit();
}

// What __builtin_abort() and std::optional's value() without exceptions call.
[[noreturn]] void abort() {
  fatalExit();
}

}  // extern "C"

// The header-only standard library reports a broken precondition (std::string_view::substr
// past the end, an empty std::optional's value()) through these; without exceptions they end
// the program as a failure.
namespace std {
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
  fatalExit();
}
[[noreturn]] void __throw_out_of_range(const char*) {
  fatalExit();
}
[[noreturn]] void __throw_length_error(const char*) {
  fatalExit();
}
[[noreturn]] void __throw_logic_error(const char*) {
  fatalExit();
}
}  // namespace std

// A class with a virtual destructor refers to these from its deleting destructor even when no
// object is ever made with new; there is no heap, so reaching one is a fault.
void operator delete(void*) noexcept {
  fatalExit();
}
void operator delete(void*, std::size_t) noexcept {
  fatalExit();
}
