// json_file.h: reading a JSON file, and replacing one so that it is never left half written.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nvburn::sim {

/// Reads and parses the file. On failure `error` says why, in one line.
bool read_json_file(const std::string& path, nlohmann::ordered_json& doc, std::string& error);

/// Writes the document to a new file beside `path`, then renames it over
/// `path`. On failure `error` says why, in one line, and `path` is as it was.
bool replace_json_file(const std::string& path, const nlohmann::ordered_json& doc, std::string& error);

}  // namespace nvburn::sim
