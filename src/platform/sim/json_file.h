// json_file.h: reading a JSON file, and replacing one so that it is never left half written.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace nvburn::sim {

/// The largest bench file read: far above any PC's description, far below
/// what a device that never ends would feed.
inline constexpr std::size_t kMaxBenchBytes = 16u << 20;

/// Reads and parses the file, which must be a regular file of at most
/// `kMaxBenchBytes`. On failure `error` says why, in one line.
bool read_json_file(const std::string& path, nlohmann::ordered_json& doc, std::string& error);

/// Writes the document to a new file beside `path` (beside its target when
/// `path` is a symbolic link, which stays), then renames it over the old
/// file, keeping its mode and owner. On failure `error` says why, in one
/// line, and the file is as it was.
bool replace_json_file(const std::string& path, const nlohmann::ordered_json& doc, std::string& error);

}  // namespace nvburn::sim
