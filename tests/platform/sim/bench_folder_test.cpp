// bench_folder_test.cpp: another user who may write the bench's folder cannot make a root run write any other file.
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/bench_run.h"
#include "support/expected_run.h"
#include "support/series_bench.h"

namespace nvburn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Runs the built program as root on a bench in a folder that belongs to the user nobody, who
// swaps, moves or links files there before or during the run. BenchFolder lays out that folder and
// a vault of root's own. For a change in mid-run, start_held stops the program at a chosen instant
// of the bench's clock, as_nobody makes the change, and go_on lets the program finish and collects
// its outcome; they must be called in that order. The tests then check the vault's files and what
// became of the bench. The last test stands apart and saves a map on a system without /proc.
const char* kConfig = "NODEID = 00 D5 2A 70 10 00\nGEP = 11\n";
// This is itself a valid bench, so a refusal cannot come from its content, and comparing its exact
// text shows whether anything was written to it.
const std::string kVictim = R"({"functions": [], "note": "root's own file"})";

/// Runs `act` in a child process as the user `nobody`; whether it returned true.
bool as_nobody(const std::function<bool()>& act) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to change first, because once the user is nobody the process may no longer
    // change its group.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    // The child is a copy of the whole test program. An exception that left this block would carry
    // it back into the tests, so each way out ends in _exit, which also skips the exit handlers
    // copied from the parent.
    try {
      ::_exit(act() ? 0 : 1);
    } catch (...) {
      ::_exit(3);
    }
  }
  // Only status 0 counts as true. A false result (1), a failed change of user (2) and an exception
  // (3) all come back as false.
  return wait_for(pid) == 0;
}

// The run works in `dir` (its configuration file), on the bench
// line/pc.json of a folder that `nobody` owns and fills; root owns `vault`,
// which holds a file only root may read and write.
class BenchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    dir.write("5176.cfg", kConfig);
    ::chmod(dir.path().c_str(), 0755);  // nobody reaches the folder it owns
    fs::create_directory(dir.path() / "home");
    // With the folder home as its own, nobody can create, rename and remove the entry line in it,
    // which the test with the moved folder needs.
    ASSERT_EQ(0, ::chown((dir.path() / "home").c_str(), ::getpwnam("nobody")->pw_uid, ::getpwnam("nobody")->pw_gid));
    ASSERT_TRUE(as_nobody([this] {
      ::mkdir(line().c_str(), 0755);
      std::ofstream(line() / "pc.json") << bench_of({"5176"}).dump(2);
      return fs::exists(line() / "pc.json");
    }));
    vault.write("secret.json", kVictim);
    ::chmod(vault.file("secret.json").c_str(), 0600);
  }
  fs::path line() const { return dir.path() / "home" / "line"; }
  // Relative to dir, where the program is started, and therefore also the form in which its
  // messages name the bench.
  std::string bench() const { return "home/line/pc.json"; }
  /// Starts the run held by SIGSTOP at `at_us` of the bench's clock; returns once it is stopped.
  pid_t start_held(std::uint64_t at_us) {
    ordered_json doc = ordered_json::parse(TempDir::read_path(line() / "pc.json"));
    // An array of one object: the bench stops its own process when its clock reaches at_us, so the
    // moment does not depend on how fast the machine is.
    doc["signals"] = ordered_json::array({{{"signal", "SIGSTOP"}, {"at_us", at_us}}});
    EXPECT_TRUE(as_nobody([&] {
      std::ofstream(line() / "pc.json") << doc.dump(2);
      return true;
    }));
    // The output goes to files because the program outlives this call; go_on reads them later.
    const pid_t pid = start_program(NVBURN_BINARY, dir, {}, bench(), {.out = dir.file("out"), .err = dir.file("err")});
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well. Without it the call would wait
    // for an end that cannot come while the child is held.
    EXPECT_EQ(pid, ::waitpid(pid, &status, WUNTRACED));
    EXPECT_TRUE(WIFSTOPPED(status)) << "the run ended before the instant";
    return pid;
  }
  RunOutcome go_on(pid_t pid) {
    ::kill(pid, SIGCONT);
    // The files are read only after the program has ended, when its output is complete.
    const int status = wait_for(pid);
    return {.status = status, .out = dir.read("out"), .err = dir.read("err")};
  }

  TempDir dir{"nvburn-folder"};
  TempDir vault{"nvburn-vault"};
};

