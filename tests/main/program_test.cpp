// program_test.cpp: adapters programmed end to end from their configuration files, on simulated benches.
#include "main/driver.h"

#include <gtest/gtest.h>

#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/pin_trace.h"

namespace nvburn::testing {
namespace {

using nlohmann::ordered_json;

/// One `ChipVariant`: the model on the bench, how the bus form is told, the
/// file it reads and the title it reports.
struct VariantCase {
  int variant;
  const char* model;
  std::vector<std::string> args;
  const char* keys;  ///< the operator's answer to the bus question; "" when none is asked
  const char* file;
  const char* title;
  bool checksum;
};

const VariantCase kVariants[] = {
    {.variant = 0, .model = "5170", .args = {}, .keys = "", .file = "5170.cfg", .title = "", .checksum = false},
    {.variant = 1,
     .model = "5170A",
     .args = {},
     .keys = "",
     .file = "5170A.cfg",
     .title = "** 5170A  EEPROM map ** \n",
     .checksum = false},
    {.variant = 2,
     .model = "5170B",
     .args = {"/pci"},
     .keys = "",
     .file = "5170B.cfg",
     .title = "** 5170B (PCI) EEPROM map ** \n",
     .checksum = true},
    {.variant = 3,
     .model = "5170B",
     .args = {},
     .keys = "2\n",
     .file = "5170CB.cfg",
     .title = "** 5170B (Card Bus) EEPROM map ** \n",
     .checksum = true},
    {.variant = 4,
     .model = "5176",
     .args = {},
     .keys = "",
     .file = "5176.cfg",
     .title = "** 5176 EEPROM map ** \n",
     .checksum = false},
    {.variant = 5,
     .model = "5170C",
     .args = {},
     .keys = "1\n",
     .file = "5170C.cfg",
     .title = "** 5170C (PCI) EEPROM map ** \n",
     .checksum = true},
    {.variant = 6,
     .model = "5170C",
     .args = {"/cb"},
     .keys = "",
     .file = "5170CCB.cfg",
     .title = "** 5170C (Card Bus) EEPROM map ** \n",
     .checksum = true},
    {.variant = 7,
     .model = "5170C+",
     .args = {"/PCI"},
     .keys = "",
     .file = "5170CP.cfg",
     .title = "** 5170C+ EEPROM map ** \n",
     .checksum = true},
    {.variant = 8,
     .model = "5170C+",
     .args = {},
     .keys = "2\n",
     .file = "5170CPCB.cfg",
     .title = "** 5170C+ (Card Bus) EEPROM map ** \n",
     .checksum = true},
    {.variant = 9,
     .model = "5140",
     .args = {},
     .keys = "",
     .file = "5140.cfg",
     .title = "** 5140 EEPROM map ** \n",
     .checksum = true},
    {.variant = 10,
     .model = "5141",
     .args = {},
     .keys = "",
     .file = "5141.cfg",
     .title = "** 5141 EEPROM map ** \n",
     .checksum = true},
  };

// A file of every kind of value: words, bytes, the station address, on-off
// bits whose place depends on the variant, byte strings in every zone of the
// part, and a Version line, which prints a line end.
std::string variant_file(int v) {
  return format_text(
      "; test series of variant %d\r\n"
      "Version = T-%d\r\n"
      "SVID = 12 34\r\n"
      "DID = 51 %02X\r\n"
      "SMID = %02X 01\r\n"
      "MNGNT = 0A\r\n"
      "NODEID = 00 D5 2A %02X 01 FE\r\n"
      "FUDUP = USED\r\n"
      "Medium0 = NOTUSED\r\n"
      "Medium1 = USED\r\n"
      "TW2_1 = 11 22 33 44\r\n"
      "TW2_2 = AB CD\r\n"
      "PXE = 5A\r\n"
      "E_VPDDATA = 82 0E 00 46\r\n"
      "CISDATA = 01 02 03 04\r\n",
      v, v, 0x70 + v, 0x10 + v, 0x80 + v);
}

// What that file makes of the template on variant `v`, by the layout's rules.
Bytes variant_image(int v, bool checksum) {
  Bytes b = template_bytes();
  b[0x06] = 0x34, b[0x07] = 0x12;                         // SVID: second token low
  b[0x04] = static_cast<std::uint8_t>(0x70 + v), b[0x05] = 0x51;
  b[0x08] = 0x01, b[0x09] = static_cast<std::uint8_t>(0x10 + v);
  b[0x0A] = 0x0A;
  const std::uint8_t node[] = {0x00, 0xD5, 0x2A, static_cast<std::uint8_t>(0x80 + v), 0x01, 0xFE};
  for (std::size_t i = 0; i < 6; ++i) b[0x0E + i] = node[i];
  if (v == 0)
    b[0x15] |= 0x40;  // FUDUP: word 0x14 bit 14 on the 5170
  else
    b[0x0C] |= 0x01;  // FUDUP: word 0x0C bit 0
  if (v == 4) {
    b[0x0D] &= static_cast<std::uint8_t>(~0x04);  // Medium0: word 0x0C bit 10 on the 5176
    b[0x0D] |= 0x08;                              // Medium1: word 0x0C bit 11
  } else {
    b[0x1F] &= static_cast<std::uint8_t>(~0x40);  // Medium0: byte 0x1F bit 6
    b[0x1F] |= 0x80;                              // Medium1: byte 0x1F bit 7
  }
  b[0x30] = 0x11, b[0x31] = 0x22, b[0x32] = 0x33, b[0x33] = 0x44;
  b[0x38] = 0xAB, b[0x39] = 0xCD;
  b[0x3F] = 0x5A;
  b[0x40] = 0x82, b[0x41] = 0x0E, b[0x42] = 0x00, b[0x43] = 0x46;
  b[0x80] = 0x01, b[0x81] = 0x02, b[0x82] = 0x03, b[0x83] = 0x04;
  if (checksum) put_checksum(b);
  return b;
}

TEST(Program, EveryVariantFromItsOwnFile) {
  for (const VariantCase& c : kVariants) {
    SCOPED_TRACE(format_text("ChipVariant %d (%s, %s)", c.variant, c.model, c.file));
    BenchRun bench(bench_of({c.model}, 128));
    bench.dir().write(c.file, variant_file(c.variant));
    const RunOutcome outcome = bench.run(c.args, c.keys);

    const std::array<std::uint8_t, 6> node{0x00, 0xD5, 0x2A, static_cast<std::uint8_t>(0x80 + c.variant), 0x01, 0xFE};
    const std::string question = *c.keys ? kBusQuestion : "";
    EXPECT_EQ(kStart + iobase_line(0xE000) + question + "\n" + success_lines(node) + c.title, outcome.out);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(*c.keys ? bus_question_hint(c.model, 0xE000) : "", outcome.err);

    const std::vector<std::uint16_t> expected = words_of(variant_image(c.variant, c.checksum), 128);
    EXPECT_EQ(expected, bench.eeprom(0)) << word_differences(expected, bench.eeprom(0));
    const sim::SimController& controller = bench.pc().function(0).controller();
    EXPECT_EQ(1u, controller.autoloads());
    EXPECT_EQ(std::optional<StationAddress>(node), controller.station_address());
    EXPECT_EQ(0x00, controller.control_register());
    EXPECT_NE(std::string::npos, bench.dir().read(c.file).find(format_text("NODEID = 00 D5 2A %02X 01 FF\r\n", 0x80 + c.variant)))
        << "the next adapter's address is in the file";
  }
}

TEST(Program, SmallAndLargePartInOneRunCarryingTheImageFromPassToPass) {
  // Found first: a 5176 with a 93C46; found second, so programmed first: a 5170C+ with a 93C56.
  BenchRun bench(bench_with({{.model = "5176", .words = 64}, {.model = "5170C+", .words = 128}}));
  bench.dir().write("5170CP.cfg", "NODEID = 00 D5 2A 77 00 01\nTW2_2 = AB CD\nDELAY = 21\nCISDATA = 11 22\n");
  bench.dir().write("5176.cfg", "NODEID = 00 D5 2A 76 00 01\nMXLAT = 3C\n");
  bench.pc().log().enable();
  const RunOutcome outcome = bench.run({"/pci"});

  EXPECT_EQ(kStart + iobase_line(0xE100) + success_lines({0x00, 0xD5, 0x2A, 0x77, 0x00, 0x01}) +
                "** 5170C+ EEPROM map ** \n" + kNextNic + iobase_line(0xE000) +
                success_lines({0x00, 0xD5, 0x2A, 0x76, 0x00, 0x01}) + "** 5176 EEPROM map ** \n",
            outcome.out);
  EXPECT_EQ(0, outcome.status);

  Bytes first = template_bytes();
  for (auto [at, value] : {std::pair{0x11, 0x77}, {0x12, 0x00}, {0x13, 0x01}, {0x38, 0xAB}, {0x39, 0xCD},
                           {0x1F, 0x21}, {0x80, 0x11}, {0x81, 0x22}})
    first[at] = static_cast<std::uint8_t>(value);
  put_checksum(first);
  EXPECT_EQ(words_of(first, 128), bench.eeprom(1)) << word_differences(words_of(first, 128), bench.eeprom(1));

  // The second pass starts from the image the first left: its TW2_2, DELAY
  // and checksum word stay, since the 5176 computes none and its file names none of them.
  Bytes second = first;
  second[0x11] = 0x76;
  second[0x0B] = 0x3C;
  EXPECT_EQ(words_of(second, 64), bench.eeprom(0)) << word_differences(words_of(second, 64), bench.eeprom(0));

  // Each part was addressed in its own form, all the way to its last word.
  const struct {
    std::uint16_t port;
    unsigned address_bits, leading_zeros, words;
  } parts[] = {{0xE150, 8, 5, 128}, {0xE050, 6, 1, 64}};
  for (const auto& p : parts) {
    const PinTrace trace(bench.pc().log().entries(), p.port, p.address_bits);
    unsigned writes = 0, reads = 0;
    for (const Instruction& in : trace.instructions) {
      if (in.op == Instruction::Op::Status) continue;
      EXPECT_EQ(p.leading_zeros, in.leading_zeros) << std::hex << p.port << " " << describe(in);
      writes += in.op == Instruction::Op::Write;
      reads += in.op == Instruction::Op::Read;
    }
    EXPECT_EQ(p.words, writes) << std::hex << p.port;
    EXPECT_EQ(p.words, reads) << std::hex << p.port;
  }
}

const char* kSmallFile = "NODEID = 00 D5 2A 76 00 01\nMXLAT = 3C\n";
const std::string kKept = "nvburn: 00 D5 2A 76 00 01 is not given out again: the failed part may hold it\n";

std::string hex_contents(const Bytes& b) {
  std::string text;
  for (std::uint8_t byte : b) text += format_text("%02X ", byte);
  return text;
}

TEST(Program, VerificationLooksAtWordsZeroToThirtyOneOnly) {
  // A write-protected part keeps what it holds, so what it held decides the comparison.
  Bytes image = template_bytes();
  image[0x11] = 0x76, image[0x12] = 0x00, image[0x13] = 0x01, image[0x0B] = 0x3C;
  const struct {
    std::size_t offset;  // the one byte in which the part differs from the image
    std::string hint;    // "" when the adapter passes
  } cases[] = {
      {0x40, ""},
      {0x7F, ""},
      {0xFF, ""},
      // The part holds the address: it is not given out again.
      {0x3F, "nvburn: EEPROM at I/O base E000 failed its verification at word 31: wrote 0000, read 5A00\n" + kKept},
      {0x00, "nvburn: EEPROM at I/O base E000 failed its verification at word 0: wrote 5150, read 515A\n" + kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_text("part differs at byte %02zX", c.offset));
    Bytes held = image;
    held[c.offset] = 0x5A;
    BenchRun bench(
        bench_with({{.model = "5176", .words = 128, .contents = hex_contents(held), .fault = "write_protect"}}));
    bench.dir().write("5176.cfg", kSmallFile);
    const RunOutcome outcome = bench.run();
    EXPECT_EQ(c.hint, outcome.err);
    if (!c.hint.empty()) {
      EXPECT_EQ(kStart + iobase_line(0xE000) + kEepromError, outcome.out);
      EXPECT_EQ(2, outcome.status);
    } else {
      EXPECT_EQ(kStart + iobase_line(0xE000) + success_lines({0x00, 0xD5, 0x2A, 0x76, 0x00, 0x01}) +
                    "** 5176 EEPROM map ** \n",
                outcome.out);
      EXPECT_EQ(0, outcome.status);
    }
  }
}

TEST(Program, ImageEqualToTheTemplateIsNotWritten) {
  // The template's own address and bytes only beyond word 31: nothing differs where it counts.
  const std::string file = "NODEID = 00 D5 2A 70 00 35\nE_VPDDATA = 01 02\nCISDATA = 03\n";
  BenchRun bench(bench_of({"5176"}, 128));
  bench.dir().write("5176.cfg", file);
  bench.pc().log().enable();
  const RunOutcome outcome = bench.run();
  EXPECT_EQ(kStart + iobase_line(0xE000) + "\a\a\a No setting is specified by user!\n A default configuration has been set!",
            outcome.out);
  EXPECT_EQ(2, outcome.status);
  for (const sim::Access& a : bench.pc().log().entries())
    ASSERT_FALSE(a.kind == sim::Access::Kind::PortOut && a.port == 0xE050) << "the EEPROM is never touched";
  EXPECT_EQ(file, bench.dir().read("5176.cfg"));
  EXPECT_EQ(0u, bench.pc().function(0).controller().autoloads());
}

TEST(Program, MultiFunctionSetsBitFiveOfByte1FAndCountsAsAChange) {
  const struct {
    const char* model;
    const char* file;
    const char* cfg;
    const char* title;
    bool checksum;
  } cases[] = {
      {.model = "5140",
       .file = "5140.cfg",
       .cfg = "NODEID = 00 D5 2A 70 00 35\n",
       .title = "** 5142 EEPROM map ** \n",
       .checksum = true},
      {.model = "5140",
       .file = "5140.cfg",
       .cfg = "NODEID = 00 D5 2A 70 00 35\nDELAY = 03\n",
       .title = "** 5142 EEPROM map ** \n",
       .checksum = true},
      {.model = "5141",
       .file = "5141.cfg",
       .cfg = "NODEID = 00 D5 2A 70 00 35\n",
       .title = "** 5141 EEPROM map ** \n",
       .checksum = true},
      {.model = "5176",
       .file = "5176.cfg",
       .cfg = "NODEID = 00 D5 2A 70 00 35\n",
       .title = "** 5176 EEPROM map ** \n",
       .checksum = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + ": " + c.cfg);
    BenchRun bench(bench_of({c.model}, 64));
    bench.dir().write(c.file, c.cfg);
    const RunOutcome outcome = bench.run({"/mf"});
    EXPECT_EQ(kStart + iobase_line(0xE000) + success_lines({0x00, 0xD5, 0x2A, 0x70, 0x00, 0x35}) + c.title, outcome.out);
    EXPECT_EQ(0, outcome.status);
    Bytes b = template_bytes();
    b[0x1F] = std::string(c.cfg).find("DELAY") != std::string::npos ? 0x23 : 0x20;
    if (c.checksum) put_checksum(b);
    EXPECT_EQ(words_of(b, 64), bench.eeprom(0)) << word_differences(words_of(b, 64), bench.eeprom(0));
  }
}

}  // namespace
}  // namespace nvburn::testing
