// json_file.h: reading a JSON file, and replacing one so that it is never left half written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/expected.h"
#include "util/folder.h"

namespace nvburn::sim {

/// The largest bench file read: far above any PC's description, far below
/// what a device that never ends would feed.
inline constexpr std::size_t kMaxBenchBytes = 16u << 20;

/// The deepest nesting of arrays and objects a bench file may hold: far
/// beyond any bench's notes, far below what would exhaust the stack of the
/// code that copies or walks a document.
inline constexpr int kMaxBenchDepth = 64;

/// A JSON file read: its document, and the file it was read from.
struct JsonFile {
  nlohmann::ordered_json doc;
  FileIdentity identity;
};

/// Reads and parses the file `name` of `folder`, which must be a regular file
/// of at most `kMaxBenchBytes`, nested at most `kMaxBenchDepth` deep, and not
/// a symbolic link. The failure says why, in one line.
Expected<JsonFile> read_json_file(const Folder& folder, const std::string& name);

/// Parses `text` as a bench document, nested at most `kMaxBenchDepth` deep;
/// a number beyond what a double holds is a fault too. The failure says why,
/// in one line.
Expected<nlohmann::ordered_json> parse_json_text(const std::string& text);

/// Writes the document to a new file of `folder`, then renames it over
/// `name`, keeping its mode and owner, when the name still stands for the
/// file `identity` that was read. The failure says why, in one line; the
/// file is then as it was.
Expected<Done> replace_json_file(const Folder& folder, const std::string& name, const FileIdentity& identity,
                                 const nlohmann::ordered_json& doc);

}  // namespace nvburn::sim