TEST_F(BenchFolder, ABenchSwappedForALinkDuringTheRunIsNotWrittenBackAndTheLinksTargetIsUntouched) {
  const pid_t pid = start_held(300000);  // in the middle of the write
  ASSERT_TRUE(as_nobody([this] {
    // The bench that was read lives on as old.json, while its name now leads to root's file. A
    // save that trusted the name would write there.
    return ::rename((line() / "pc.json").c_str(), (line() / "old.json").c_str()) == 0 &&
           ::symlink(vault.file("secret.json").c_str(), (line() / "pc.json").c_str()) == 0;
  }));
  const RunOutcome outcome = go_on(pid);
  // The run itself goes on to its end; the status is 2 because its state could not be put back
  // into the bench.
  EXPECT_EQ(2, outcome.status);
  EXPECT_NE(std::string::npos, outcome.err.find("nvburn: bench file home/line/pc.json: its name in home/line stands for another "
                                                "file than it did when the run began"))
      << outcome.err;
  EXPECT_EQ(kVictim, vault.read("secret.json"));
  EXPECT_TRUE(fs::is_symlink(line() / "pc.json"));
  EXPECT_TRUE(fs::exists(line() / "pc.json.journal")) << "the journal keeps what the part holds";
}

TEST_F(BenchFolder, ABenchWhoseFolderIsMovedDuringTheRunIsWrittenBackIntoTheFolderItWasReadFrom) {
  const pid_t pid = start_held(300000);
  ASSERT_TRUE(as_nobody([this] {
    // The whole folder moves away, and a new one with the old name holds a link to root's file.
    // Inside the moved folder pc.json is still the file that was read, so here the save succeeds,
    // unlike after the swap above.
    return ::rename(line().c_str(), (dir.path() / "home" / "moved").c_str()) == 0 && ::mkdir(line().c_str(), 0755) == 0 &&
           ::symlink(vault.file("secret.json").c_str(), (line() / "pc.json").c_str()) == 0;
  }));
  const RunOutcome outcome = go_on(pid);
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(kVictim, vault.read("secret.json"));
  const ordered_json written = ordered_json::parse(dir.read("home/moved/pc.json"));
  EXPECT_EQ(1, written["functions"][0]["autoloads"]) << "the run's state, in the file it read";
  // The journal is gone once the bench itself holds the run's state.
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "moved" / "pc.json.journal"));
  EXPECT_TRUE(fs::is_symlink(line() / "pc.json"));
}

TEST_F(BenchFolder, AJournalLinkPlantedBeforeTheRunIsRefusedAndCreatesNothing) {
  ASSERT_TRUE(as_nobody([this] {
    // The link's target does not exist yet. Opening the journal for creation through the link
    // would make that file in the vault, so its absence afterwards is the proof.
    return ::symlink(vault.file("created").c_str(), (line() / "pc.json.journal").c_str()) == 0;
  }));
  const std::string bench_before = TempDir::read_path(line() / "pc.json");
  const RunOutcome outcome = run_binary(dir, {}, bench());
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ("", outcome.out);
  EXPECT_EQ("nvburn: bench file home/line/pc.json: journal home/line/pc.json.journal: it is a symbolic link, which the bench "
            "never follows\n",
            outcome.err);
  EXPECT_FALSE(vault.exists("created"));
  // The refusal comes before any work: nothing was printed, and both the bench and the
  // configuration file are as they were.
  EXPECT_EQ(bench_before, TempDir::read_path(line() / "pc.json"));
  EXPECT_EQ(kConfig, dir.read("5176.cfg"));
}

TEST_F(BenchFolder, AJournalLinkPlantedDuringTheRunCreatesNothing) {
  const pid_t pid = start_held(1000);  // the bench is open, no cycle has begun
  // If the journal were already there, nobody's link could not be made under its name and the test
  // would show nothing.
  ASSERT_FALSE(fs::exists(line() / "pc.json.journal"));
  ASSERT_TRUE(as_nobody([this] {
    return ::symlink(vault.file("created").c_str(), (line() / "pc.json.journal").c_str()) == 0;
  }));
  const RunOutcome outcome = go_on(pid);
  // A journal that cannot be created costs a warning and not the run, which still ends with 0.
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_FALSE(vault.exists("created"));
  // Creating a file exclusively fails with this error when the name is taken, even by a link that
  // leads nowhere.
  EXPECT_NE(std::string::npos, outcome.err.find("nvburn: bench file home/line/pc.json: its journal home/line/pc.json.journal "
                                                "could not be written (File exists)"))
      << outcome.err;
  EXPECT_TRUE(fs::is_symlink(line() / "pc.json.journal")) << "another user's link is left where it is";
}

TEST_F(BenchFolder, ABenchThatIsAnotherUsersLinkToAFileNotTheirsIsNotFollowed) {
  ASSERT_TRUE(as_nobody([this] {
    return ::unlink((line() / "pc.json").c_str()) == 0 &&
           ::symlink(vault.file("secret.json").c_str(), (line() / "pc.json").c_str()) == 0;
  }));
  const RunOutcome outcome = run_binary(dir, {}, bench());
  EXPECT_EQ(2, outcome.status);
  EXPECT_EQ("nvburn: bench file home/line/pc.json: it is a symbolic link that another user made to a file that is not "
            "theirs, so it is not followed\n",
            outcome.err);
  EXPECT_EQ(kVictim, vault.read("secret.json"));
}

