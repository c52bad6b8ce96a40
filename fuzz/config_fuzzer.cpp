// config_fuzzer.cpp: libFuzzer target: any bytes as a configuration file, through the reader and apply_configuration.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/assignments.h"
#include "config/reader.h"
#include "config/text_stream.h"
#include "image/image.h"
#include "main/console.h"
#include "main/messages.h"
#include "support/known_texts.h"

namespace {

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

void require(bool holds) {
  if (!holds) std::abort();
}

struct Outcome {
  image::EepromBuffer image = image::EepromTemplate;
  std::string out;
  int end = -1;  // the MessageCode the run ended with, or -1
};

Outcome apply_once(config::ConfigReader& reader, FuzzConsole& console, int ChipVariant, long size) {
  Outcome o;
  const std::size_t before = console.text().size();
  config::PerFileFlags flags;
  require(reader.rewind() && reader.line() == 1);
  try {
    config::apply_configuration(reader, o.image, flags, ChipVariant);
    require(reader.stream().tell() == size);  // read to its end
  } catch (const RunEnd& end) {
    require(end.code == MessageCode::DuplicatedCommand || end.code == MessageCode::NodeIdMissing);
    o.end = static_cast<int>(end.code);
  }
  o.out = console.text().substr(before);
  require(only_known_texts(o.out));
  // Bytes 0x00-0x01, 0x34-0x37, 0x3A-0x3B and 0x3E are named by no keyword.
  for (std::size_t at : {0x00, 0x01, 0x34, 0x35, 0x36, 0x37, 0x3A, 0x3B, 0x3E})
    require(o.image.byte(at) == image::EepromTemplate.byte(at));
  return o;
}

// The three models that place keywords differently must read the file alike
// and differ only in the bytes of FUDUP, Medium0 and Medium1.
void compare_variants(const Outcome& a, const Outcome& b) {
  require(a.out == b.out && a.end == b.end);
  for (std::size_t i = 0; i < image::kImageBytes; ++i)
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = "/tmp/nvburn-config-fuzz-" + std::to_string(::getpid()) + ".cfg";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr);
  require(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
  {
    auto stream = config::TextStream::open(path, config::OpenMode::Update);
    require(stream.has_value());
    FuzzConsole console;
    config::ConfigReader reader(*stream, console);
    const long length = static_cast<long>(size);
    const Outcome pci = apply_once(reader, console, 5, length);
    compare_variants(pci, apply_once(reader, console, 0, length));
    compare_variants(pci, apply_once(reader, console, 4, length));
    scan_for_address_line(reader);
  }
  std::remove(path.c_str());
  return 0;
}
