// run_watch.cpp: a run's process looked up in /proc, or judged by the age of its row.
#include "ledger/run_watch.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "ledger/clock.h"
#include "ledger/ledger.h"

namespace nvburn::ledger {

namespace {

constexpr std::string_view kNone = "-";  // a field of the space the system did not tell

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string field_or_none(const std::string& field) { return field.empty() ? std::string(kNone) : field; }
std::string field_of(const std::string& text) { return text == kNone ? std::string() : text; }

template <class Number>
std::optional<Number> number_of(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

Standing by_age(const Record& row, std::chrono::system_clock::time_point now) {
  const std::optional<std::chrono::system_clock::time_point> at = parse_utc(row.at);
  // A time that cannot be read, or one ahead of this PC's clock, is young.
  if (!at || now - *at < kUnseenRunBound) return {.kind = Standing::Kind::Unseen};
  return {.kind = Standing::Kind::Old};
}

}  // namespace

std::string identity_text(const ProcessIdentity& identity) {
  return field_or_none(identity.space.machine) + " " + field_or_none(identity.space.boot) + " " +
         field_or_none(identity.space.pids) + " " + std::to_string(identity.pid) + " " +
         std::to_string(identity.start);
}

std::optional<ProcessIdentity> parse_identity(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::vector<std::string> fields;
  for (std::string word; words >> word;) fields.push_back(word);
  if (fields.size() != 5) return std::nullopt;
  const std::optional<long> pid = number_of<long>(fields[3]);
  const std::optional<std::uint64_t> start = number_of<std::uint64_t>(fields[4]);
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  return ProcessIdentity{.space = {.machine = field_of(fields[0]), .boot = field_of(fields[1]), .pids = field_of(fields[2])},
                         .pid = *pid, .start = *start};
}

ProcessSpace this_space() {
  std::array<char, 64> link{};
  const ssize_t length = ::readlink("/proc/self/ns/pid", link.data(), link.size() - 1);
  return {.machine = first_line("/etc/machine-id"), .boot = first_line("/proc/sys/kernel/random/boot_id"),
          .pids = length > 0 ? std::string(link.data(), static_cast<std::size_t>(length)) : std::string()};
}

// The name in parentheses may hold blanks and parentheses itself: the
// fields are counted from behind its last ')'. There, the state is the
// first (the stat file's third), the start the twentieth (its 22nd).
std::optional<ProcessSeen> probe_proc(long pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream words(stat.substr(name_end + 1));
  std::vector<std::string> fields;
  for (std::string word; words >> word && fields.size() < 20;) fields.push_back(word);
  const std::optional<std::uint64_t> start = fields.size() == 20 ? number_of<std::uint64_t>(fields[19]) : std::nullopt;
  if (!start) return std::nullopt;
  return ProcessSeen{.start = *start, .exited = fields[0] == "Z" || fields[0] == "X"};
}

std::string this_process() {
  const ProcessSpace space = this_space();
  const long pid = ::getpid();
  const std::optional<ProcessSeen> seen = probe_proc(pid);
  if (space.boot.empty() || space.pids.empty() || !seen) return {};
  return identity_text({.space = space, .pid = pid, .start = seen->start});
}

Standing RunWatch::standing(const Record& row, std::chrono::system_clock::time_point now) const {
  const std::optional<ProcessIdentity> id = parse_identity(row.process);
  if (!id) return by_age(row, now);
  if (!here_.boot.empty() && id->space.boot == here_.boot) {
    if (here_.pids.empty() || id->space.pids != here_.pids) return by_age(row, now);  // another PID namespace
    const std::optional<ProcessSeen> seen = probe_(id->pid);
    if (!seen || seen->start != id->start || seen->exited) return {.kind = Standing::Kind::Ended};
    return {.kind = Standing::Kind::Running, .pid = id->pid};
  }
  // The machine of this station, booted since: every process of the run is gone.
  if (!here_.machine.empty() && id->space.machine == here_.machine && row.station == station_)
    return {.kind = Standing::Kind::Ended};
  return by_age(row, now);
}

std::string standing_text(const Standing& standing) {
  switch (standing.kind) {
    case Standing::Kind::Running: return "its run is still running (process " + std::to_string(standing.pid) + " on this PC)";
    case Standing::Kind::Ended: return "its run has ended";
    case Standing::Kind::Unseen:
      return "its run may still be running: it ran on another PC, which this one cannot look at, less than " +
             std::to_string(kUnseenRunBound.count()) + " hours ago";
    case Standing::Kind::Old:
      return "its run ran on another PC more than " + std::to_string(kUnseenRunBound.count()) + " hours ago";
  }
  return {};
}

}  // namespace nvburn::ledger
