// with_nvburn_test.cpp: nvdecode beside nvburn on a simulated bench, and the built binary.
#include <gtest/gtest.h>

#include <sstream>

#include "util/text_format.h"
#include "decode/cli.h"
#include "decode/decode.h"
#include "decode/models.h"
#include "decode_fixture.h"
#include "support/bench_run.h"
#include "support/line_station.h"

namespace nvburn::decode::testing {
namespace {

using nvburn::testing::bench_of;
using nvburn::testing::BenchRun;
using nvburn::testing::RunOutcome;

// The bytes of a map text, read here as whitespace-separated pairs.
std::vector<int> map_bytes(const std::string& text) {
  std::vector<int> bytes;
  std::istringstream in(text);
  for (std::string pair; in >> pair;) bytes.push_back(std::stoi(pair, nullptr, 16));
  return bytes;
}

std::vector<int> eeprom_bytes(const BenchRun& bench, std::size_t function) {
  std::vector<int> bytes;
  for (std::uint16_t word : bench.eeprom(function)) {
    bytes.push_back(word & 0xFF);
    bytes.push_back(word >> 8);
  }
  return bytes;
}

std::vector<std::string> bus_switch(int ChipVariant) {
  const std::string_view bus = VariantTable[static_cast<std::size_t>(ChipVariant)].bus;
  if (bus == "pci") return {"/pci"};
  if (bus == "cardbus") return {"/cb"};
  return {};
}

Output nvdecode(const std::vector<std::string>& args, int expected_status = kExitOk) {
  Output output;
  EXPECT_EQ(expected_status, run(args, output)) << output.err;
  return output;
}

// What --image prints is what nvburn writes into a blank 93C56 on the first
// adapter of a run, for every model's demo file.
TEST(WithNvburn, ImageIsWhatNvburnProgramsOnTheFirstAdapter) {
  for (int v = 0; v < kVariants; ++v) {
    const VariantEntry& variant = VariantTable[static_cast<std::size_t>(v)];
    SCOPED_TRACE(variant.config_file);
    BenchRun bench(bench_of({std::string(variant.model)}, 128));
    const std::string cfg = bench.dir().write(variant.config_file, demo_file(variant.config_file));
    const Output image = nvdecode({"--image", "--model", model_name(variant.variant), cfg});
    EXPECT_EQ("\n", image.err) << "the demo file's Version line, as nvburn prints it";
    const RunOutcome programmed = bench.run(bus_switch(v));
    ASSERT_EQ(0, programmed.status) << programmed.out;
    EXPECT_EQ(eeprom_bytes(bench, 0), map_bytes(image.out));
  }
}

// The README's example: dump a card, decode it, give the file the next
// station address, program the next card from it.
TEST(WithNvburn, CardClonedThroughItsDecodedFile) {
  const VariantEntry& variant = VariantTable[5];
  BenchRun bench(bench_of({"5170C", "5170C"}, 128));
  bench.dir().write("5170C.cfg", demo_file("5170C.cfg"));
  ASSERT_EQ(0, bench.run({"/pci", "/#1"}).status);  // the first card, programmed as the line does
  ASSERT_EQ(0, bench.run({"/r", "/#1"}).status) << "a saved dump is a run that did what it was asked";

  std::string decoded = nvdecode({"--model", "5170C-pci", bench.dir().file("5170X.map")}).out;
  const std::string dumped_node = "NODEID             = 00 D5 2A 7C 00 00";  // the first card's own address
  ASSERT_NE(std::string::npos, decoded.find(dumped_node)) << decoded;
  // The address edited in place, the line's layout kept.
  decoded.replace(decoded.find(dumped_node) + dumped_node.size() - 2, 2, "07");
  bench.dir().write(std::string(variant.config_file), decoded);
  const RunOutcome second = bench.run({"/pci", "/#2"});
  ASSERT_EQ(0, second.status) << second.out;

  const std::vector<int> first = eeprom_bytes(bench, 0), clone = eeprom_bytes(bench, 1);
  for (std::size_t b = 0; b < first.size(); ++b) {
    if (b >= 0x0E && b <= 0x13) continue;
    if (b == 0x32 || b == 0x33) continue;  // the checksum follows the new address
    EXPECT_EQ(first[b], clone[b]) << "byte " << b;
  }
  EXPECT_EQ((std::vector<int>{0x00, 0xD5, 0x2A, 0x7C, 0x00, 0x07}),
            std::vector<int>(clone.begin() + 0x0E, clone.begin() + 0x14));
  // The address moved up by 7 in byte 0x13, the high byte of word 9: the
  // checksum word moves down by 0x0700.
  const int old_sum = first[0x32] | first[0x33] << 8, new_sum = clone[0x32] | clone[0x33] << 8;
  EXPECT_EQ((old_sum - 0x0700) & 0xFFFF, new_sum);
  EXPECT_EQ("NODEID             = 00 D5 2A 7C 00 08",
            bench.dir().read("5170C.cfg").substr(decoded.find(dumped_node.substr(0, 21)), dumped_node.size()))
      << "nvburn advanced the address in the decoded file";
}

// Every model name a program prints, the listing's, the ledger's series rows'
// and its /w rows', is a name nvdecode --model takes for that card.
TEST(WithNvburn, EveryModelNameThatAProgramPrintsIsOneNvdecodeTakes) {
  BenchRun bench(bench_of({"5170B", "5170C+", "5176", "5170C"}, 128));
  for (const char* file : {"5170B.cfg", "5170CP.cfg", "5176.cfg", "5170C.cfg"})
    bench.dir().write(file, demo_file(file));
  const std::string ledger = "sqlite:" + bench.dir().file("line.db");
  ASSERT_EQ(0, nvburn::testing::run_program(NVLEDGER_BINARY, bench.dir(), {"--ledger=" + ledger, "init"}, "").status);
  bench.keep_ledger(ledger, "line-1");
  ASSERT_EQ(0, bench.run({"/pci"}).status);
  ASSERT_EQ(0, bench.run({"/r", "/#1"}).status);
  ASSERT_EQ(0, bench.run({"/w", "/#1"}).status);  // its own map again: another board's address is refused
  std::vector<std::string> printed;
  const nlohmann::ordered_json listed = nlohmann::ordered_json::parse(bench.run({"--list", "--json"}).out);
  for (const auto& f : listed["functions"]) printed.push_back(f["model"]);
  for (const nvburn::testing::ListedRow& row : nvburn::testing::nvledger_rows(bench.dir(), ledger, "list"))
    printed.push_back(row.model);
  // The /w row is a service row, which 'find' shows beside the series row of the address the map holds.
  const std::string address = listed["functions"][0]["station_address"];
  std::istringstream found(
      nvburn::testing::run_program(NVLEDGER_BINARY, bench.dir(), {"--ledger=" + ledger, "find", address}, "").out);
  std::string line;
  std::getline(found, line);  // the headings
  while (std::getline(found, line)) {
    std::istringstream columns(line);
    std::string time, station, location, model;
    columns >> time >> station >> location >> model;
    printed.push_back(model);
  }
  EXPECT_EQ((std::vector<std::string>{"5170B", "5170C+", "5176", "5170C", "5170C-pci", "5176", "5170C+-pci",
                                      "5170B-pci", "5170B-pci", "5170B"}),
            printed)
      << "the listing's, the ledger's series rows, and the card's rows with the /w row last";
  const std::string map = bench.dir().file("5170X.map");
  for (const std::string& model : printed) {
    const Output decoded = nvdecode({"--model", model, map});
    EXPECT_NE(std::string::npos, decoded.out.find("decoded for the " + model + " by nvdecode")) << model;
  }
}

TEST(WithNvburn, BuiltBinaryDecodesReadsStandardInputAndExits) {
  TempDir dir("nvdecode-binary");
  EepromBuffer card = EepromTemplate;
  card.set_byte(0x1F, 0x24);
  const std::string dump = dump_of(card);
  dir.write("card.map", dump);

  const RunOutcome decoded = nvburn::testing::run_program(NVDECODE_BINARY, dir, {"-m", "5140", "card.map"}, "");
  EXPECT_EQ(0, decoded.status);
  EXPECT_EQ(decode_map(card, ChipVariant::Model5140, "card.map"), decoded.out);
  EXPECT_EQ("", decoded.err);

  const RunOutcome piped = nvburn::testing::run_program(NVDECODE_BINARY, dir, {"-m", "5140", "-"}, "", dump);
  EXPECT_EQ(0, piped.status);
  EXPECT_EQ(decode_map(card, ChipVariant::Model5140, "standard input"), piped.out);

  const RunOutcome refused =
      nvburn::testing::run_program(NVDECODE_BINARY, dir, {"--image", "-m", "5140", "card.map"}, "");
  EXPECT_EQ(1, refused.status) << "a map is no configuration file: it has no NODEID";
  EXPECT_EQ("", refused.out);
  std::string warned;  // each line of pairs begins with no keyword: nvburn's warning, then the reason
  for (int line = 1; line <= 16; ++line)
    warned += format_text("\a\nUnrecognized command format at line %d !!!\n  The line has been ignored!\n"
                          "nvdecode: card.map:%d: unknown keyword '%s', line ignored\n",
                          line, line, dump.substr(static_cast<std::size_t>(line - 1) * 49, 2).c_str());
  EXPECT_EQ(warned +
                "nvdecode: card.map: no NODEID line gave the station address: the file has none, and nothing is "
                "written from a file without one\n"
                "\a\a\a'NodeID' command must be specified  !\n"
                "nvdecode: card.map: nvburn would end the run with this message and write nothing\n",
            refused.err);

  const RunOutcome usage = nvburn::testing::run_program(NVDECODE_BINARY, dir, {"card.map"}, "");
  EXPECT_EQ(2, usage.status);
  EXPECT_EQ("", usage.out);
}

}  // namespace
}  // namespace nvburn::decode::testing
