// assignments.cpp: the loop over a configuration file and the store of each value.
#include "config/assignments.h"

#include <optional>
#include <string>

#include "core/texts.h"
#include "config/value_forms.h"

namespace nvburn::config {

namespace {

struct Target {
  ConfigReader& reader;
  EepromBuffer& image;
  PerFileFlags& flags;
  ChipVariant variant;
};

void store_bit(Target& t, const KeywordEntry& row, std::optional<bool> value) {
  if (!value) return;
  const Place p = row.place_on(t.variant);
  t.image.set_bit(p.offset, p.bit, *value);
}

void store_word(Target& t, const KeywordEntry& row) {
  const std::optional<std::uint16_t> value = read_word_value(t.reader);
  if (!value) return;
  t.image.set_byte(row.place.offset, static_cast<std::uint8_t>(*value & 0xFF));
  t.image.set_byte(row.place.offset + 1u, static_cast<std::uint8_t>(*value >> 8));
}

void store_byte(Target& t, const KeywordEntry& row) {
  if (const std::optional<std::uint8_t> value = read_byte_value(t.reader)) t.image.set_byte(row.place.offset, *value);
}

// The value that follows the sixth on the line, if one does: a comment or
// the line's end may follow, nothing else.
std::optional<std::string> value_beyond(ConfigReader& reader) {
  int c = reader.read_char();
  while (c == ' ' || c == '\t') c = reader.read_char();
  reader.unread_char(c);
  if (c == '\n' || c == kEndOfFile || c == ';') return std::nullopt;
  return std::string(reader.read_value().value_or(""));
}

// A seventh value tells of a mistyped address, and the rewrite would leave it
// behind the six: the line is refused, as a line of five values is.
void store_node_address(Target& t) {
  const auto value = read_address_value(t.reader);
  if (!value) return;
  if (const std::optional<std::string> more = value_beyond(t.reader)) {
    t.reader.reject_line(std::string(t.reader.keyword()) + " needs 6 values, the line holds more: '" + *more +
                         "' after the sixth");
    return;
  }
  value->write_into(t.image);
  t.flags.NodeIdAccepted = true;
}

// Whether the image's counter (bytes 0x11-0x13) is at most that of `EndID`,
// the bound included; the prefix bytes of `EndID` play no part.
bool node_id_within(const EepromBuffer& EepromImage, const StationAddress& EndID) {
  return StationAddress::of_image(EepromImage).counter() <= EndID.counter();
}

// A rejected ENDID leaves `EndIdInBound` clear, so the bound check refuses the adapter.
void store_end_address(Target& t) {
  const auto value = read_address_value(t.reader);
  if (!value) return;
  t.flags.EndID = *value;
  t.flags.EndIdRead = true;
}

// The bound is the file's own: its ENDID against its own NODEID, wherever in
// the file either stands. Without a NODEID value taken there is no address
// of the file's to check, and the run refuses the file for that instead.
void check_end_address(const EepromBuffer& EepromImage, PerFileFlags& flags) {
  if (flags.EndIdRead) flags.EndIdInBound = !flags.NodeIdAccepted || node_id_within(EepromImage, flags.EndID);
}

void store_rom_size(Target& t, const KeywordEntry& row) {
  const std::optional<std::uint8_t> size = read_rom_size(t.reader);
  if (!size) return;
  const std::uint8_t old = t.image.byte(row.place.offset);
  t.image.set_byte(row.place.offset, static_cast<std::uint8_t>((old & ~kRomSizeMask) | *size));
}

// Bits 7-3 become 10000 for AUTOPCS and 00010 for MII; bits 2-0 are the ROM size's.
void store_connector(Target& t, const KeywordEntry& row) {
  const std::optional<Connector> connector = read_connector(t.reader);
  if (!connector) return;
  const std::uint8_t bits = kConnectorBits[static_cast<std::size_t>(*connector)];
  const std::uint8_t old = t.image.byte(row.place.offset);
  t.image.set_byte(row.place.offset, static_cast<std::uint8_t>((old & kRomSizeMask) | bits));
}

void store_value(Target& t, const KeywordEntry& row) {
  switch (row.form) {
    case Form::Word: return store_word(t, row);
    case Form::Byte: return store_byte(t, row);
    case Form::NodeAddress: return store_node_address(t);
    case Form::EndAddress: return store_end_address(t);
    case Form::ByteString: return read_byte_string(t.reader, t.image, row.place.offset, row.count);
    case Form::OnOff: return store_bit(t, row, read_on_off(t.reader));
    case Form::Level: return store_bit(t, row, read_level(t.reader));
    case Form::RomSize: return store_rom_size(t, row);
    case Form::Connector: return store_connector(t, row);
    case Form::Text:
      if (read_text_value(t.reader) && !t.reader.read_failed()) t.reader.console().out(texts::kVersionLineEnd);
      return;
  }
}

}  // namespace

Expected<PerFileFlags, MessageEnd> apply_configuration(ConfigReader& reader, EepromBuffer& EepromImage,
                                                       ChipVariant variant) {
  PerFileFlags flags;
  Target target{reader, EepromImage, flags, variant};
  for (;;) {
    const AssignmentStart start = begin_assignment(reader);
    if (start.kind == AssignmentStart::Kind::EndOfFile) break;
    if (start.kind == AssignmentStart::Kind::Rejected) continue;
    // The guard holds from the "=" on, so even a line whose value is then
    // rejected counts as given.
    if (!mark_seen(flags.SeenFlags, start.entry.id)) return MessageEnd{.code = MessageCode::DuplicatedCommand, .value = reader.line()};
    store_value(target, KeywordTable[start.entry.id]);
  }
  if (const Expected<Done, MessageEnd> read = read_completed(reader.stream(), reader.name()); !read)
    return read.error();
  if (!flags.NodeIdGiven())
    return MessageEnd{.code = MessageCode::NodeIdMissing,
                      .hint = reader.shown_name() + ": no NODEID line gave the station address: the file has none, and "
                                            "nothing is written from a file without one"};
  check_end_address(EepromImage, flags);
  return flags;
}

}  // namespace nvburn::config
