// decode.cpp: the lines of a decoded configuration file, in the order of their bytes.
#include "decode/decode.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <vector>

#include "util/text_format.h"
#include "core/variant_table.h"
#include "config/keywords.h"
#include "decode/fields.h"
#include "decode/models.h"
#include "decode/places.h"
#include "image/checksum.h"

namespace nvburn::decode {

namespace {

using config::KeywordEntry;
using config::KeywordTable;

// Turns an EEPROM image into the text of a configuration file. decode_map first rebuilds the image
// that the decoded file would give, because the notes compare the map with it. It then makes one
// Entry for each keyword field, either an assignment or a note, and adds notes for bits that no
// keyword writes and for the checksum. Sorting by the bits comes last, once the entries are
// complete, and the header and the entries' lines are then joined.
constexpr std::size_t kTokensPerLine = 16;
constexpr std::size_t kCommentColumn = 40;
constexpr int kNoteOrder = static_cast<int>(config::kKeywordCount);  // notes follow the lines of their bits
constexpr Field kChecksumField{kChecksumOffset, 2, 0xFF};
constexpr int kNodeIdKeyword = config::keyword_id("NODEID");

// Taken from the table at compile time, so a longer keyword widens the column of equals signs by
// itself.
consteval std::size_t longest_keyword() {
  std::size_t longest = 0;
  for (const KeywordEntry& row : KeywordTable) longest = std::max(longest, row.name.size());
  return longest;
}
constexpr std::size_t kKeywordWidth = longest_keyword();

/// Lines about some bits of the image, placed in the file by those bits.
struct Entry {
  Field field;
  int order = 0;  ///< keyword id; after the keywords for notes
  // Sorted and printed as one block, so the continuation lines of a long value stay behind their
  // keyword.
  std::vector<std::string> lines;

