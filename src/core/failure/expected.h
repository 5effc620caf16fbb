#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwick {

// The error side of an Expected, made by `failWith(error)`, so that a failing return reads as
// what it is.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
constexpr Unexpected<E> failWith(E error) {
  return {error};
}

// A value or the error that stopped it: how every step that can fail hands its failure back, since
// the tool builds without exceptions. Dropping one unexamined does not compile. A failure holds no
// value, so T needs no default.
template <class T, class E>
class [[nodiscard]] Expected {
  static_assert(std::is_trivially_copyable_v<E>);

 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a plain value is the success.
  constexpr Expected(T value) : value_(std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr Expected(Unexpected<E> failure) : error_(failure.error) {}

  constexpr bool ok() const { return value_.has_value(); }
  constexpr explicit operator bool() const { return ok(); }
  constexpr T& operator*() { return *value_; }
  constexpr const T& operator*() const { return *value_; }
  constexpr T* operator->() { return &*value_; }
  constexpr const T* operator->() const { return &*value_; }
  constexpr E error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

template <class E>
class [[nodiscard]] Expected<void, E> {
  static_assert(std::is_trivially_copyable_v<E>);

 public:
  constexpr Expected() : ok_(true) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr Expected(Unexpected<E> failure) : error_(failure.error), ok_(false) {}

  constexpr bool ok() const { return ok_; }
  constexpr explicit operator bool() const { return ok_; }
  constexpr E error() const { return error_; }

 private:
  E error_{};
  bool ok_;
};

}  // namespace tarnwick
