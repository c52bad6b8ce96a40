// fuzz_support.h: what the fuzz targets share: the finding, and the scratch file each input goes through.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

/// A property that does not hold is a finding: abort, so libFuzzer keeps the input.
inline void require(bool holds) {
  if (!holds) std::abort();
}

/// A file of this process's own in $TMPDIR (run.sh points it at a RAM disk, so
/// that the flushes and syncs of the code under test cost nothing), or /tmp.
inline std::string scratch_file(const std::string& stem, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-" +
         std::to_string(::getpid()) + suffix;
}

inline std::string read_file(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  require(file != nullptr);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes += static_cast<char>(c);
  std::fclose(file);
  return bytes;
}

inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr);
  require(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
}

}  // namespace fuzz
