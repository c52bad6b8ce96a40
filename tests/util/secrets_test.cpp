// secrets_test.cpp: a password in any form of a ledger's location never shows in what any program prints.
#include "util/secrets.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/bench_run.h"
#include "support/scoped_variable.h"
#include "support/sim_bench.h"

namespace nvburn::testing {
namespace {

TEST(Secrets, EveryFormOfAConnectionStringHasItsPasswordHidden) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"postgresql://alice:S3cret@host/db", "postgresql://alice:***@host/db"},
      {"postgresql://alice:S3?cret@host/db", "postgresql://alice:***@host/db"},
      {"postgresql://alice:S3/cret@host/db", "postgresql://alice:***@host/db"},
      {"postgresql://alice:p@ss@host:5432/db", "postgresql://alice:***@host:5432/db"},
      {"postgres://alice:S3%63ret@host/db", "postgres://alice:***@host/db"},
      {"postgresql://host/db?password=S3cret", "postgresql://host/db?password=***"},
      {"postgresql://host/db?user=a&pass%77ord=S3cret&sslmode=require",
       "postgresql://host/db?user=a&pass%77ord=***&sslmode=require"},
      {"postgresql://host/db?sslpassword=S3cret", "postgresql://host/db?sslpassword=***"},
      {"host=h password=S3cret dbname=burn", "host=h password=*** dbname=burn"},
      {"host=h password = 'S3 c\\'ret' dbname=burn", "host=h password = *** dbname=burn"},
      {"host=h password='S3 cret", "host=h password=***"},
      {"host=h password = S3\\ 'cret' dbname=burn", "host=h password = *** dbname=burn"},
      {"postgresql://alice@host/db", "postgresql://alice@host/db"},
      {"postgresql://[::1]:5432/db", "postgresql://[::1]:5432/db"},
      {"sqlite:/srv/line.db", "sqlite:/srv/line.db"},
      {"postgresql://alice:***@host/db", "postgresql://alice:***@host/db"},
      {"host=h password=*** dbname=burn", "host=h password=*** dbname=burn"},
      {"host=h password=***S3cret dbname=burn", "host=h password=*** dbname=burn"},
      {"postgresql://h/db?password=***S3cret&a=b", "postgresql://h/db?password=***&a=b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, Secrets(c.text).shown()) << c.text;
    EXPECT_EQ(c.shown, without_secrets(without_secrets(c.text))) << c.text << ": hidden twice, as once";
  }
}

TEST(Secrets, AnEnginesMessageLosesEveryPieceOfThePassword) {
  const Secrets secrets("postgresql://alice:S3/cr%65t@host/db");
  EXPECT_EQ("invalid integer value \"***\" for connection option \"port\"",
            secrets.hide("invalid integer value \"S3\" for connection option \"port\""));
  EXPECT_EQ("could not translate host name \"***\" to address", secrets.hide("could not translate host name \"cret\" to address"));
  EXPECT_EQ("database S3x secretive", secrets.hide("database S3x secretive")) << "only whole words";
}

TEST(Secrets, AnArgumentIsMaskedWhereItStands) {
  char argument[] = "--ledger=postgresql://alice:S3cret@host/db";
  mask_in_place(argument);
  EXPECT_STREQ("--ledger=postgresql://alice:******@host/db", argument);
}

// Every program, every way a location reaches it: in the environment, in
// --ledger, as a command mistyped, as a misspelt option, as an address or a
// switch. Port 1 of the loopback answers at once that nothing listens.
TEST(Secrets, NoProgramPrintsThePasswordOfAnyForm) {
  const char* forms[] = {
      "postgresql://alice:S3?cret@127.0.0.1:1/db", "postgresql://alice:S3/cret@127.0.0.1:1/db",
      "postgresql://alice:S3%63ret@127.0.0.1:1/db", "postgresql://127.0.0.1:1/db?pass%77ord=S3cret",
      "host=127.0.0.1 port=1 password=S3cret",     "host=127.0.0.1 port=1 password='S3 cret'",
  };
  for (const char* form : forms) {
    TempDir dir;
    dir.write("pc.json", bench_of({"5176"}).dump(2));
    dir.write("5176.cfg", "NODEID = 00 D5 2A 76 00 00\nGEP = 11\n");
    const std::string option = std::string("--ledger=") + form;
    const struct {
      const char* program;
      std::vector<std::string> args;
      bool in_environment;
    } runs[] = {
        {NVLEDGER_BINARY, {"list"}, true},
        {NVLEDGER_BINARY, {option, "list"}, false},
        {NVLEDGER_BINARY, {"--ledger", form, "init"}, false},
        {NVLEDGER_BINARY, {form, "list"}, true},
        {NVLEDGER_BINARY, {std::string("--ledgr=") + form, "list"}, false},
        {NVLEDGER_BINARY, {"--ledger=sqlite:x.db", "find", form}, false},
        {NVBURN_BINARY, {"/pci"}, true},
        {NVBURN_BINARY, {form}, false},
        {NVDECODE_BINARY, {"--model", form, "x.map"}, false},
        {NVDECODE_BINARY, {"--model", "5176", "x.map", form}, false},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(std::string(form) + ": " + r.program + " " + r.args[0]);
      const ScopedVariable ledger("NVBURN_LEDGER", r.in_environment ? form : "");
      const RunOutcome outcome = run_program(r.program, dir, r.args, "pc.json");
      EXPECT_NE(0, outcome.status);
      for (const char* piece : {"S3", "cret"}) {
        EXPECT_EQ(std::string::npos, outcome.out.find(piece)) << outcome.out;
        EXPECT_EQ(std::string::npos, outcome.err.find(piece)) << outcome.err;
      }
      EXPECT_NE(std::string::npos, outcome.err.find("***")) << outcome.err;
      const bool on_the_line = !r.in_environment && std::string(r.program) == NVLEDGER_BINARY &&
                               (r.args[0] == option || r.args[0] == "--ledger");
      EXPECT_EQ(on_the_line, outcome.err.find("nvledger: warning: the password in --ledger shows in the command "
                                              "line") != std::string::npos)
          << outcome.err;
    }
  }
}

}  // namespace
}  // namespace nvburn::testing
