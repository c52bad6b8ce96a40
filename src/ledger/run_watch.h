// run_watch.h: whether the run that holds an address may still be running, as far as this PC can tell.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nvburn::ledger {

struct Record;

/// How long a run that this PC cannot look at counts as one that may still
/// be running: a run holds a reservation for seconds, so a day covers any
/// run stopped for a while and any clock that differs between stations.
inline constexpr std::chrono::hours kUnseenRunBound{24};

/// The processes this PC shows in /proc: its installation, its boot and the
/// PID namespace this program runs in, the time namespace whose clock its
/// processes' start times are counted on, and when this boot began.
struct ProcessSpace {
  std::string machine;  ///< /etc/machine-id; empty when the system has none
  std::string boot;     ///< /proc/sys/kernel/random/boot_id, new at every boot
  std::string pids;     ///< the PID namespace, "pid:[4026531836]"
  std::string times{};  ///< the time namespace, "time:[4026531834]"; empty where the system has none
  /// When this boot began, on the clock of the ledger's rows; none where the system does not tell.
  std::optional<std::chrono::system_clock::time_point> booted{};
};

/// The process of a run, as its rows record it: where it ran, its PID and
/// its start in clock ticks after boot, which a process that later gets the
/// same PID does not share. Rows written before time namespaces were
/// recorded have none (`space.times` empty).
struct ProcessIdentity {
  ProcessSpace space;
  long pid = 0;
  std::uint64_t start = 0;
};

/// "MACHINE BOOT PIDS TIMES PID START", the form of the ledger's process
/// column; rows written before TIMES was recorded have the other five.
std::string identity_text(const ProcessIdentity& identity);
/// The identity of that form; none for anything else.
std::optional<ProcessIdentity> parse_identity(std::string_view text);

/// What this PC shows of one process: its start, and whether it has exited
/// and waits only to be reaped; or that a process has the PID but /proc
/// does not show it (mounted with hidepid, or not readable to this user).
struct ProcessSeen {
  std::uint64_t start = 0;
  bool exited = false;
  bool hidden = false;  ///< alive, its start unknown
};
/// Looks a PID up; none only when no process has it.
using ProcessProbe = std::function<std::optional<ProcessSeen>(long pid)>;

/// The process space of this PC; a field the system does not tell stays empty.
ProcessSpace this_space();
/// /proc/PID/stat's word on `pid`; where it cannot be read, kill(pid, 0)'s:
/// hidden when a process has the PID (EPERM included), none when none has.
std::optional<ProcessSeen> probe_proc(long pid);
/// The identity of the calling process, in the column's form; empty when
/// the system does not tell enough to recognise the process later.
std::string this_process();

/// Where the run of a held row stands.
struct Standing {
  enum class Kind {
    Running,  ///< its process runs on this PC, or a process that may be it
    Ended,    ///< its process has ended, or this PC has booted since
    Unseen,   ///< on another PC, or unrecorded: younger than kUnseenRunBound
    Old,      ///< on another PC, or unrecorded, and older than the bound
  };
  Kind kind = Kind::Unseen;
  long pid = 0;  ///< for Running, the process
  /// What the judgement was made on, for the lines that say it: "process
  /// 4711 on this PC, started when its row says".
  std::string basis{};

  /// Whether the run may still write or record its adapter.
  bool may_be_running() const { return kind == Kind::Running || kind == Kind::Unseen; }
};

/// Judges the runs of held rows from one station of this PC.
class RunWatch {
 public:
  RunWatch(std::string station, ProcessSpace here, ProcessProbe probe)
      : station_(std::move(station)), here_(std::move(here)), probe_(std::move(probe)) {}

  /// Where the run of `row` stands at `now`, both on the clock of the
  /// ledger's rows. Its process is looked up when it ran in this boot and
  /// PID namespace: gone, exited, or (in the same time namespace) another
  /// process by its start, it has ended; alive and not told apart (hidden by
  /// /proc, or its start counted in another time namespace), it may be the
  /// run. A run of this station on this machine whose row was stamped before
  /// this boot began has ended (a row stamped after it is a PC cloned from
  /// this one). Any other run counts as running for kUnseenRunBound after
  /// the time its row reached its state.
  Standing standing(const Record& row, std::chrono::system_clock::time_point now) const;

 private:
  std::string station_;
  ProcessSpace here_;
  ProcessProbe probe_;
};

/// "its run is still running (process 4711 on this PC, started when its row
/// says)" and the like, for the lines that say why an address stays held or
/// was freed: the judgement and what it was made on.
std::string standing_text(const Standing& standing);

}  // namespace nvburn::ledger
