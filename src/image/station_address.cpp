// station_address.cpp: advancing the station address and rewriting the NODEID lines.
#include "image/station_address.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "util/ascii.h"
#include "util/text_format.h"
#include "config/reader.h"
#include "config/value_forms.h"

namespace nvburn::image {

namespace {

// Gives each NODEID line of a configuration file a new station address, in place.
// find_node_id_lines records where each value stands and its old text; write_node_ids and
// restore_node_ids later overwrite exactly those positions. Two characters always replace two, so
// recorded positions stay valid from one rewrite to the next. advance_and_rewrite_node_id ties the
// steps together and ends the program when one fails.
constexpr std::string_view kNodeId = "NodeID";

bool begins_with_node_id(std::string_view token) { return begins_with_folded(token, kNodeId); }

void skip_line(config::ConfigReader& reader) {
  for (int c = reader.read_char(); c != config::kEndOfFile && c != '\n'; c = reader.read_char()) {
  }
}

bool ends_value(int c) { return c == ' ' || c == '\t' || c == '\n' || c == config::kEndOfFile; }

// Each value must be a two-character hex byte standing on the line, with only
// spaces or tabs before it; only those two characters are ever overwritten.
std::optional<long> locate_value(config::ConfigReader& reader, std::string& text) {
  int c = reader.read_char();
  while (c == ' ' || c == '\t') c = reader.read_char();
  if (ends_value(c)) return std::nullopt;
  // The stream already stands one past the character just read, hence the step back to the value's
  // first digit.
  const long at = reader.stream().tell() - 1;
  std::string value(1, static_cast<char>(c));
  const int second = reader.read_char();
  if (ends_value(second)) return std::nullopt;
  value += static_cast<char>(second);
  const int after = reader.read_char();
  // The character behind the value goes back for the next reader. If a line end were swallowed
  // here, a line with too few values would borrow the missing ones from the line below.
  reader.unread_char(after);
  // "123" fails here because a third character follows the pair; a lone "5" has already failed
  // above.
  if (!ends_value(after) || !config::parse_hex_byte(value)) return std::nullopt;
  text = value;
  return at;
}

std::optional<AddressLine> locate_values(config::ConfigReader& reader, int line) {
  AddressLine found{line, {}, {}};
  for (std::size_t i = 0; i < kNodeIdBytes; ++i) {
    const std::optional<long> position = locate_value(reader, found.text[i]);
    if (!position) return std::nullopt;
    found.value_at[i] = *position;
  }
  return found;
}

// Stops at the first failure, which leaves the values before it already overwritten.
bool write_values(config::TextStream& file, const AddressLine& line, const std::array<std::string, kNodeIdBytes>& text) {
  for (std::size_t i = 0; i < kNodeIdBytes; ++i)
    if (!file.seek(line.value_at[i]) || !file.write(text[i])) return false;
  return true;
}

std::array<std::string, kNodeIdBytes> address_values(const StationAddress& address) {
  std::array<std::string, kNodeIdBytes> text;
  for (std::size_t i = 0; i < kNodeIdBytes; ++i) text[i] = format_text("%02X", address.byte(i));
  return text;
}

MessageEnd refusal(const std::string& why) {
  return {.code = MessageCode::FileOperationError,
          .hint = why + "; stopped so that no two adapters get the same station address"};
}

}  // namespace

Expected<NodeIdLines> find_node_id_lines(config::TextStream& file, Console& con) {
  config::ConfigReader reader(file, con);
  NodeIdLines found;
  while (const std::optional<std::string_view> token = reader.read_keyword()) {
    if (!begins_with_node_id(*token)) {
      skip_line(reader);
      continue;
    }
    reader.read_separator();
    const int line = reader.line();
    const std::optional<AddressLine> values = locate_values(reader, line);
    if (!values)
      return Failure{format_text("line %d: the NODEID values are not six two-digit hexadecimal values that can be "
                                 "rewritten in place",
                                 line)};
    found.lines.push_back(*values);
  }
  if (found.lines.empty()) return Failure{"no line of the configuration file begins with NODEID written in full"};
  return found;
}

std::vector<StationAddress> line_addresses(const NodeIdLines& found) {
  std::vector<StationAddress> addresses;
  for (const AddressLine& line : found.lines) {
    StationAddress::Bytes bytes{};
    for (std::size_t i = 0; i < kNodeIdBytes; ++i) bytes[i] = config::parse_hex_byte(line.text[i]).value_or(0);
    addresses.push_back(StationAddress(bytes));
  }
  return addresses;
}

std::vector<StationAddress> written_addresses(const StationAddress& address, std::size_t lines) {
  std::vector<StationAddress> addresses;
  for (std::size_t n = 0; n < lines; ++n) addresses.push_back(address.advanced(n + 1));
  return addresses;
}

bool write_node_ids(config::TextStream& file, const NodeIdLines& found, const StationAddress& address) {
  for (std::size_t n = 0; n < found.lines.size(); ++n)
    if (!write_values(file, found.lines[n], address_values(address.advanced(n + 1)))) return false;
  return file.flush();
}

// Puts back the text as it was found, not a reformatted value, so lower-case digits return as
// lower case.
bool restore_node_ids(config::TextStream& file, const NodeIdLines& found) {
  for (const AddressLine& line : found.lines)
    if (!write_values(file, line, line.text)) return false;
  return file.flush();
}

void advance_node_id(EepromBuffer& image) { StationAddress::of_image(image).advanced().write_into(image); }

Expected<Done, MessageEnd> advance_and_rewrite_node_id(config::TextStream& file, EepromBuffer& image, Console& con) {
  const Expected<NodeIdLines> found = find_node_id_lines(file, con);
  if (const Expected<Done, MessageEnd> read = config::read_completed(file, ""); !read) return read.error();
  if (!found) return refusal(found.error().why);
  if (!write_node_ids(file, *found, StationAddress::of_image(image)))
    return refusal("the new station address could not be written to the disk (" + file.failure() + ")");
  for (std::size_t n = 0; n < found->lines.size(); ++n) advance_node_id(image);
  return Done{};
}

}  // namespace nvburn::image
