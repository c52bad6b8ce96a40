// decode_fixture.h: decoded files read back: their keyword lines, their notes, and the image they build.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "util/text_format.h"
#include "core/variant_table.h"
#include "config/apply_fixture.h"
#include "config/text_stream.h"
#include "core/texts.h"
#include "image/build.h"
#include "support/capture_console.h"
#include "support/temp_dir.h"

namespace nvburn::decode::testing {

using nvburn::testing::CaptureConsole;
using nvburn::testing::TempDir;

/// The lines of `text`.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The blank-separated words of `text`.
inline std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

/// The words before the comment of the line that assigns `keyword`, or
/// nothing when no line does.
inline std::vector<std::string> assignment(const std::string& text, std::string_view keyword) {
  for (const std::string& line : lines_of(text)) {
    const std::vector<std::string> words = words_of(line.substr(0, line.find(';')));
    if (words.size() >= 2 && words[0] == keyword && words[1] == "=") return words;
  }
  return {};
}

/// The comment of the line that assigns `keyword`, from its ';' on.
inline std::string comment_of(const std::string& text, std::string_view keyword) {
  for (const std::string& line : lines_of(text)) {
    const std::vector<std::string> words = words_of(line.substr(0, line.find(';')));
    if (words.size() >= 2 && words[0] == keyword && words[1] == "=" && line.find(';') != std::string::npos)
      return line.substr(line.find(';'));
  }
  return {};
}

/// The lines that begin with `prefix`.
inline std::vector<std::string> lines_beginning(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

/// Bits per image byte.
using Bits = std::array<std::uint8_t, kImageBytes>;

/// A note's place, "byte 0x14 bits 0-2", "bytes 0x34-0x37", "byte 0x3E",
/// "byte 0x19 bit 4", as bits of the image; none when it does not read so.
inline std::optional<Bits> place_bits(std::string_view place) {
  unsigned first = 0, last = 0, low = 0, high = 0;
  char tail = 0;
  Bits bits{};
  const std::string p(place);
  if (std::sscanf(p.c_str(), "bytes 0x%2X-0x%2X%c", &first, &last, &tail) == 2) {
    if (first > last || last >= kImageBytes) return std::nullopt;
    for (unsigned b = first; b <= last; ++b) bits[b] = 0xFF;
  } else if (std::sscanf(p.c_str(), "byte 0x%2X bits %u-%u%c", &first, &low, &high, &tail) == 3 ||
             (std::sscanf(p.c_str(), "byte 0x%2X bit %u%c", &first, &low, &tail) == 2 && (high = low, true))) {
    if (first >= kImageBytes || low > high || high > 7) return std::nullopt;
    for (unsigned bit = low; bit <= high; ++bit) bits[first] = static_cast<std::uint8_t>(bits[first] | 1u << bit);
  } else if (std::sscanf(p.c_str(), "byte 0x%2X%c", &first, &tail) == 1) {
    bits[first] = 0xFF;
  } else {
    return std::nullopt;
  }
  return bits;
}

/// One "; no keyword: PLACE = VALUE..." note.
struct Note {
  Bits bits{};
  std::string value;  ///< the words behind " = " up to the next ',' or ';'
};

inline constexpr std::string_view kNoKeyword = "; no keyword: ";

/// The notes of `text`; a note whose place does not read fails the test.
inline std::vector<Note> notes_of(const std::string& text) {
  std::vector<Note> notes;
  for (const std::string& line : lines_beginning(text, kNoKeyword)) {
    const std::string rest = line.substr(kNoKeyword.size());
    const std::size_t equals = rest.find(" = ");
    const std::optional<Bits> bits = equals == std::string::npos ? std::nullopt : place_bits(rest.substr(0, equals));
    EXPECT_TRUE(bits.has_value()) << "a note without a readable place: " << line;
    if (!bits) continue;
    const std::string value = rest.substr(equals + 3);
    notes.push_back({*bits, value.substr(0, value.find_first_of(",;"))});
  }
  return notes;
}

/// What a configuration file builds as nvburn's first pass would, with what
/// the pass printed.
struct Built {
  std::optional<EepromBuffer> image;
  std::string out;
};

inline Built build_first_pass(const std::string& text, ChipVariant variant, bool multi_function = false) {
  TempDir dir("nvdecode-test");
  Expected<config::TextStream> file =
      config::TextStream::open(dir.write("decoded.cfg", text), config::OpenMode::Read);
  if (!file) throw std::runtime_error("cannot open fixture");
  CaptureConsole con;
  Built built;
  const Expected<EepromBuffer, MessageEnd> image = image::first_pass_image(variant, multi_function, *file, con);
  if (image) {
    built.image = *image;
  } else {  // as the run would end
    if (!image.error().hint.empty()) con.hint(image.error().hint);
    con.out(texts::message_text(image.error().code, image.error().value));
  }
  built.out = con.out() + con.err();
  return built;
}

/// 256 bytes as the dump writes them, counted here: 16 lines of 16 "%02X ".
inline std::string dump_of(const EepromBuffer& map) {
  std::string text;
  for (std::size_t b = 0; b < kImageBytes; ++b)
    text += format_text(b % 16 == 15 ? "%02X \n" : "%02X ", map.byte(b));
  return text;
}

inline std::string demo_file(std::string_view name) {
  return TempDir::read_path(std::string(NVBURN_SOURCE_DIR) + "/demo/" + std::string(name));
}

inline constexpr int kVariants = static_cast<int>(VariantTable.size());
/// The variant of value `v`, for loops over every variant.
inline ChipVariant nth_variant(int v) { return VariantTable.at(static_cast<std::size_t>(v)).variant; }

/// The sum the checksum cancels, counted here on its own: words 0 to 31, byte
/// 0x3F as zero, modulo 0x10000.
inline unsigned word_sum(const EepromBuffer& map) {
  unsigned sum = 0;
  for (std::size_t w = 0; w < 32; ++w) {
    const unsigned high = w == 0x1F ? 0 : map.byte(2 * w + 1);
    sum += map.byte(2 * w) | high << 8;
  }
  return sum & 0xFFFF;
}

}  // namespace nvburn::decode::testing
