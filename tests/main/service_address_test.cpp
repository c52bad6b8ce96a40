// service_address_test.cpp: /w and /c through the built binaries: the address a board will hold, another board's
// address refused with a ledger on each engine, the board's move on record, and maps that are damaged or of
// another model.
#include <gtest/gtest.h>

#include <filesystem>

#include "ledger/engine_fixture.h"
#include "support/demo_folder.h"
#include "support/expected_run.h"
#include "support/line_station.h"

namespace nvburn::testing {
namespace {

using ledger::testing::CreatedLedgerTest;
using ledger::testing::TestEngine;

const std::string kTitle5176 = "** 5176 EEPROM map ** \n";

class ServiceLedger : public CreatedLedgerTest {};

// Two boards of a series: /w and /c may rewrite a board with its own address
// or a free one, which the ledger records as its move, and never with the
// address the ledger holds for the other board.
TEST_P(ServiceLedger, AServiceRunNeverGivesABoardAnotherBoardsAddressAndTheLedgerFollowsItsMoves) {
  const Station station("line-1", 0x760010, 0x100000);
  ASSERT_EQ(0, station.run(ledger().where(), {"/#1"}).status);
  ASSERT_EQ(0, station.run(ledger().where(), {"/#2"}).status);
  const std::vector<std::uint64_t> before = station.addresses();
  ASSERT_EQ(0x00D52A760010u, before[0]);
  ASSERT_EQ(0x00D52A760011u, before[1]);

  RunOutcome c = station.run(ledger().where(), {"/c", "13", "10", "/#2"});
  EXPECT_EQ(2, c.status);
  EXPECT_EQ(kStart + iobase_line(0xE100), c.out);
  EXPECT_EQ(0u, c.err.find("nvburn: /c would leave the adapter at " + bench_location(1) + " holding 00:d5:2a:76:00:10, "
                           "and 00:d5:2a:76:00:10 is already programmed on the ledger (station line-1, "))
      << c.err;
  EXPECT_NE(std::string::npos, c.err.find(") for the board at " + bench_location(0) + ": two boards would hold it; "
                                          "nothing was written to the adapter at I/O base E100\n"))
      << c.err;
  EXPECT_EQ(before, station.addresses());

  station.dir.write("5170X.map", map_text(edited(with_address(template_bytes(), address_of(0x760010)), {{0x0C, 0x11}})));
  const RunOutcome w = station.run(ledger().where(), {"/w", "/#2"});
  EXPECT_EQ(2, w.status);
  EXPECT_NE(std::string::npos, w.err.find("nvburn: /w would leave the adapter at " + bench_location(1))) << w.err;
  EXPECT_EQ(before, station.addresses());

  c = station.run(ledger().where(), {"/c", "13", "40", "/#2"});
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ("nvburn: the adapter at I/O base E100 will hold the station address 00 D5 2A 76 00 40 in place of "
            "00 D5 2A 76 00 11\n",
            c.err);
  EXPECT_EQ(0x00D52A760040u, station.addresses()[1]);
  const nlohmann::json old_rows = nvledger_json(station.dir, ledger().where(), {"find", "00:d5:2a:76:00:11"});
  ASSERT_EQ(2u, old_rows.size()) << old_rows.dump();
  EXPECT_EQ("moved", old_rows[0]["state"]);
  EXPECT_EQ("service /c", old_rows[1]["state"]) << "the /c is on record under the address it left too";
  const nlohmann::json new_rows = nvledger_json(station.dir, ledger().where(), {"find", "00:d5:2a:76:00:40"});
  ASSERT_EQ(2u, new_rows.size()) << new_rows.dump();
  EXPECT_EQ("programmed", new_rows[0]["state"]);
  EXPECT_EQ(bench_location(1), new_rows[0]["location"]);
  EXPECT_EQ("service /c", new_rows[1]["state"]);
  EXPECT_EQ("byte 13 set to 40", new_rows[1]["detail"]);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServiceLedger, ::testing::Values(TestEngine::Sqlite, TestEngine::Postgresql),
                         ledger::testing::engine_name);

/// Where byte `b` stands in a map as the dump writes it: 16 lines of 16 "%02X ".
std::size_t at_byte(std::size_t b) { return b * 3 + b / 16; }

/// A folder with the demo's files and bench, as the README's examples use it.
struct Demo {
  TempDir dir{"nvburn-demo"};
  Demo() {
    copy_demo(dir);
    ::unsetenv("NVBURN_LEDGER");
  }
  RunOutcome run(const std::vector<std::string>& args) const { return run_binary(dir, args, "pc.json"); }
};

// Without a ledger, a /c of the address bytes and a /w say which address the board will hold.
TEST(ServiceAddress, WithoutALedgerStandardErrorSaysWhichAddressTheBoardWillHold) {
  const Demo demo;
  ASSERT_EQ(0, demo.run({"/pci"}).status);
  const RunOutcome c = demo.run({"/c", "13", "00", "/pci", "/#1"});
  EXPECT_EQ(0, c.status) << c.err;
  EXPECT_EQ("nvburn: the adapter at I/O base E800 will hold the station address 00 D5 2A 7B 00 00 in place of "
            "00 D5 2A 7B 00 01\n",
            c.err)
      << "the address of the other 5170B: no ledger can refuse it, so the operator is told";
  const RunOutcome other = demo.run({"/c", "40", "5A", "/pci", "/#1"});
  EXPECT_EQ(0, other.status);
  EXPECT_EQ("", other.err) << "a byte outside the address";
  ASSERT_EQ(0, demo.run({"/r", "/#1"}).status);
  const RunOutcome w = demo.run({"/w", "/#4"});
  EXPECT_EQ(0, w.status) << w.err;
  EXPECT_EQ("nvburn: the adapter at I/O base C800 will hold the station address 00 D5 2A 7B 00 00\n", w.err);
}

// A damaged map is refused before anything is written; a map of another
// model, or of a larger part, is written as it is, with a warning first.
TEST(ServiceAddress, MapsThatAreDamagedAreRefusedAndMapsOfAnotherModelAreToldBeforeTheyAreWritten) {
  const Demo demo;
  ASSERT_EQ(0, demo.run({"/pci", "/#1"}).status);
  ASSERT_EQ(0, demo.run({"/r", "/#1"}).status);
  const std::string map = demo.dir.read("5170X.map");

  const struct {
    const char* what;
    std::string map;
    std::string why;
  } damaged[] = {
      {"cut to 20 bytes", map.substr(0, 60), "it holds 20 bytes, not 256, so bytes 0x14-0xFF would not be the map's (a map cut short?)"},
      {"a pair in the address that is no hexadecimal byte", std::string(map).replace(at_byte(0x11), 2, "7G"),
       "the pair of byte 0x11 is no hexadecimal byte, so that byte would not be the map's"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    demo.dir.write("5170X.map", d.map);
    const RunOutcome refused = demo.run({"/w", "/#4"});
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ(kStart + iobase_line(0xC800), refused.out) << "no success";
    EXPECT_EQ("nvburn: 5170X.map: " + d.why + "; nothing was written from it; 0 adapters finished\n", refused.err);
    EXPECT_EQ(std::vector<std::uint64_t>{0x00D52A7B0000}, whole_addresses(demo.dir)) << "the other boards still erased";
  }

  // The 5170B's map (device ID 517B, 128 words) into the 5176 (5176.cfg sets 5176, a 93C46 stores 64 words).
  demo.dir.write("5170X.map", map);
  const RunOutcome told = demo.run({"/w", "/#2"});
  EXPECT_EQ(0, told.status) << told.err;
  EXPECT_EQ(kStart + iobase_line(0xE400) + success_text({0x00, 0xD5, 0x2A, 0x7B, 0x00, 0x00}, ""), told.out);
  EXPECT_EQ(0u, told.err.find("nvburn: 5170X.map sets the device ID 517B (bytes 0x04-0x05), and the 5176 at I/O base "
                              "E400 takes 5176 in 5176.cfg: the map looks like one of another model; it is written as "
                              "it is\n"))
      << told.err;
  EXPECT_EQ(std::string::npos, told.err.find("holds words")) << "the 5170B's words 40-7F are a 64-word map's";
  std::string larger = map;
  larger.replace(at_byte(0x90), 2, "A9");
  demo.dir.write("5170X.map", larger);
  const RunOutcome cut = demo.run({"/w", "/#2"});
  EXPECT_EQ(0, cut.status) << cut.err;
  EXPECT_NE(std::string::npos, cut.err.find("nvburn: 5170X.map holds words 40-7F, and the part at I/O base E400 "
                                            "stores 64 words, so they are not written (word 48 of the map is "))
      << cut.err;
  const RunOutcome same = demo.run({"/w", "/#4"});
  EXPECT_EQ(0, same.status);
  EXPECT_EQ("nvburn: the adapter at I/O base C800 will hold the station address 00 D5 2A 7B 00 00\n", same.err)
      << "a map of the adapter's own model and part: nothing to tell but the address";
}

}  // namespace
}  // namespace nvburn::testing
