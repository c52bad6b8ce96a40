// bench.cpp: opening a bench file and saving the run's state into it.
#include "platform/sim/bench.h"

#include "base/console.h"
#include "platform/sim/bench_file.h"
#include "platform/sim/json_file.h"

namespace nvburn::sim {

std::unique_ptr<Bench> Bench::build(nlohmann::ordered_json doc, std::string path, std::string& error) {
  const std::optional<BenchSetup> setup = parse_bench(doc, error);
  if (!setup) return nullptr;
  return std::unique_ptr<Bench>(new Bench(std::move(doc), make_platform(*setup), std::move(path)));
}

std::unique_ptr<Bench> Bench::from_json(nlohmann::ordered_json doc, std::string& error) {
  return build(std::move(doc), "", error);
}

nlohmann::ordered_json Bench::to_json() const { return write_back(doc_, pc_); }

bool Bench::save(Console& con) {
  if (path_.empty()) return true;
  std::string error;
  if (replace_json_file(path_, to_json(), error)) return true;
  con.hint("bench file " + path_ + ": " + error);
  return false;
}

std::unique_ptr<Bench> open_bench(const std::string& path, Console& con) {
  nlohmann::ordered_json doc;
  std::string error;
  std::unique_ptr<Bench> bench;
  if (read_json_file(path, doc, error)) bench = Bench::build(std::move(doc), path, error);
  if (!bench) con.hint("bench file " + path + ": " + error);
  return bench;
}

}  // namespace nvburn::sim
