// report_file.h: the file the report's page goes to, replaced whole each time, and never a file of anything else.
#pragma once

#include <optional>
#include <string>

#include "util/folder.h"

namespace nvburn::nvledger {

/// A page's file, named by the command line: its folder is opened once, and
/// every page is written aside in it and renamed over the name, so that a
/// reader never sees half a page. A file at the name that is no page of the
/// report (one without `kPageMark` near its start), a link or anything
/// else but a regular file is never replaced: a mistyped name costs no file.
class PageFile {
 public:
  /// The file `path` names; none, with `error` saying why, when its folder
  /// cannot be opened or the path names no file in it.
  static std::optional<PageFile> open(const std::string& path, std::string& error);

  /// Puts `page` in the file's place; false, with `error`, when what stands
  /// at the name is not a page of the report, or it cannot be written
  /// (the file is then as it was).
  bool write(const std::string& page, std::string& error) const;

  /// The path as the command line gave it.
  const std::string& path() const { return path_; }

 private:
  PageFile(Folder folder, std::string name, std::string path)
      : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}

  Folder folder_;
  std::string name_, path_;
};

}  // namespace nvburn::nvledger
