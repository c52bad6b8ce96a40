// bench.cpp: opening a bench file with its journal, and saving the run's state into it.
#include "platform/sim/bench.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/console.h"
#include "platform/sim/bench_file.h"
#include "platform/sim/bench_journal.h"
#include "platform/sim/bench_pc.h"
#include "platform/sim/json_file.h"

namespace nvburn::sim {

namespace {

/// The folder and the name of the bench file that `path` names.
struct Place {
  std::string folder, name;
};

// The one link the operator may have given is followed now, and only when
// it is trusted: another user's link to a file not theirs would have the
// tool rewrite that file.
Expected<Place> place_of(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return Place{directory_part(path), name_part(path)};
  if (!trusted_link(AT_FDCWD, path))
    return Failure{"it is a symbolic link that another user made to a file that is not theirs, so it is not followed"};
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    return Failure{std::string("cannot follow the link: ") + std::strerror(errno)};
  return Place{directory_part(resolved), name_part(resolved)};
}

/// The bench that the document of `file` describes, with its journal `journal` folded in.
Expected<BenchSetup> setup_of(const JsonFile& file, BenchJournal& journal, const Folder& folder, const Place& place,
                              BenchUse use) {
  Expected<BenchSetup> setup = parse_bench(file.doc);
  if (!setup) return setup;
  const Expected<std::string> journaled =
      journal.open(folder, place.name + ".journal", use == BenchUse::Run ? JournalUse::Append : JournalUse::Read);
  if (!journaled) return journaled.error();
  if (const Expected<Done> folded = fold_journal(*journaled, journal.path(), *setup); !folded) return folded.error();
  return setup;
}

}  // namespace

Bench::Bench(nlohmann::ordered_json doc, SimPlatform pc, std::string path)
    : doc_(std::move(doc)), pc_(std::move(pc)), path_(std::move(path)) {}

Bench::~Bench() = default;

Expected<std::unique_ptr<Bench>> Bench::from_json(nlohmann::ordered_json doc) {
  const Expected<BenchSetup> setup = parse_bench(doc);
  if (!setup) return setup.error();
  return std::unique_ptr<Bench>(new Bench(std::move(doc), make_platform(*setup), ""));
}

Platform& Bench::platform() {
  if (front_) return *front_;
  return pc_;
}

nlohmann::ordered_json Bench::to_json() const { return write_back(doc_, pc_); }

// The journal goes only once the bench file holds what it says.
bool Bench::save(Console& con) {
  if (path_.empty() || !folder_) return true;
  if (front_ && !front_->reached()) return true;
  front_->settle();
  const Expected<Done> replaced = replace_json_file(*folder_, name_, identity_, to_json());
  if (replaced) {
    journal_->remove();
    if (journal_->failed())
      con.hint("bench file " + path_ + ": its journal " + journal_->path() + " could not be written (" +
               journal_->failure() + "); a killed run would have lost it");
    return true;
  }
  con.hint("bench file " + path_ + ": " + replaced.error().why + "; the bench is not written back" +
           (journal_->failed() ? "" : ", and its journal keeps what the parts hold"));
  return false;
}

Expected<std::unique_ptr<Bench>> Bench::open_file(const std::string& path, BenchUse use) {
  const Expected<Place> place = place_of(path);
  if (!place) return place.error();
  Expected<Folder> opened = Folder::open(place->folder);
  if (!opened) return opened.error();
  auto folder = std::make_unique<Folder>(std::move(*opened));  // the journal keeps its address
  Expected<JsonFile> file = read_json_file(*folder, place->name);
  if (!file) return file.error();
  auto journal = std::make_unique<BenchJournal>();
  Expected<BenchSetup> setup = setup_of(*file, *journal, *folder, *place, use);
  if (!setup) return setup.error();
  std::unique_ptr<Bench> bench(new Bench(std::move(file->doc), make_platform(*setup), path));
  bench->folder_ = std::move(folder);
  bench->name_ = place->name;
  bench->identity_ = file->identity;
  bench->journal_ = std::move(journal);
  // A listing only looks: it sends none of the signals meant for a run.
  if (use == BenchUse::Look) setup->signals.clear();
  bench->front_ = std::make_unique<BenchPc>(bench->pc_, *bench->journal_, std::move(setup->signals));
  return bench;
}

// A key the bench does not know is kept for the notes it may carry, but a
// misspelt one ("word" for "words") would leave a default in force unseen.
std::unique_ptr<Bench> open_bench(const std::string& path, Console& con, BenchUse use) {
  Expected<std::unique_ptr<Bench>> opened = Bench::open_file(path, use);
  if (!opened) {
    con.hint("bench file " + path + ": " + opened.error().why);
    return nullptr;
  }
  std::unique_ptr<Bench> bench = std::move(*opened);
  for (const UnknownKey& key : unknown_keys(bench->to_json()))
    con.hint("bench file " + path + ": " + key.path + " is no key the bench knows, so it has no effect; it is kept " +
             "as it is (the keys there: " + key.known + ")");
  return bench;
}

}  // namespace nvburn::sim
