// digest_test.cpp: the image's SHA-256 against the published test vectors, the rows' time stamps,
// and the names a station and a run write under.
#include "ledger/digest.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string_view>

#include "core/image.h"
#include "ledger/clock.h"
#include "ledger/station.h"

namespace nvburn::ledger {
namespace {

// The length is passed explicitly, so exactly the text's bytes are hashed, without a terminator.
std::string sha256_of(std::string_view text) {
  return sha256_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The lengths matter: the 56-byte text leaves too little room in its 64-byte block for the padding
// and length, so a second block is needed, while the million bytes fill exactly 15,625 blocks.
TEST(Digest, Sha256OfThePublishedTestVectors) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256_of(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256_of("abc"));
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            sha256_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", sha256_of(std::string(1'000'000, 'a')));
}

TEST(Digest, TellsImagesThatDifferInOneByte) {
  EepromBuffer image = EepromTemplate;
  const std::string before = sha256_hex(image.bytes);
  // Changes the last address byte from the template's 0x35, as an advance would.
  image.set_byte(0x13, 0x36);
  EXPECT_NE(before, sha256_hex(image.bytes));
  EXPECT_EQ(64u, before.size());
}

// Fractions are cut off, not rounded: 999 ms more on the leap day's last second must not show as 1
// March.
TEST(Clock, UtcToTheSecondInIso8601) {
  EXPECT_EQ("1970-01-01T00:00:00Z", utc_text(std::chrono::system_clock::from_time_t(0)));
  EXPECT_EQ("2026-12-24T09:57:18Z", utc_text(std::chrono::system_clock::from_time_t(1'798'106'238)));
  EXPECT_EQ("2028-02-29T23:59:59Z",
            utc_text(std::chrono::system_clock::from_time_t(1'835'481'599) + std::chrono::milliseconds(999)));
}

TEST(Station, NamedByTheEnvironmentElseByTheHost) {
  EXPECT_EQ("line-3", station_name("line-3"));
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it.
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  EXPECT_EQ(host, station_name(nullptr));
  EXPECT_EQ(host, station_name("")) << "an empty NVBURN_STATION names nothing";
  // Station, process number and start time together tell runs apart, even when a process number is
  // reused later.
  EXPECT_EQ("line-3/4711/2026-12-24T09:57:18Z",
            run_id("line-3", 4711, std::chrono::system_clock::from_time_t(1'798'106'238)));
}

}  // namespace
}  // namespace nvburn::ledger