  auto key() const {
    // Orders by first byte, then lowest bit, then size with the larger field first, then keyword
    // id. A two-byte word counts 2 * 8 = 16 bits and gives -16, so it precedes a byte (-8) and a
    // single bit 0 (-1) at the same offset. The cast comes before the minus because the product is
    // unsigned.
    return std::tuple(field.first, std::countr_zero(field.mask),
                      -static_cast<long>(field.bytes * std::popcount(field.mask)), order);
  }
};

bool has_checksum(ChipVariant variant) { return variant_entry(variant).has_checksum; }

std::string with_comment(std::string line, std::string_view comment) {
  // A 33-character line gets 7 spaces; one of 40 or more still gets one, so the comment never
  // touches the value.
  line.append(line.size() < kCommentColumn ? kCommentColumn - line.size() : 1, ' ');
  return line.append("; ").append(comment);
}

// Replaces only the masked bits and keeps the rest of each byte. The field must not be empty,
// since last() would then wrap round.
void copy_field(EepromBuffer& to, const EepromBuffer& from, const Field& field) {
  for (std::size_t b = field.first; b <= field.last(); ++b)
    to.set_byte(b, static_cast<std::uint8_t>((to.byte(b) & ~field.mask) | (from.byte(b) & field.mask)));
}

// What the decoded file gives on the template: every field a keyword gives
// back, then the checksum where the model has one.
EepromBuffer rebuilt_image(const EepromBuffer& map, ChipVariant variant) {
  // Bits that no keyword gives back keep the template's values. Overlapping fields may be copied
  // in any order, as they all take their bits from the same map.
  EepromBuffer rebuilt = EepromTemplate;
  for (const KeywordEntry& row : KeywordTable)
    if (value_tokens(row, map, variant)) copy_field(rebuilt, map, field_of(row, variant));
  // Comes after the copies because the checksum depends on the other bytes and replaces what a
  // keyword put in its place.
  if (has_checksum(variant)) image::compute_checksum(rebuilt);
  return rebuilt;
}

// The other keywords whose bits this one's share, and how.
std::string shared_note(std::size_t id, const Field& field, ChipVariant variant) {
  std::string same, partly;
  bool bit_lines = false;
  for (std::size_t other = 0; other < KeywordTable.size(); ++other) {
    const Field f = field_of(KeywordTable[other], variant);
    // Empty fields overlap nothing, so keywords that write nothing drop out here too.
    if (other == id || !field.overlaps(f)) continue;
    const std::string name(KeywordTable[other].name);
    // Equal fields are listed as "also", and partial overlaps of the same kind as "overlaps". A
    // whole-byte field only records that bit fields lie within it, while a bit field says nothing
    // of the whole bytes around it.
    if (f == field)
      same += (same.empty() ? "" : ", ") + name;
    else if (field.whole_bytes() && !f.whole_bytes())
      bit_lines = true;
    else if (field.whole_bytes() == f.whole_bytes())
      partly += (partly.empty() ? "" : ", ") + name;
  }
  std::string note;
  if (!same.empty()) note += "; also " + same;
  if (!partly.empty()) note += "; overlaps " + partly;
  // "Below" relies on Entry::key(): a bit field never starts before the whole bytes that hold it,
  // and at the same byte the larger field sorts first.
  if (bit_lines) note += "; its bits also one by one below";
  if (has_checksum(variant) && field.overlaps(kChecksumField))
    note += format_text("; 0x%02zX-0x%02zX become the checksum", kChecksumField.first, kChecksumField.last());
  return note;
}

std::vector<std::string> assignment_lines(std::string_view keyword, const std::vector<std::string>& tokens,
                                          const Field& field, std::string_view comment) {
  std::vector<std::string> lines;
  // Takes 16 tokens a line: 40 tokens would make lines of 16, 16 and 8.
  for (std::size_t start = 0; start < tokens.size(); start += kTokensPerLine) {
    const std::size_t end = std::min(tokens.size(), start + kTokensPerLine);
    // The keyword must come from KeywordTable, or the padding could wrap below zero. Continuation
    // lines are indented by the keyword width plus 2 for " =", which lines up their tokens.
    std::string line = start == 0 ? std::string(keyword) + std::string(kKeywordWidth - keyword.size(), ' ') + " ="
                                  : std::string(kKeywordWidth + 2, ' ');
    for (std::size_t t = start; t < end; ++t) line += " " + tokens[t];
    if (end < tokens.size()) line += " \\";  // the value goes on on the next line
    const bool whole = tokens.size() <= kTokensPerLine;
    // Counts one token as one byte in ascending order. A word's tokens run high byte first, but
    // its two tokens fit on one line, which carries the whole comment instead.
    const Field part{field.first + start, end - start, field.mask};
    lines.push_back(with_comment(line, whole ? std::string(comment) : byte_place(part)));
  }
  // Each line of a long value names its own bytes; what else the comment says goes above.
  if (tokens.size() > kTokensPerLine && comment != line_place(field))
    lines.insert(lines.begin(), "; " + std::string(comment));
  return lines;
}

// Call it only where value_tokens gives a value, as the result is dereferenced directly;
// decode_map tests this first.
Entry keyword_entry(std::size_t id, const EepromBuffer& map, ChipVariant variant) {
  const KeywordEntry& row = KeywordTable[id];
  const Field field = field_of(row, variant);
  std::string comment = line_place(field);
  if (field.first == kNodeIdOffset) comment += ", the station address: nvburn advances it after each adapter";
  comment += shared_note(id, field, variant);
  return {field, static_cast<int>(id),
          assignment_lines(row.name, *value_tokens(row, map, variant), field, comment)};
}

// The end of a note: what the decoded file gives there instead, where that differs.
std::string built_instead(const Field& field, const EepromBuffer& map, const EepromBuffer& rebuilt) {
  // Both texts have the same layout for the same field, so equal text means equal bits.
  if (field_value(map, field) == field_value(rebuilt, field)) return "";
  return "; from this file nvburn writes " + field_value(rebuilt, field);
}

Entry note_entry(const Field& field, std::string what, const EepromBuffer& map, const EepromBuffer& rebuilt) {
  std::string line = "; no keyword: " + byte_place(field) + " = " + field_value(map, field);
  if (!what.empty()) line += ", " + what;
  return {field, kNoteOrder, {line + built_instead(field, map, rebuilt)}};
}

// Bits that no keyword of the model writes at all.
void add_gap_notes(std::vector<Entry>& entries, const EepromBuffer& map, const EepromBuffer& rebuilt, ChipVariant variant) {
  // Fields count as covered even where the map's bits match no value of the keyword, because
  // decode_map has already written a note for those.
  BitMap covered{};
  for (const KeywordEntry& row : KeywordTable) add_field(covered, field_of(row, variant));
  for (const Field& gap : uncovered_fields(covered)) {
    // Neighbouring free bytes are merged into one gap, so the label depends on the gap starting
    // exactly at the signature offset.
    const bool signature = gap.first == kSignatureOffset && gap.whole_bytes();
    entries.push_back(note_entry(gap, signature ? "the signature word" : "", map, rebuilt));
  }
}

void add_checksum_entries(std::vector<Entry>& entries, const EepromBuffer& map, const EepromBuffer& rebuilt,
                          ChipVariant variant) {
  std::string status = "; checksum: ";
  if (!has_checksum(variant)) {
    status += "not used by the " + model_name(variant) + "; " + byte_place(kChecksumField) +
              " go to the EEPROM as the keywords give them";
  } else if (image::checksum_sum(map) == 0) {
    status += "correct";
  } else {
    // compute_checksum writes into its buffer, so a copy supplies the bytes that would be right
    // while the map stays as read.
    EepromBuffer corrected = map;
    image::compute_checksum(corrected);
    status += "wrong: the map's other bytes need " + field_value(corrected, kChecksumField);
  }
  // This entry has the same key as the checksum note pushed next; the stable sort keeps the status
  // in front.
  entries.push_back({kChecksumField, kNoteOrder, {status}});
  if (has_checksum(variant))
    entries.push_back(note_entry(kChecksumField, "the checksum word, which nvburn computes", map, rebuilt));
}

// A model of two forms named alone: nvburn takes the file of the form it is told.
std::string files_read(ChipVariant variant, bool bus_named) {
  // For a model named alone, the variant is its PCI form, so this is the PCI file and cardbus_form
  // leads to the other one.
  const std::string file(variant_entry(variant).config_file);
  if (bus_named || !has_two_bus_forms(variant)) return file;
  return file + " on PCI, " + std::string(variant_entry(cardbus_form(variant)).config_file) + " on CardBus";
}

std::vector<std::string> header(ChipVariant variant, bool bus_named, std::string_view source) {
  const std::string name = bus_named ? model_name(variant) : std::string(variant_entry(variant).model);
  return {"; " + std::string(source) + " decoded for the " + name + " by nvdecode; nvburn reads it as " +
              files_read(variant, bus_named) + ".",
          "; Lines that share bits agree; the later line decides. ENDID and Version are",
          "; not kept in the EEPROM: an ENDID line after NODEID bounds a series."};
}

}  // namespace

std::string decode_map(const EepromBuffer& map, ChipVariant variant, std::string_view source, bool bus_named) {
  const EepromBuffer rebuilt = rebuilt_image(map, variant);
  std::vector<Entry> entries;
  for (std::size_t id = 0; id < KeywordTable.size(); ++id) {
    const Field field = field_of(KeywordTable[id], variant);
    // ENDID and text keywords have no bytes; without this skip they would be reported as bits that
    // no value gives.
    if (field.empty()) continue;
    if (value_tokens(KeywordTable[id], map, variant))
      entries.push_back(keyword_entry(id, map, variant));
    else
      entries.push_back(
          note_entry(field, "which no value of " + std::string(KeywordTable[id].name) + " gives", map, rebuilt));
  }
  add_gap_notes(entries, map, rebuilt, variant);
  add_checksum_entries(entries, map, rebuilt, variant);
  // NODEID first, then everything in the order of its bytes.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Decides only when exactly one of the two is NODEID; otherwise the key does, which keeps the
    // comparison a valid ordering.
    if ((a.order == kNodeIdKeyword) != (b.order == kNodeIdKeyword)) return a.order == kNodeIdKeyword;
    return a.key() < b.key();
  });
  std::string text;
  for (const std::string& line : header(variant, bus_named, source)) text += line + "\n";
  for (const Entry& entry : entries)
    for (const std::string& line : entry.lines) text += line + "\n";
  return text;
}

}  // namespace nvburn::decode
