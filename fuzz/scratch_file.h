// scratch_file.h: where a fuzz target keeps the file it hands to the code under test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// A file of this process's own in $TMPDIR (run.sh points it at a RAM disk, so
// that the flushes and syncs of the code under test cost nothing), or /tmp.
inline std::string scratch_file(const std::string& stem, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-" +
         std::to_string(::getpid()) + suffix;
}
