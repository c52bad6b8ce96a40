// result.h: what a step of the ledger gives back: its value, or the one line that says why not.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace nvburn::ledger {

/// A failure of the ledger: one line naming the ledger and the engine's
/// reason, ready for standard error.
struct Error {
  std::string text;  ///< "ledger sqlite:/srv/line.db: database is locked"
  /// The step that failed may have been committed all the same: the
  /// connection was lost after the step reached the server, before its
  /// answer came. Only the ledger's rows can tell.
  bool unsure = false;
};

/// The value of a step that gives nothing back but its success.
struct Done {};

/// A value or an Error. Nothing of the ledger throws into its caller.
template <class T>
class Result {
 public:
  Result(T value) : held_(std::move(value)) {}      // NOLINT: a value converts, as for std::optional
  Result(Error error) : held_(std::move(error)) {}  // NOLINT
  /// Whether the step succeeded.
  bool ok() const { return std::holds_alternative<T>(held_); }
  explicit operator bool() const { return ok(); }
  /// The value; only when ok().
  T& operator*() { return std::get<T>(held_); }
  const T& operator*() const { return std::get<T>(held_); }
  T* operator->() { return &std::get<T>(held_); }
  const T* operator->() const { return &std::get<T>(held_); }
  /// Why not; only when !ok().
  const Error& error() const { return std::get<Error>(held_); }

 private:
  std::variant<T, Error> held_;
};

}  // namespace nvburn::ledger
