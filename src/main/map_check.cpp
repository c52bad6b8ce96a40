// map_check.cpp: the map's device ID and part size, against the adapter in hand.
#include "main/map_check.h"

#include <optional>
#include <vector>

#include "util/text_format.h"
#include "config/assignments.h"
#include "hw/eeprom.h"
#include "hw/model.h"

namespace nvburn {

namespace {

constexpr std::size_t kDeviceIdWord = 2;  // bytes 0x04-0x05

/// A console that keeps nothing: the reader's words on a file only looked at.
struct Unheard final : Console {
  void out(std::string_view) override {}
  void hint(std::string_view) override {}
  int read_key() override { return EOF; }
};

/// The device ID that `name`'s configuration file sets on `variant`; none
/// when the file cannot be read as a pass reads it.
std::optional<std::uint16_t> device_id_of(const std::string& name, ChipVariant variant) {
  Expected<config::TextStream> file = config::TextStream::open(name, config::OpenMode::Read);
  if (!file) return std::nullopt;
  Unheard quiet;
  EepromBuffer image = EepromTemplate;
  config::ConfigReader reader(*file, quiet, name);
  if (!config::apply_configuration(reader, image, variant)) return std::nullopt;
  return image.word(kDeviceIdWord);
}

void warn_device_id(const Options& options, const Pass& pass, ChipVariant model, const EepromBuffer& image,
                    Console& con) {
  const std::uint16_t id = image.word(kDeviceIdWord);
  std::string files;
  // A /w run never asks the bus question: only /pci or /cb tells the form.
  for (const ChipVariant variant : bus_forms(model, options.BusKind, 0)) {
    const std::string& name = options.config_file_names[variant_index(variant)];
    const std::optional<std::uint16_t> own = device_id_of(name, variant);
    if (!own) continue;
    if (*own == id) return;
    files += format_text("%s%04X in %s", files.empty() ? "" : ", ", *own, name.c_str());
  }
  if (files.empty()) return;  // no file to tell by
  con.hint(format_text("%s sets the device ID %04X (bytes 0x04-0x05), and the %s at I/O base %04X takes ",
                       pass.file_name.c_str(), id, std::string(variant_entry(model).model).c_str(),
                       pass.adapter.io_base()) +
           files + ": the map looks like one of another model; it is written as it is");
}

// A dump of a part of 64 words leaves the other 64 as the template's.
void warn_part_size(const Pass& pass, const EepromBuffer& image, Console& con) {
  const unsigned words = hw::eeprom_words(hw::eeprom_size(pass.adapter));
  for (unsigned w = words; w < kImageBytes / 2; ++w)
    if (image.word(w) != EepromTemplate.word(w)) {
      con.hint(format_text("%s holds words %02X-%02X, and the part at I/O base %04X stores %u words, so they are not "
                           "written (word %02X of the map is %04X, where a map of a %u-word part holds %04X): the map "
                           "looks like one of a larger part",
                           pass.file_name.c_str(), words, static_cast<unsigned>(kImageBytes / 2 - 1), pass.adapter.io_base(), words, w,
                           image.word(w), words, EepromTemplate.word(w)));
      return;
    }
}

}  // namespace

void warn_foreign_map(const Options& options, const Pass& pass, const EepromBuffer& image, Console& con) {
  const ChipVariant model = hw::identify_variant(pass.adapter.model_bytes());
  warn_device_id(options, pass, model, image, con);
  warn_part_size(pass, image, con);
}

}  // namespace nvburn
