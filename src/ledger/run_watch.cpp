// run_watch.cpp: a run's process looked up in /proc, or judged by the age of its row.
#include "ledger/run_watch.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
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

using Instant = std::chrono::system_clock::time_point;

// Both times are on the ledger's clock: the server's for PostgreSQL, so a
// station whose own clock is days slow stamps its rows as the others do.
Standing by_age(const Record& row, Instant now, std::string where) {
  const std::optional<Instant> at = parse_utc(row.at);
  // A time that cannot be read, or one ahead of the ledger's clock, is young.
  if (!at || now - *at < kUnseenRunBound) return {.kind = Standing::Kind::Unseen, .basis = std::move(where)};
  return {.kind = Standing::Kind::Old, .basis = std::move(where)};
}

std::string process_on_this_pc(long pid) { return "process " + std::to_string(pid) + " on this PC"; }

// Start times are counted on the boot clock of the reader's time namespace:
// compared across two, a live run's would differ, so only a process that is
// gone or has exited is told apart there.
Standing by_process(const ProcessIdentity& id, const ProcessSpace& here, const ProcessProbe& probe) {
  const std::string process = process_on_this_pc(id.pid);
  const std::optional<ProcessSeen> seen = probe(id.pid);
  if (!seen) return {.kind = Standing::Kind::Ended, .basis = "no " + process};
  if (seen->exited) return {.kind = Standing::Kind::Ended, .basis = process + " has exited"};
  if (seen->hidden)
    return {.kind = Standing::Kind::Running, .pid = id.pid,
            .basis = process + " is alive, and /proc does not show it to this user"};
  if (id.space.times.empty() || id.space.times != here.times)
    return {.kind = Standing::Kind::Running, .pid = id.pid,
            .basis = process + " is alive, and its start was counted in another time namespace"};
  if (seen->start != id.start)
    return {.kind = Standing::Kind::Ended, .basis = process + " started after it: another process"};
  return {.kind = Standing::Kind::Running, .pid = id.pid, .basis = process + ", started when its row says"};
}

/// The start of the line of /proc/stat that begins with `key`, as a number; none without one.
std::optional<long long> proc_stat_value(std::string_view key) {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(std::string(key) + " ", 0) == 0) return number_of<long long>(line.substr(key.size() + 1));
  return std::nullopt;
}

std::string link_of(const char* path) {
  std::array<char, 64> link{};
  const ssize_t length = ::readlink(path, link.data(), link.size() - 1);
  return length > 0 ? std::string(link.data(), static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string identity_text(const ProcessIdentity& identity) {
  return field_or_none(identity.space.machine) + " " + field_or_none(identity.space.boot) + " " +
         field_or_none(identity.space.pids) + " " + field_or_none(identity.space.times) + " " +
         std::to_string(identity.pid) + " " + std::to_string(identity.start);
}

std::optional<ProcessIdentity> parse_identity(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::vector<std::string> fields;
  for (std::string word; words >> word;) fields.push_back(word);
  if (fields.size() == 5) fields.insert(fields.begin() + 3, std::string(kNone));  // from before time namespaces
  if (fields.size() != 6) return std::nullopt;
  const std::optional<long> pid = number_of<long>(fields[4]);
  const std::optional<std::uint64_t> start = number_of<std::uint64_t>(fields[5]);
  if (!pid || *pid <= 0 || !start) return std::nullopt;
  return ProcessIdentity{.space = {.machine = field_of(fields[0]), .boot = field_of(fields[1]),
                                   .pids = field_of(fields[2]), .times = field_of(fields[3])},
                         .pid = *pid, .start = *start};
}

ProcessSpace this_space() {
  const std::optional<long long> btime = proc_stat_value("btime");
  return {.machine = first_line("/etc/machine-id"), .boot = first_line("/proc/sys/kernel/random/boot_id"),
          .pids = link_of("/proc/self/ns/pid"), .times = link_of("/proc/self/ns/time"),
          .booted = btime ? std::optional(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(*btime)))
                          : std::nullopt};
}

// The name in parentheses may hold blanks and parentheses itself: the
// fields are counted from behind its last ')'. There, the state is the
// first (the stat file's third), the start the twentieth (its 22nd).
std::optional<ProcessSeen> probe_proc(long pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  // Unread is not gone: /proc mounted with hidepid hides other users'
  // processes, and kill(pid, 0) tells whether one has the PID (EPERM: one
  // this user may not signal).
  if (name_end == std::string::npos) {
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return ProcessSeen{.hidden = true};
    return std::nullopt;
  }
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
  if (space.boot.empty() || space.pids.empty() || !seen || seen->hidden) return {};
  return identity_text({.space = space, .pid = pid, .start = seen->start});
}

// A PC cloned from this one shares its machine id and host name (the
// default station name), so those cannot tell its live runs from this
// PC's before its last boot; but no earlier boot of this PC stamped a row
// after this boot began.
Standing RunWatch::standing(const Record& row, Instant now) const {
  const std::optional<ProcessIdentity> id = parse_identity(row.process);
  if (!id) return by_age(row, now, "its process is not on record");
  if (!here_.boot.empty() && id->space.boot == here_.boot) {
    if (here_.pids.empty() || id->space.pids != here_.pids)
      return by_age(row, now, "it ran in another PID namespace of this PC");
    return by_process(*id, here_, probe_);
  }
  if (here_.machine.empty() || id->space.machine != here_.machine || row.station != station_)
    return by_age(row, now, "it ran on another PC");
  const std::optional<Instant> at = parse_utc(row.at);
  if (at && here_.booted && *at < *here_.booted)
    return {.kind = Standing::Kind::Ended,
            .basis = "it ran before this PC's last boot: its row is from " + row.at + ", the boot from " +
                     utc_text(*here_.booted)};
  return by_age(row, now, "a PC with this one's machine id and station name stamped its row after this PC booted");
}

std::string standing_text(const Standing& standing) {
  const std::string bound = std::to_string(kUnseenRunBound.count()) + " hours ago by the ledger's clock";
  switch (standing.kind) {
    case Standing::Kind::Running: return "its run is still running (" + standing.basis + ")";
    case Standing::Kind::Ended: return "its run has ended (" + standing.basis + ")";
    case Standing::Kind::Unseen:
      return "its run may still be running (" + standing.basis + ", which this PC cannot look at, less than " + bound +
             ")";
    case Standing::Kind::Old: return "its run is taken to have ended (" + standing.basis + ", more than " + bound + ")";
  }
  return {};
}

}  // namespace nvburn::ledger
