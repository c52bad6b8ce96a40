// open_ledger_test.cpp: NVBURN_LEDGER's forms, the refusal of SQLite on a network file system, and
// ledgers that cannot be reached.
#include "ledger/open_ledger.h"

#include <gtest/gtest.h>

#include "ledger/engine_fixture.h"
#include "ledger/network_fs.h"

namespace nvburn::ledger::testing {
namespace {

TEST(LedgerLocation, TheTwoFormsAndAnythingElse) {
  const struct {
    const char* text;
    std::optional<Engine> engine;
    const char* target_or_error;
    const char* shown;
  } cases[] = {
      {.text = "sqlite:/srv/line.db", .engine = Engine::Sqlite, .target_or_error = "/srv/line.db",
       .shown = "sqlite:/srv/line.db"},
      {.text = "sqlite:line.db", .engine = Engine::Sqlite, .target_or_error = "line.db", .shown = "sqlite:line.db"},
      {.text = "postgresql://nvburn:s3cret@ledger.line/burn", .engine = Engine::Postgresql,
       .target_or_error = "postgresql://nvburn:s3cret@ledger.line/burn",
       .shown = "postgresql://nvburn:***@ledger.line/burn"},
      {.text = "postgres://ledger.line:5433/burn?user=a&password=b&sslmode=require", .engine = Engine::Postgresql,
       .target_or_error = "postgres://ledger.line:5433/burn?user=a&password=b&sslmode=require",
       .shown = "postgres://ledger.line:5433/burn?user=a&password=***&sslmode=require"},
      {.text = "postgresql://a@[::1]:5432/burn", .engine = Engine::Postgresql,
       .target_or_error = "postgresql://a@[::1]:5432/burn", .shown = "postgresql://a@[::1]:5432/burn"},
      {.text = "sqlite:", .engine = std::nullopt, .target_or_error = "ledger 'sqlite:': sqlite: needs the path of a file",
       .shown = ""},
      {.text = "sqlite::memory:", .engine = std::nullopt,
       .target_or_error = "ledger 'sqlite::memory:': sqlite: needs the path of a file", .shown = ""},
      {.text = "sqlite:file:/srv/nfs/x.db?nolock=1", .engine = std::nullopt,
       .target_or_error = "ledger 'sqlite:file:/srv/nfs/x.db?nolock=1': a SQLite URI file name is not taken (its "
                          "parameters can turn the file's locking off, and name a file the network check never sees); "
                          "name the file by its path",
       .shown = ""},
      {.text = "sqlite:file:x.db", .engine = std::nullopt,
       .target_or_error = "ledger 'sqlite:file:x.db': a SQLite URI file name is not taken (its parameters can turn the "
                          "file's locking off, and name a file the network check never sees); name the file by its path",
       .shown = ""},
      {.text = "host=ledger password=S3cret", .engine = std::nullopt,
       .target_or_error =
           "ledger 'host=ledger password=***': name a ledger as sqlite:PATH or as a postgresql:// connection URI",
       .shown = ""},
      {.text = "postgresql://alice:S3?cret@host/db", .engine = Engine::Postgresql,
       .target_or_error = "postgresql://alice:S3?cret@host/db", .shown = "postgresql://alice:***@host/db"},
      {.text = "/srv/line.db", .engine = std::nullopt,
       .target_or_error = "ledger '/srv/line.db': name a ledger as sqlite:PATH or as a postgresql:// connection URI",
       .shown = ""},
      {.text = "mysql://u:pw@h/db", .engine = std::nullopt,
       .target_or_error = "ledger 'mysql://u:***@h/db': name a ledger as sqlite:PATH or as a postgresql:// connection URI",
       .shown = ""},
      {.text = "host=ledger dbname=burn", .engine = std::nullopt,
       .target_or_error =
           "ledger 'host=ledger dbname=burn': name a ledger as sqlite:PATH or as a postgresql:// connection URI",
       .shown = ""},
  };
  for (const auto& c : cases) {
    const Result<LedgerLocation> where = parse_ledger_location(c.text);
    ASSERT_EQ(c.engine.has_value(), where.ok()) << c.text;
    if (!where) {
      EXPECT_EQ(c.target_or_error, where.error().text);
      continue;
    }
    EXPECT_EQ(*c.engine, where->engine) << c.text;
    EXPECT_EQ(c.target_or_error, where->target) << c.text;
    EXPECT_EQ(c.shown, where->shown) << c.text;
  }
}

TEST(NetworkFileSystem, TellsTheFileSystemsWhoseLocksSqliteCannotTrust) {
  const struct {
    long type;
    const char* fuse_subtype;
    std::optional<std::string> network;
  } cases[] = {
      {.type = 0x6969, .fuse_subtype = "", .network = "NFS"},
      {.type = 0xFF534D42, .fuse_subtype = "", .network = "CIFS"},
      {.type = static_cast<long>(0xFE534D42), .fuse_subtype = "", .network = "SMB2"},
      {.type = 0x517B, .fuse_subtype = "", .network = "SMB"},
      {.type = 0x01021997, .fuse_subtype = "", .network = "9P"},
      {.type = 0x00C36400, .fuse_subtype = "", .network = "Ceph"},
      {.type = 0x65735546, .fuse_subtype = "sshfs", .network = "FUSE sshfs"},
      {.type = 0x65735546, .fuse_subtype = "ntfs-3g", .network = std::nullopt},
      {.type = 0x65735546, .fuse_subtype = "", .network = std::nullopt},
      {.type = 0xEF53, .fuse_subtype = "", .network = std::nullopt},      // ext4
      {.type = 0x01021994, .fuse_subtype = "", .network = std::nullopt},  // tmpfs
      {.type = 0x9123683E, .fuse_subtype = "", .network = std::nullopt},  // btrfs
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.network, network_file_system({.type = c.type, .fuse_subtype = c.fuse_subtype}))
        << std::hex << c.type << " " << c.fuse_subtype;
}

TEST(NetworkFileSystem, ASqliteLedgerOnNfsIsRefusedBeforeAnyFileIsMade) {
  nvburn::testing::TempDir dir("nvburn-nfs");
  std::string asked;
  OpenOptions options = EngineLedger::options();
  options.probe = [&](const std::string& directory) {
    asked = directory;
    return std::optional<FileSystemAnswer>({.type = 0x6969, .fuse_subtype = ""});
  };
  const std::string where = "sqlite:" + dir.file("line.db");
  const std::string refusal = "ledger " + where +
                              ": the file lies on NFS, a network file system, whose locks cannot keep two stations' "
                              "steps apart; keep a SQLite ledger on a local disk, and use PostgreSQL for a line of PCs";
  const Result<SchemaChange> init = init_ledger(where, options);
  ASSERT_FALSE(init);
  EXPECT_EQ(refusal, init.error().text);
  EXPECT_EQ(dir.path().string(), asked) << "the directory the file is in or would be made in";
  EXPECT_FALSE(dir.exists("line.db"));
  const Result<std::unique_ptr<Ledger>> opened = open_ledger(where, options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(refusal, opened.error().text);
}

TEST(UnreachableLedger, EveryFailureIsAValueThatNamesTheLedger) {
  nvburn::testing::TempDir dir("nvburn-unreachable");
  const std::string not_a_database = dir.write("notes.db", std::string(4096, 'x'));
  const struct {
    std::string where;
    std::string error_begins;
  } cases[] = {
      {.where = "sqlite:" + dir.file("missing.db"),
       .error_begins = "ledger sqlite:" + dir.file("missing.db") +
                       ": unable to open database file (no ledger there yet? 'nvledger init' creates it)"},
      {.where = "sqlite:" + dir.file("no/such/dir/line.db"), .error_begins = "ledger sqlite:" + dir.file("no/such/dir/line.db") + ": unable to open database file"},
      {.where = "sqlite:" + not_a_database, .error_begins = "ledger sqlite:" + not_a_database + ": file is not a database"},
      {.where = "postgresql://nvburn:pw@127.0.0.1:1/burn",
       .error_begins = "ledger postgresql://nvburn:***@127.0.0.1:1/burn: connection to server at \"127.0.0.1\", port 1 failed"},
      {.where = "postgresql:///burn?host=" + dir.file("nosocket"),
       .error_begins = "ledger postgresql:///burn?host=" + dir.file("nosocket") + ": connection to server on socket"},
  };
  for (const auto& c : cases) {
    const Result<std::unique_ptr<Ledger>> opened = open_ledger(c.where, EngineLedger::options());
    ASSERT_FALSE(opened) << c.where;
    EXPECT_EQ(c.error_begins, opened.error().text.substr(0, c.error_begins.size())) << opened.error().text;
    EXPECT_EQ(std::string::npos, opened.error().text.find('\n')) << "one line: " << opened.error().text;
  }
  EXPECT_FALSE(dir.exists("missing.db")) << "opening never creates a ledger";
}

}  // namespace
}  // namespace nvburn::ledger::testing
