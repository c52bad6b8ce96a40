// config_fuzzer.cpp: libFuzzer target: any bytes as a configuration file, through the reader and apply_configuration.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/console.h"
#include "core/image.h"
#include "core/messages.h"
#include "config/assignments.h"
#include "config/reader.h"
#include "config/text_stream.h"
#include "fuzz_support.h"
#include "image/station_address.h"
#include "support/known_texts.h"

namespace {

using fuzz::read_file;
using fuzz::require;
using fuzz::scratch_file;
using fuzz::write_file;

using namespace nvburn;
using testing::only_known_texts;

class FuzzConsole final : public Console {
 public:
  void out(std::string_view text) override { out_ += text; }
  void hint(std::string_view) override {}
  int read_key() override { return EOF; }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

struct Outcome {
  EepromBuffer image = EepromTemplate;
  std::string out;
  int end = -1;  // the MessageCode the run ended with, or -1
};

Outcome apply_once(config::ConfigReader& reader, FuzzConsole& console, ChipVariant variant, long size) {
  Outcome o;
  const std::size_t before = console.text().size();
  require(reader.rewind() && reader.line() == 1);
  const Expected<config::PerFileFlags, MessageEnd> applied = config::apply_configuration(reader, o.image, variant);
  if (applied) {
    require(reader.stream().tell() == size);  // read to its end
  } else {
    const MessageCode code = applied.error().code;
    require(code == MessageCode::DuplicatedCommand || code == MessageCode::NodeIdMissing);
    o.end = static_cast<int>(code);
  }
  o.out = console.text().substr(before);
  require(only_known_texts(o.out));
  // Bytes 0x00-0x01, 0x34-0x37, 0x3A-0x3B and 0x3E are named by no keyword.
  for (std::size_t at : {0x00, 0x01, 0x34, 0x35, 0x36, 0x37, 0x3A, 0x3B, 0x3E})
    require(o.image.byte(at) == EepromTemplate.byte(at));
  return o;
}

// The three models that place keywords differently must read the file alike
// and differ only in the bytes of FUDUP, Medium0 and Medium1.
void compare_variants(const Outcome& a, const Outcome& b) {
  require(a.out == b.out && a.end == b.end);
  for (std::size_t i = 0; i < kImageBytes; ++i)
    if (i != 0x0C && i != 0x0D && i != 0x15 && i != 0x1F) require(a.image.byte(i) == b.image.byte(i));
}

// The station address rewrite reads the same stream again from its start.
void scan_for_address_line(config::ConfigReader& reader) {
  require(reader.rewind());
  while (reader.read_keyword()) {
    reader.read_separator();
    for (int c = reader.read_char(); c != '\n' && c != config::kEndOfFile;) c = reader.read_char();
  }
  require(reader.read_keyword() == std::nullopt && reader.read_separator() == '\0');
}

std::uint32_t counter_of(const EepromBuffer& image) {
  return static_cast<std::uint32_t>(image.byte(0x11) << 16 | image.byte(0x12) << 8 | image.byte(0x13));
}

// One rewrite of the station address after an adapter: whatever the file, it
// either stops with MessageCode::FileOperationError having changed nothing, or overwrites value
// characters with hex digits and nothing else, keeping the prefix.
// Returns how far the address advanced, or none when the rewrite refused.
std::optional<std::uint32_t> rewrite_once(config::TextStream& stream, const std::string& path,
                                          EepromBuffer& image) {
  const std::string before = read_file(path);
  const EepromBuffer old = image;
  FuzzConsole console;
  require(stream.rewind());
  const Expected<Done, MessageEnd> rewritten = image::advance_and_rewrite_node_id(stream, image, console);
  if (!rewritten) {
    require(rewritten.error().code == MessageCode::FileOperationError);
    require(read_file(path) == before && image == old);
    return std::nullopt;
  }
  require(console.text().empty());
  const std::string after = read_file(path);
  require(after.size() == before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    require(std::string_view("0123456789ABCDEF").find(after[i]) != std::string_view::npos);
    require(std::string_view(" \t\r\n").find(before[i]) == std::string_view::npos);
  }
  for (std::size_t i = 0; i < kImageBytes; ++i)
    if (i < 0x11 || i > 0x13) require(image.byte(i) == old.byte(i));
  const std::uint32_t advanced = (counter_of(image) - counter_of(old)) & 0xFFFFFF;
  require(advanced != 0);
  return advanced;
}

// The rewritten file keeps its form: a second rewrite finds the same lines.
void check_rewrite(config::TextStream& stream, const std::string& path, EepromBuffer image) {
  const std::optional<std::uint32_t> first = rewrite_once(stream, path, image);
  if (!first) return;
  require(rewrite_once(stream, path, image) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_file("nvburn-config-fuzz", ".cfg");
  write_file(path, data, size);
  {
    auto stream = config::TextStream::open(path, config::OpenMode::Update);
    require(stream.has_value());
    FuzzConsole console;
    config::ConfigReader reader(*stream, console);
    const long length = static_cast<long>(size);
    const Outcome pci = apply_once(reader, console, ChipVariant::Model5170CPci, length);
    compare_variants(pci, apply_once(reader, console, ChipVariant::Model5170, length));
    compare_variants(pci, apply_once(reader, console, ChipVariant::Model5176, length));
    scan_for_address_line(reader);
    check_rewrite(*stream, path, pci.image);
  }
  std::remove(path.c_str());
  return 0;
}
