// bench.cpp: opening a bench file with its journal, and saving the run's state into it.
#include "platform/sim/bench.h"

#include "base/console.h"
#include "platform/sim/bench_file.h"
#include "platform/sim/bench_journal.h"
#include "platform/sim/bench_pc.h"
#include "platform/sim/json_file.h"

namespace nvburn::sim {

Bench::Bench(nlohmann::ordered_json doc, SimPlatform pc, std::string path)
    : doc_(std::move(doc)), pc_(std::move(pc)), path_(std::move(path)) {}

Bench::~Bench() = default;

std::unique_ptr<Bench> Bench::from_json(nlohmann::ordered_json doc, std::string& error) {
  const std::optional<BenchSetup> setup = parse_bench(doc, error);
  if (!setup) return nullptr;
  return std::unique_ptr<Bench>(new Bench(std::move(doc), make_platform(*setup), ""));
}

Platform& Bench::platform() {
  if (front_) return *front_;
  return pc_;
}

nlohmann::ordered_json Bench::to_json() const { return write_back(doc_, pc_); }

// The journal goes only once the bench file holds what it says.
bool Bench::save(Console& con) {
  if (path_.empty()) return true;
  if (front_) front_->settle();
  std::string error;
  if (replace_json_file(path_, to_json(), error)) {
    if (journal_) journal_->remove();
    if (journal_ && journal_->failed())
      con.hint("bench file " + path_ + ": its journal " + journal_->path() + " could not be written (" +
               journal_->failure() + "); a killed run would have lost it");
    return true;
  }
  con.hint("bench file " + path_ + ": " + error);
  return false;
}

std::unique_ptr<Bench> Bench::open_file(const std::string& path, std::string& error) {
  nlohmann::ordered_json doc;
  if (!read_json_file(path, doc, error)) return nullptr;
  std::optional<BenchSetup> setup = parse_bench(doc, error);
  const std::string journal = journal_path(path);
  if (!setup || !fold_journal(journal, *setup, error)) return nullptr;
  std::unique_ptr<Bench> bench(new Bench(std::move(doc), make_platform(*setup), path));
  bench->journal_ = std::make_unique<BenchJournal>();
  bench->journal_->open(journal);
  bench->front_ = std::make_unique<BenchPc>(bench->pc_, *bench->journal_, std::move(setup->signals));
  return bench;
}

// A key the bench does not know is kept for the notes it may carry, but a
// misspelt one ("word" for "words") would leave a default in force unseen.
std::unique_ptr<Bench> open_bench(const std::string& path, Console& con) {
  std::string error;
  std::unique_ptr<Bench> bench = Bench::open_file(path, error);
  if (!bench) {
    con.hint("bench file " + path + ": " + error);
    return bench;
  }
  for (const UnknownKey& key : unknown_keys(bench->to_json()))
    con.hint("bench file " + path + ": " + key.path + " is no key the bench knows, so it has no effect; it is kept " +
             "as it is (the keys there: " + key.known + ")");
  return bench;
}

}  // namespace nvburn::sim
