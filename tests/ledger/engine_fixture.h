// engine_fixture.h: one ledger per test on each engine: a SQLite file of its own, or a schema of its
// own in the throwaway PostgreSQL cluster that ctest's fixture starts.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "ledger/open_ledger.h"
#include "ledger/postgres_database.h"
#include "support/temp_dir.h"

namespace nvburn::ledger::testing {

enum class TestEngine { Sqlite, Postgresql };

/// "SQLite" and "PostgreSQL": ctest runs the tests whose names hold the
/// latter only with the cluster up, and they fail, not skip, without it.
inline std::string engine_name(const ::testing::TestParamInfo<TestEngine>& info) {
  return info.param == TestEngine::Sqlite ? "SQLite" : "PostgreSQL";
}

/// The URI of the cluster: NVBURN_TEST_POSTGRES, else what scripts/pg_cluster.sh wrote for this build.
inline std::string cluster_uri() {
  if (const char* uri = std::getenv("NVBURN_TEST_POSTGRES"); uri != nullptr && *uri != '\0') return uri;
  std::string text = nvburn::testing::TempDir::read_path(NVBURN_TEST_POSTGRES_STATE "/uri");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

/// A clock that starts at 2026-12-24T08:00:00Z, or `later` after it, and
/// moves one second on at every reading.
inline Clock ticking_clock(std::chrono::seconds later = std::chrono::seconds(0)) {
  auto seconds = std::make_shared<std::atomic<long>>(0);
  return [seconds, later] {
    return std::chrono::system_clock::from_time_t(1'798'099'200) + later + std::chrono::seconds(seconds->fetch_add(1));
  };
}

/// The process of a run that is still running: this test's own.
inline std::string running_process() { return this_process(); }

/// The process of a run that has ended: a child of this test, started and
/// reaped, so that /proc no longer shows it.
inline std::string ended_process() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::optional<ProcessSeen> seen = probe_proc(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(seen) << "no /proc entry for a child";
  return identity_text({.space = this_space(), .pid = child, .start = seen ? seen->start : 0});
}

/// The process of a run on another PC, which this one cannot look at.
inline std::string process_elsewhere() {
  return identity_text({.space = {.machine = "0f0f0f0f", .boot = "another-boot", .pids = "pid:[4026531836]"},
                        .pid = 4711, .start = 12345});
}

/// The time `ticking_clock` gives at its `n`th reading, from 0.
inline std::string tick(int n) { return utc_text(std::chrono::system_clock::from_time_t(1'798'099'200 + n)); }

/// How the engine reads `sql`: SQLite's query plan, or PostgreSQL's with
/// every other way of reading made dear, so only a missing index shows (a
/// sort too, unless `sorts`: a statement that groups or sorts few rows).
inline std::string plan_of(Database& db, const std::string& sql, const Params& params, bool sorts = false) {
  if (db.dialect() == Dialect::Postgresql) {
    EXPECT_TRUE(db.query("SET enable_seqscan = off", {}));
    EXPECT_TRUE(db.query(sorts ? "SET enable_sort = on" : "SET enable_sort = off", {}));
  }
  const std::string explain = db.dialect() == Dialect::Sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
  const Result<Rows> rows = db.query(explain + sql, params);
  EXPECT_TRUE(rows) << rows.error().text;
  std::string plan;
  for (const Row& row : rows ? *rows : Rows{}) plan += row.back().value_or("") + "\n";
  return plan;
}

/// A ledger of its own for one test, on one engine, created empty.
class EngineLedger {
 public:
  explicit EngineLedger(TestEngine engine) : engine_(engine) {
    if (engine == TestEngine::Sqlite) {
      where_ = "sqlite:" + dir_.file("line.db");
      return;
    }
    const std::string uri = cluster_uri();
    if (uri.empty()) {
      ADD_FAILURE() << "no PostgreSQL test cluster: run the tests through ctest, which starts one "
                       "(scripts/pg_cluster.sh), or set NVBURN_TEST_POSTGRES to a libpq URI";
      return;
    }
    std::random_device random;
    schema_ = "nvburn_test_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000);
    Result<std::unique_ptr<Database>> admin = open_postgres(uri, "the test cluster", {});
    if (!admin) {
      ADD_FAILURE() << "the PostgreSQL test cluster does not answer: " << admin.error().text;
      return;
    }
    admin_ = std::move(*admin);
    EXPECT_TRUE(admin_->query("CREATE SCHEMA " + schema_, {})) << "cannot create the test's schema";
    // Each test's own schema, and its own name for its connections, so that
    // it can cut them without touching another test's.
    where_ = uri + (uri.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_ +
            "&application_name=" + schema_;
  }
  ~EngineLedger() {
    if (admin_) admin_->query("DROP SCHEMA " + schema_ + " CASCADE", {});
  }
  EngineLedger(const EngineLedger&) = delete;
  EngineLedger& operator=(const EngineLedger&) = delete;

  TestEngine engine() const { return engine_; }
  /// What NVBURN_LEDGER would hold.
  const std::string& where() const { return where_; }
  /// How messages name this ledger.
  std::string shown() const { return parse_ledger_location(where_)->shown; }
  nvburn::testing::TempDir& dir() { return dir_; }
  /// A connection to the test cluster outside the test's ledger; null for SQLite.
  Database* admin() { return admin_.get(); }
  const std::string& schema() const { return schema_; }

  /// Options of a station named `station`, with a clock of its own, `later` after the others'.
  static OpenOptions options(const std::string& station = "line-1",
                             std::chrono::seconds later = std::chrono::seconds(0)) {
    return OpenOptions{.station = station, .clock = ticking_clock(later), .probe = probe_file_system};
  }
  /// Creates the schema; fails the test when it cannot.
  void init() {
    const Result<SchemaChange> change = init_ledger(where_, options());
    ASSERT_TRUE(change) << change.error().text;
  }
  /// A connection of station `station`; fails the test when it cannot open.
  std::unique_ptr<Ledger> open(const std::string& station = "line-1", OpenOptions base = options()) {
    base.station = station;
    Result<std::unique_ptr<Ledger>> ledger = open_ledger(where_, base);
    EXPECT_TRUE(ledger) << ledger.error().text;
    return ledger ? std::move(*ledger) : nullptr;
  }
  /// A plain connection to the ledger, for statements that no program of the line would make.
  std::unique_ptr<Database> raw() {
    Result<std::unique_ptr<Database>> db = open_database(*parse_ledger_location(where_), options(), true);
    EXPECT_TRUE(db) << db.error().text;
    return db ? std::move(*db) : nullptr;
  }

 private:
  TestEngine engine_;
  nvburn::testing::TempDir dir_{"nvburn-ledger"};
  std::string where_;
  std::string schema_;
  std::unique_ptr<Database> admin_;
};

/// A test run on each engine, with a ledger of its own, not yet created.
class EngineTest : public ::testing::TestWithParam<TestEngine> {
 protected:
  void SetUp() override { ledger_ = std::make_unique<EngineLedger>(GetParam()); }
  EngineLedger& ledger() { return *ledger_; }

 private:
  std::unique_ptr<EngineLedger> ledger_;
};

/// A test run on each engine, on a ledger of its own that init has created.
class CreatedLedgerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ledger().init();
  }
};

}  // namespace nvburn::ledger::testing
