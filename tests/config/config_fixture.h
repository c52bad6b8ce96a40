// config_fixture.h: small configuration files in a temporary directory, opened with a reader and a captured console.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "config/reader.h"
#include "config/text_stream.h"
#include "support/capture_console.h"
#include "support/temp_dir.h"

namespace nvburn::config::testing {

using nvburn::testing::TempDir;

/// Replaces every "\n" of `text` with "\r\n", as a DOS editor saves it.
inline std::string dos(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

/// One configuration file, open for update, with a reader at its start.
struct OpenConfig {
  explicit OpenConfig(std::string_view bytes) : path(dir.write("test.cfg", bytes)) {
    Expected<TextStream> opened = TextStream::open(path, OpenMode::Update);
    if (!opened) throw std::runtime_error("cannot open fixture");
    stream.emplace(std::move(*opened));
    reader.emplace(*stream, console, "test.cfg");
  }

  TempDir dir;
  std::string path;
  nvburn::testing::CaptureConsole console;
  std::optional<TextStream> stream;
  std::optional<ConfigReader> reader;
};

/// The warning of `reject_line` for line `n`.
inline std::string warning(int n) {
  return "\a\nUnrecognized command format at line " + std::to_string(n) + " !!!\n  The line has been ignored!";
}

}  // namespace nvburn::config::testing
