// bench_run.cpp: whole runs in-process and through the built binary.
#include "support/bench_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "main/driver.h"

// Runs the tool for a test in two ways and hands back its exit status and output. Inside the test
// process, a BenchRun calls the driver directly on a bench that lives as long as the object, so a
// later run sees what an earlier one wrote. As a child process, a program gets its bench through
// the environment and its streams through files or descriptors; starting and waiting are separate
// steps, and run_program joins them for the plain case.
extern char** environ;

namespace nvburn::testing {

namespace {

/// Works in `dir` while it lives, as the tool looks for its files in the current directory.
class ScopedChdir {
 public:
  // The old directory is stored before the change, as members are initialised ahead of the body.
  // The current directory belongs to the whole process, so other threads see the change too.
  explicit ScopedChdir(const std::filesystem::path& dir) : back_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() { std::filesystem::current_path(back_); }
  // A copy would switch the directory back at the end of its own life, possibly while the original
  // is still in use.
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path back_;
};

}  // namespace

// An invalid document throws out of the constructor, so a BenchRun that exists holds a bench.
BenchRun::BenchRun(const nlohmann::ordered_json& bench) {
  Expected<std::unique_ptr<sim::Bench>> made = sim::Bench::from_json(bench);
  if (!made) throw std::invalid_argument("not a valid bench: " + made.error().why);
  bench_ = std::move(*made);
}

RunOutcome BenchRun::run(const std::vector<std::string>& args, const std::string& keys) {
  return run(args, keys, bench_->platform());
}

// The console is new for each run, so the outcome holds this run's text alone, while bench,
// directory and ledger setting carry over.
RunOutcome BenchRun::run(const std::vector<std::string>& args, const std::string& keys, Platform& through) {
  CaptureConsole con(keys, progress_);
  RunOutcome outcome;
  {
    // The inner block ends the stay in the run's directory before the output is collected, also
    // when the driver throws.
    ScopedChdir in(dir_.path());
    outcome.status = nvburn::run(args, through, con, StopRequest(), ledger_);
  }
  outcome.out = con.out();
  outcome.err = con.err();
  outcome.progress = con.progress_lines();
  return outcome;
}

// The length is asked of the part, since parts differ in size: the demo bench has some of 64 words
// and some of 128.
std::vector<std::uint16_t> BenchRun::eeprom(std::size_t n) const {
  const sim::SimEeprom& part = bench_->sim().function(n).controller().eeprom();
  std::vector<std::uint16_t> words;
  for (unsigned w = 0; w < part.words(); ++w) words.push_back(part.word(w));
  return words;
}

RunOutcome run_binary(const TempDir& dir, const std::vector<std::string>& args, const std::string& bench_file,
                      const std::string& stdin_text) {
  return run_program(NVBURN_BINARY, dir, args, bench_file, stdin_text);
}

pid_t start_program(const std::string& binary, const TempDir& dir, const std::vector<std::string>& args,
                    const std::string& bench_file, const Redirect& to) {
  // The child inherits the environment without any NVBURN_BENCH of the test's own, so an empty
  // `bench_file` really means none. The prefix includes the equals sign, so a longer name such as
  // NVBURN_BENCH_X would be kept.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("NVBURN_BENCH=", 0) != 0) env_strings.emplace_back(*e);
  if (!bench_file.empty()) env_strings.push_back("NVBURN_BENCH=" + bench_file);

  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Pointers are taken only once `env_strings` is complete: another push_back could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added. The directory change comes first, so
  // relative stream paths are opened inside `dir`.
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  if (to.in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, to.in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, to.in.c_str(), O_RDONLY, 0);
  if (to.out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, to.out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, to.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (to.err_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, to.err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, to.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Added last, because a redirection after it would open the descriptor again.
  if (to.closed >= 0) posix_spawn_file_actions_addclose(&actions, to.closed);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Released before the result is checked, so the throwing path frees it too. posix_spawn returns
  // its error number and leaves `pid` meaningless on failure.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + binary);
  return pid;
}

int wait_for(pid_t pid) {
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid) throw std::runtime_error("lost a child process");
  // A child ended by SIGKILL, signal 9, gives 137, the form shells use.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Files instead of pipes let the child write any amount without someone reading meanwhile. Output
// is read only after the child has ended, and each start truncates the files, so nothing of an
// earlier run remains.
RunOutcome run_program(const std::string& binary, const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& bench_file, const std::string& stdin_text) {
  const Redirect to{.in = dir.write(".stdin", stdin_text), .out = dir.file(".stdout"), .err = dir.file(".stderr")};
  RunOutcome outcome;
  outcome.status = wait_for(start_program(binary, dir, args, bench_file, to));
  outcome.out = TempDir::read_path(to.out);
  outcome.err = TempDir::read_path(to.err);
  return outcome;
}

}  // namespace nvburn::testing
