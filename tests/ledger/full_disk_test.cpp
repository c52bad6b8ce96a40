// full_disk_test.cpp: a SQLite ledger on a file system that has no room left names that cause, at
// its opening and at a step, and keeps what it held.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "ledger/open_ledger.h"

namespace nvburn::ledger::testing {
namespace {

const std::string kFull = "the file system that holds the ledger is full (No space left on device)";

/// A small tmpfs of its own, so that filling it touches nothing else.
class SmallFileSystem {
 public:
  SmallFileSystem() : mounted_(::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0) {
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string file(std::string_view name) const { return dir_.file(name); }

  /// Writes a file until the file system has no room left.
  void fill() const {
    const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(ENOSPC, error) << std::strerror(error);
  }

 private:
  nvburn::testing::TempDir dir_{"nvburn-full"};
  bool mounted_;
  std::string why_;
};

const RunInfo kRun{.run = "line-1/1/2026-12-25T08:00:00Z"};
const AdapterInfo kCard{.location = "0000:03:00.0", .model = "5170C+-pci"};

TEST(FullFileSystem, ASqliteLedgerNamesTheFullFileSystemAtItsOpeningAndAtAStep) {
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << fs.why() << "): the test needs root";
  const std::string where = "sqlite:" + fs.file("line.db");
  ASSERT_TRUE(init_ledger(where, EngineLedger::options())) << "a ledger on the empty file system";
  const StationAddress first = *StationAddress::parse("00:d5:2a:76:00:10");

  {  // A step that needs room the file system no longer has.
    Result<std::unique_ptr<Ledger>> ledger = open_ledger(where, EngineLedger::options());
    ASSERT_TRUE(ledger) << ledger.error().text;
    fs.fill();
    const ReserveOutcome outcome = (*ledger)->reserve(first, kRun, kCard);
    const Error* error = std::get_if<Error>(&outcome);
    ASSERT_NE(nullptr, error) << "a reservation on a full file system";
    EXPECT_NE(std::string::npos, error->text.find(kFull)) << error->text;
    EXPECT_EQ(std::string::npos, error->text.find("disk I/O error;")) << error->text;
  }
  ASSERT_EQ(0, ::unlink(fs.file("filler").c_str()));

  // Closed cleanly, its log and index gone; full again before it opens.
  {
    Result<std::unique_ptr<Ledger>> ledger = open_ledger(where, EngineLedger::options());
    ASSERT_TRUE(ledger) << ledger.error().text;
    const ReserveOutcome outcome = (*ledger)->reserve(first, kRun, kCard);
    ASSERT_TRUE(std::holds_alternative<Reservation>(outcome)) << "the reservation that failed was never made";
  }
  fs.fill();
  // Its write-ahead log and its index cannot be made: the opening fails, and says why.
  const Result<std::unique_ptr<Ledger>> opened = open_ledger(where, EngineLedger::options());
  ASSERT_FALSE(opened) << "a ledger opened on a full file system";
  EXPECT_NE(std::string::npos, opened.error().text.find(kFull)) << opened.error().text;
  EXPECT_EQ(std::string::npos, opened.error().text.find('\n')) << opened.error().text;
}

}  // namespace
}  // namespace nvburn::ledger::testing