TEST_F(BenchFolder, AnotherUsersLinkToTheirOwnBenchIsFollowed) {
  ASSERT_TRUE(as_nobody([this] {
    return ::rename((line() / "pc.json").c_str(), (line() / "real.json").c_str()) == 0 &&
           ::symlink("real.json", (line() / "pc.json").c_str()) == 0;
  }));
  const RunOutcome outcome = run_binary(dir, {}, bench());
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(1, ordered_json::parse(dir.read("home/line/real.json"))["functions"][0]["autoloads"]);
  struct stat written {};
  ASSERT_EQ(0, ::stat((line() / "real.json").c_str(), &written));
  // The run is root's, so a new file would belong to root unless the save gave it back to its
  // former owner.
  EXPECT_EQ(::getpwnam("nobody")->pw_uid, written.st_uid) << "the owner is kept";
}

TEST_F(BenchFolder, AConfigurationFileThatIsAnotherUsersLinkToAFileNotTheirsIsNotWrittenThrough) {
  vault.write("5176.cfg", kConfig);
  ::chmod(vault.file("5176.cfg").c_str(), 0600);
  // The configuration file makes way for a link of the same name, and dir then goes to nobody,
  // since only someone who may write the folder can plant one there.
  fs::remove(dir.path() / "5176.cfg");
  ::chown(dir.path().c_str(), ::getpwnam("nobody")->pw_uid, ::getpwnam("nobody")->pw_gid);
  ASSERT_TRUE(as_nobody([this] {
    return ::symlink(vault.file("5176.cfg").c_str(), (dir.path() / "5176.cfg").c_str()) == 0;
  }));
  const RunOutcome outcome = run_binary(dir, {}, bench());
  EXPECT_EQ(2, outcome.status);
  EXPECT_NE(std::string::npos, outcome.err.find("nvburn: cannot open '5176.cfg' in the current directory: it is a "
                                                "symbolic link that another user made to a file that is not theirs"))
      << outcome.err;
  EXPECT_EQ(kConfig, vault.read("5176.cfg"));
}

}  // namespace
}  // namespace nvburn::testing

namespace nvburn::testing {
namespace {

/// Runs the built nvburn in `dir` with `args` on the bench pc.json, in a
/// mount namespace of its own in which /proc is not mounted; its status, or
/// -1 when the system gives the test no such namespace.
int run_without_proc(const TempDir& dir, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: first a mount namespace of its own, then every mount in it made private,
    // and only then /proc detached. With shared mounts the detaching would reach the rest of the
    // system. MNT_DETACH works even while /proc is in use.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      ::_exit(255);
    // execv wants pointers to char but does not change the strings. They belong to args, which
    // lives until the program is replaced, and the list must end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(NVBURN_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The statuses 254 and 253 stay apart from 255, so a failure at this stage fails the test,
    // while a missing namespace only skips it.
    if (::chdir(dir.path().c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(254);
    ::setenv("NVBURN_BENCH", "pc.json", 1);
    ::execv(NVBURN_BINARY, argv.data());
    ::_exit(253);
  }
  const int status = wait_for(pid);
  return status == 255 ? -1 : status;
}

TEST(MapWithoutProc, ADumpIsSavedOnASystemWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own runtime cannot end a process without /proc; the suite without them runs this";
#endif
  TempDir dir;
  const Bytes held = edited(with_address(template_bytes(), address_of(0x701000)), {{0x0C, 0x11}});
  dir.write("pc.json", bench_with({{.model = "5176", .contents = hex_text(held, 128)}}).dump(2));
  // With an old map in place the save has to replace a file, not merely create one.
  dir.write("5170X.map", "old map\n");
  const int status = run_without_proc(dir, {"/r"});
  if (status == -1) GTEST_SKIP() << "no mount namespace without /proc for this test";
  EXPECT_EQ(0, status) << dir.read("err");
  EXPECT_EQ(kStart + iobase_line(0xE000) + "\n Save EEPROM content to 5170X.map \n", dir.read("out"));
  EXPECT_EQ("", dir.read("err"));
  // Each line shows 16 of the 128 bytes in 49 characters, so the first 392 characters are compared
  // and what follows them in the map is left out.
  const std::size_t part = 8 * 49;  // the 64 words of a 93C46: eight lines of the map
  EXPECT_EQ(map_text(held).substr(0, part), dir.read("5170X.map").substr(0, part));
  // The files out and err are those that run_without_proc made for the program's output; the other
  // two are the bench and the map.
  EXPECT_EQ((std::vector<std::string>{"5170X.map", "err", "out", "pc.json"}), dir.names()) << "nothing left beside";
}

}  // namespace
}  // namespace nvburn::testing
