// json_file.h: reading a JSON file, and replacing one so that it is never left half written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/folder.h"

namespace nvburn::sim {

/// The largest bench file read: far above any PC's description, far below
/// what a device that never ends would feed.
inline constexpr std::size_t kMaxBenchBytes = 16u << 20;

/// The deepest nesting of arrays and objects a bench file may hold: far
/// beyond any bench's notes, far below what would exhaust the stack of the
/// code that copies or walks a document.
inline constexpr int kMaxBenchDepth = 64;

/// Reads and parses the file `name` of `folder`, which must be a regular file
/// of at most `kMaxBenchBytes`, nested at most `kMaxBenchDepth` deep, and not
/// a symbolic link; `identity` is then the file read. On failure `error`
/// says why, in one line.
bool read_json_file(const Folder& folder, const std::string& name, nlohmann::ordered_json& doc,
                    FileIdentity& identity, std::string& error);

/// Parses `text` as a bench document, nested at most `kMaxBenchDepth` deep;
/// a number beyond what a double holds is a fault too. On failure `error`
/// says why, in one line.
bool parse_json_text(const std::string& text, nlohmann::ordered_json& doc, std::string& error);

/// Writes the document to a new file of `folder`, then renames it over
/// `name`, keeping its mode and owner, when the name still stands for the
/// file `identity` that was read. On failure `error` says why, in one line,
/// and the file is as it was.
bool replace_json_file(const Folder& folder, const std::string& name, const FileIdentity& identity,
                       const nlohmann::ordered_json& doc, std::string& error);

}  // namespace nvburn::sim
