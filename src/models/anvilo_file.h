#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// One entry of a folder listing for the file and folder pickers.
struct AnviloFileEntry {
  std::string name;        // file name
  std::string path;        // full path
  bool directory = false;  // a folder, or a link to a folder

  // Lenient, for the window side that receives listings; a blank text reads as
  // the empty text.
  static AnviloFileEntry fromJson(const Json& json);
  // "name", "path", "directory", always all three.
  Json toJson() const;

  bool operator==(const AnviloFileEntry&) const = default;
};

// One folder listing; the file routes decide the order of the entries.
struct AnviloDirectory {
  std::string path;                   // the listed folder
  std::optional<std::string> parent;  // nothing at the root of the file system
  std::vector<AnviloFileEntry> entries;

  // Lenient, for the window side; non-object entries are skipped.
  static AnviloDirectory fromJson(const Json& json);
  // "path", "parent" (null at the root), "entries" in list order; always all
  // three.
  Json toJson() const;

  bool operator==(const AnviloDirectory&) const = default;
};

}  // namespace anvilo
