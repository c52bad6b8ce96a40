// nvdecode_fuzzer.cpp: libFuzzer target: any bytes as nvdecode's input file, a map to decode or a configuration file to build, for every model.
#include <cstdint>
#include <string>

#include "core/variant_table.h"
#include "decode/cli.h"
#include "decode/models.h"
#include "fuzz_support.h"

namespace {

using fuzz::require;
using namespace nvburn;

/// 16 lines of 16 pairs and a blank each, as a dump writes a map.
bool is_map_text(const std::string& text) {
  if (text.size() != 16 * 49) return false;
  for (std::size_t line = 0; line < 16; ++line)
    if (text[line * 49 + 48] != '\n') return false;
  return true;
}

}  // namespace

// The first byte picks the model and the mode, the rest is the file. The
// status says what happened, and what the status promises is there: a built
// image is a whole map, what a map decodes to builds again (or is refused as
// nvburn would refuse it), and nothing is printed on standard output otherwise.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string model = model_name(VariantTable[data[0] % VariantTable.size()].variant);
  const bool image = (data[0] & 0x80) != 0;
  const std::string file = fuzz::scratch_file("nvdecode-fuzz", ".txt");
  fuzz::write_file(file, data + 1, size - 1);
  decode::Output output;
  const int status = image ? decode::run({"--image", "--model", model, file}, output)
                           : decode::run({"--model", model, file}, output);
  require(status == decode::kExitOk || status == decode::kExitFile);
  if (status != decode::kExitOk) {
    require(output.out.empty());
    return 0;
  }
  if (image) {
    require(is_map_text(output.out));
    return 0;
  }
  // What a map decodes to is a configuration file nvburn takes whole.
  fuzz::write_file(file, reinterpret_cast<const std::uint8_t*>(output.out.data()), output.out.size());
  decode::Output rebuilt;
  const int again = decode::run({"--image", "--model", model, file}, rebuilt);
  require(again == decode::kExitOk ? is_map_text(rebuilt.out) : again == decode::kExitFile && rebuilt.out.empty());
  return 0;
}
