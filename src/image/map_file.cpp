// map_file.cpp: loading and dumping the map file.
#include "image/map_file.h"

#include "util/text_format.h"
#include "config/value_forms.h"

namespace nvburn::image {

namespace {
// Turns a text of hexadecimal pairs into image bytes and back. Loading does not stop at a bad
// pair: load_map fills what it can and records the rest in MapLoad, from which map_problem words
// the first fault.
bool skipped(int c) { return c == ' ' || c == '\n' || c == '\t'; }
}  // namespace

MapLoad load_map(config::TextStream& file, EepromBuffer& image) {
  MapLoad load;
  std::string pair;
  for (int c = file.get(); c != config::kEndOfFile; c = file.get()) {
    if (skipped(c)) continue;
    pair += static_cast<char>(c);
    if (pair.size() < 2) continue;
    // Counted before the conversion, so a bad pair still uses up its offset and the pairs behind
    // it keep their places.
    const std::size_t offset = load.pairs++;
    if (offset < kImageBytes) {  // surplus pairs would lie beyond the image
      if (const auto byte = config::parse_hex_byte(pair))
        image.set_byte(offset, *byte);
      else
        load.unconverted.set(offset);
    }
    pair.clear();
  }
  return load;
}

std::string map_problem(const MapLoad& load) {
  // Pairs fill the image from 0 without gaps, so the count is also the first offset not reached:
  // 16 pairs leave 0x10-0xFF.
  if (load.pairs < kImageBytes)
    return format_text("it holds %zu bytes, not 256, so bytes 0x%02zX-0xFF would not be the map's (a map cut short?)",
                       load.pairs, load.pairs);
  for (std::size_t b = 0; b < kImageBytes; ++b)
    if (load.unconverted.test(b))
      return format_text("the pair of byte 0x%02zX is no hexadecimal byte, so that byte would not be the map's", b);
  return {};
}

std::string map_text(const EepromBuffer& image) {
  std::string text;
  for (std::size_t offset = 0; offset < kImageBytes; ++offset) {
    text += format_text("%02X ", image.byte(offset));
    if (offset % 16 == 15) text += '\n';
  }
  return text;
}

bool dump_map(config::TextStream& file, const EepromBuffer& image) {
  return file.write(map_text(image)) && file.flush();
}

}  // namespace nvburn::image
