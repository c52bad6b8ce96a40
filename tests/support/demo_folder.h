// demo_folder.h: the demo's configuration files and its bench in a folder of a test's own.
#pragma once

#include <filesystem>

#include "support/temp_dir.h"

namespace nvburn::testing {

/// Copies the demo's configuration files into `dir`, and its PC as pc.json:
/// four adapters, found as 5170B (E800), 5176 (E400), 5170C+ (D000) and
/// 5170B (C800).
inline void copy_demo(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(NVBURN_SOURCE_DIR "/demo"))
    if (entry.path().extension() == ".cfg") std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
  std::filesystem::copy_file(NVBURN_SOURCE_DIR "/bench/demo.json", dir.path() / "pc.json");
}

}  // namespace nvburn::testing
