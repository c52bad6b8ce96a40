// ledger_rows.h: a ledger with one adapter in every state and a service run, for nvledger to print.
#pragma once

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"

namespace nvburn::nvledger::testing {

using ledger::testing::EngineLedger;
using ledger::testing::EngineTest;
using ledger::testing::TestEngine;

inline const std::string kRunOne = "line-1/100/2026-12-24T08:00:00Z";
inline const std::string kRunTwo = "line 2, \"east\"/7/2026-12-24T08:00:02Z";
inline const std::string kSha(64, 'c');

/// Fills `ledger`, on ticking clocks of its stations' own, with:
///   00:d5:2a:70:00:35  programmed by line-1 at 08:00:01, then a /w on it at 08:00:00 of line 2's clock
///   00:d5:2a:70:00:36  failed on line-1 at 08:00:03, then programmed by line 2 at 08:00:01 of its clock
///   00:d5:2a:70:00:37  reserved by line-1 at 08:00:04 and left writing at 08:00:05 by a run that has ended
inline void fill(EngineLedger& ledger) {
  using namespace nvburn::ledger;
  std::unique_ptr<Ledger> one = ledger.open("line-1"), two = ledger.open("line 2, \"east\"");
  ASSERT_TRUE(one && two);
  const AdapterInfo pci{.location = "0000:03:00.0", .model = "5170C+-pci"};
  const AdapterInfo card{.location = "0000:06:00.0", .model = "5176"};
  const auto reserve = [&](Ledger& station, std::uint64_t address, const std::string& run, const AdapterInfo& a) {
    return std::get<Reservation>(station.reserve(StationAddress{address}, {.run = run}, a));
  };
  ASSERT_TRUE(one->record_programmed(reserve(*one, 0x00D52A700035, kRunOne, pci), {.image_sha256 = kSha}));
  ASSERT_TRUE(one->mark_failed(reserve(*one, 0x00D52A700036, kRunOne, card)));
  ASSERT_TRUE(one->mark_writing(std::get<Reservation>(
      one->reserve(StationAddress{0x00D52A700037}, {.run = kRunOne, .process = ledger::testing::ended_process()}, card))));
  ASSERT_TRUE(two->record_programmed(reserve(*two, 0x00D52A700036, kRunTwo, card), {.image_sha256 = kSha}));
  ASSERT_TRUE(two->record_service({.kind = ServiceKind::WriteMap, .run = kRunTwo, .location = "0000:03:00.0",
                                   .model = "5170C+-pci", .address = StationAddress{0x00D52A700035}, .image_sha256 = kSha,
                                   .detail = "", .before = StationAddress{0x00D52A700035}}));
}

}  // namespace nvburn::nvledger::testing
