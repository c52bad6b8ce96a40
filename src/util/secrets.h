// secrets.h: the passwords a database connection text can hold, hidden in everything the programs print.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nvburn {

/// What stands in for a secret in every message.
inline constexpr std::string_view kHiddenSecret = "***";

/// The secrets of a text that is, or holds, a connection string in any of
/// the forms libpq reads: the password of a URI's user part (whatever
/// characters it holds, up to the last '@'), the value of every parameter
/// whose name, percent-decoded, holds "password" (password, sslpassword) in
/// a URI's query, and the value of every such keyword of a keyword/value
/// string (`host=h password='a b'`), quoted or not. Where a text could be
/// read in more than one way, more of it counts as secret.
class Secrets {
 public:
  explicit Secrets(std::string_view text);

  /// Whether the text holds any secret.
  bool any() const { return !spans_.empty(); }
  /// The text with each secret replaced by `kHiddenSecret`.
  std::string shown() const;
  /// `message` (an engine's answer about this text) with every piece of a
  /// secret that stands in it as a word of its own, as written or
  /// percent-decoded, replaced by `kHiddenSecret`.
  std::string hide(std::string_view message) const;
  /// Where the secrets lie in the text: [first, last) byte offsets, in order.
  const std::vector<std::pair<std::size_t, std::size_t>>& spans() const { return spans_; }

 private:
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

/// `text` with every secret of every connection string in it hidden: what a
/// program prints of any text it was given.
std::string without_secrets(std::string_view text);

/// The same, for each line of `text` on its own.
std::string without_secrets_per_line(std::string_view text);

/// Overwrites each secret of the C string `text` with asterisks, in place:
/// an argument holding a password then no longer shows it to other users
/// (in ps), from the moment the program has read it.
void mask_in_place(char* text);

}  // namespace nvburn
