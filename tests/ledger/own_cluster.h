// own_cluster.h: a throwaway PostgreSQL cluster that one test alone starts, halts, resumes and removes.
#pragma once

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace nvburn::ledger::testing {

/// A cluster that this test alone stops and starts.
class OwnCluster {
 public:
  OwnCluster() { up_ = script("start") == 0; }
  ~OwnCluster() { script("stop"); }
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  bool up() const { return up_; }
  /// Runs scripts/pg_cluster.sh ACTION on this cluster: halt, resume, stop; its status.
  int script(const std::string& action) {
    const std::string command = "bash '" NVBURN_SOURCE_DIR "/scripts/pg_cluster.sh' " + action + " '" + state() +
                                "'" + (action == "start" ? " --no-fsync" : "") + " >/dev/null";
    return std::system(command.c_str());
  }
  /// The cluster's libpq URI, as NVBURN_LEDGER takes it.
  std::string uri() const {
    std::string text = nvburn::testing::TempDir::read_path(state() + "/uri");
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
  }

 private:
  std::string state() const { return dir_.file("state"); }
  nvburn::testing::TempDir dir_{"nvburn-pg-own"};
  bool up_ = false;
};

}  // namespace nvburn::ledger::testing
