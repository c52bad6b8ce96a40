// expected.h: what a step below the run driver gives back: its value, or the error that says why there is none.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace nvburn {

/// Why a step failed: one line for a person, ready for standard error
/// ("cannot open the folder /srv/line: Permission denied").
struct Failure {
  std::string why;
};

/// The value of a step that gives nothing back but its success.
struct Done {};

/// A value, or the error `E` that says why there is none: the shape of
/// C++23's std::expected, which GCC 12 does not have. The layers below the
/// run driver give their failures back this way and never throw into their
/// caller; the driver decides what a failure does to the run.
template <class T, class E = Failure>
class Expected {
 public:
  Expected(T value) : held_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value converts, as for std::optional
  Expected(E error) : held_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  /// Whether the step succeeded.
  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  /// The value; only when has_value().
  T& operator*() { return std::get<0>(held_); }
  const T& operator*() const { return std::get<0>(held_); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }
  /// Why not; only when !has_value().
  const E& error() const { return std::get<1>(held_); }

 private:
  std::variant<T, E> held_;
};

}  // namespace nvburn
