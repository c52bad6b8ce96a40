// station_address.cpp: advancing the station address and rewriting the NODEID lines.
#include "image/station_address.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/messages.h"
#include "base/text_format.h"
#include "config/reader.h"
#include "config/value_forms.h"

namespace nvburn::image {

namespace {

constexpr std::string_view kNodeId = "NodeID";

/// Where the six values of one address line stand in the file.
struct AddressLine {
  int line;
  std::array<long, kNodeIdBytes> value_at;
};

bool begins_with_node_id(std::string_view token) { return begins_with_folded(token, kNodeId); }

void skip_line(config::ConfigReader& reader) {
  for (int c = reader.read_char(); c != config::kEndOfFile && c != '\n'; c = reader.read_char()) {
  }
}

bool ends_value(int c) { return c == ' ' || c == '\t' || c == '\n' || c == config::kEndOfFile; }

// Each value must be a two-character hex byte standing on the line, with only
// spaces or tabs before it; only those two characters are ever overwritten.
std::optional<long> locate_value(config::ConfigReader& reader) {
  int c = reader.read_char();
  while (c == ' ' || c == '\t') c = reader.read_char();
  if (ends_value(c)) return std::nullopt;
  const long at = reader.stream().tell() - 1;
  std::string value(1, static_cast<char>(c));
  const int second = reader.read_char();
  if (ends_value(second)) return std::nullopt;
  value += static_cast<char>(second);
  const int after = reader.read_char();
  reader.unread_char(after);
  if (!ends_value(after) || !config::parse_hex_byte(value)) return std::nullopt;
  return at;
}

std::optional<AddressLine> locate_values(config::ConfigReader& reader, int line) {
  AddressLine found{line, {}};
  for (long& at : found.value_at) {
    const std::optional<long> position = locate_value(reader);
    if (!position) return std::nullopt;
    at = *position;
  }
  return found;
}

[[noreturn]] void refuse(Console& con, const std::string& why) {
  con.hint(why + "; stopped so that no two adapters get the same station address");
  report_and_exit(MessageCode::FileOperationError);
}

std::vector<AddressLine> find_address_lines(config::TextStream& file, Console& con) {
  config::ConfigReader reader(file, con);
  std::vector<AddressLine> lines;
  while (const std::optional<std::string_view> token = reader.read_keyword()) {
    if (!begins_with_node_id(*token)) {
      skip_line(reader);
      continue;
    }
    reader.read_separator();
    const int line = reader.line();
    const std::optional<AddressLine> found = locate_values(reader, line);
    if (!found)
      refuse(con, format_text("line %d: the NODEID values are not six two-digit hexadecimal values that can be "
                              "rewritten in place",
                              line));
    lines.push_back(*found);
  }
  return lines;
}

}  // namespace

void advance_node_id(EepromBuffer& image) {
  for (std::size_t offset = 0x13; offset >= 0x11; --offset) {
    image.set_byte(offset, static_cast<std::uint8_t>(image.byte(offset) + 1));
    if (image.byte(offset) != 0) break;
  }
}

void advance_and_rewrite_node_id(config::TextStream& file, EepromBuffer& image, Console& con) {
  const std::vector<AddressLine> lines = find_address_lines(file, con);
  if (lines.empty()) refuse(con, "no line of the configuration file begins with NODEID written in full");
  for (const AddressLine& line : lines) {
    advance_node_id(image);
    for (std::size_t i = 0; i < kNodeIdBytes; ++i) {
      if (!file.seek(line.value_at[i]) || !file.write(format_text("%02X", image.byte(kNodeIdOffset + i))))
        refuse(con, format_text("line %d: the new station address could not be written", line.line));
    }
  }
  if (!file.flush()) refuse(con, "the configuration file could not be written to the disk");
}

}  // namespace nvburn::image
