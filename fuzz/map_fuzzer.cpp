// map_fuzzer.cpp: libFuzzer target: any bytes as the map file, through the load, and the loaded image through a dump and a second load.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/image.h"
#include "config/text_stream.h"
#include "fuzz_support.h"
#include "image/map_file.h"

namespace {

using fuzz::read_file;
using fuzz::require;
using fuzz::scratch_file;
using fuzz::write_file;

using namespace nvburn;

EepromBuffer loaded(const std::string& path, const EepromBuffer& start) {
  auto stream = config::TextStream::open(path, config::OpenMode::Update);
  require(stream.has_value());
  EepromBuffer buffer = start;
  image::load_map(*stream, buffer);
  return buffer;
}

/// The characters that make up the pairs: the file read as DOS text, with
/// spaces, tabs and line ends left out.
std::string pair_characters(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;  // CR LF reads as one line end
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Can a number conversion use this character at all?
bool may_convert(char c) { return hex_value(c) >= 0 || c == '+' || c == '-' || c == 'x' || c == 'X'; }

// What every pair must do to its byte, whatever else the conversion allows:
// two hex digits set it, a character no conversion takes keeps it, and bytes
// beyond the pairs (or beyond the image) keep theirs.
void check_load(const std::string& bytes, const EepromBuffer& start, const EepromBuffer& after) {
  const std::string chars = pair_characters(bytes);
  const std::size_t pairs = chars.size() / 2;
  for (std::size_t at = 0; at < kImageBytes; ++at) {
    if (at >= pairs) {
      require(after.byte(at) == start.byte(at));
      continue;
    }
    const char hi = chars[2 * at], lo = chars[2 * at + 1];
    if (hex_value(hi) >= 0 && hex_value(lo) >= 0)
      require(after.byte(at) == hex_value(hi) * 16 + hex_value(lo));
    else if (!may_convert(hi) || !may_convert(lo))
      require(after.byte(at) == start.byte(at));
  }
}

// The dump is 16 lines of 16 "XX " and loads back to the same 256 bytes.
void check_round_trip(const std::string& path, const EepromBuffer& image) {
  {
    auto stream = config::TextStream::open(path, config::OpenMode::Create);
    require(stream.has_value());
    require(image::dump_map(*stream, image));
  }
  const std::string text = read_file(path);
  require(text.size() == 16 * 49);
  for (std::size_t line = 0; line < 16; ++line) require(text[line * 49 + 48] == '\n');
  EepromBuffer other = EepromTemplate;
  for (std::size_t at = 0; at < kImageBytes; ++at) other.set_byte(at, static_cast<std::uint8_t>(~image.byte(at)));
  require(loaded(path, other) == image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_file("nvburn-map-fuzz", ".map");
  write_file(path, data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  EepromBuffer start = EepromTemplate;
  for (std::size_t at = 0x1A; at < kImageBytes; ++at) start.set_byte(at, static_cast<std::uint8_t>(at * 7));
  const EepromBuffer after = loaded(path, start);
  require(read_file(path) == bytes);  // the load only reads
  check_load(bytes, start, after);
  check_round_trip(path, after);
  std::remove(path.c_str());
  return 0;
}
