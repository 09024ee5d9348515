#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// The git state of one folder. The default value stands for a folder that is
// no repository (or does not exist).
struct GitContext {
  // "HEAD" when no branch is checked out.
  std::optional<std::string> branch;
  // Abbreviated hash.
  std::optional<std::string> commit;
  bool dirty = false;
  int64_t changedFiles = 0;
  bool isRepository = false;

  // Older writers left "isRepository" out, so a missing key reads as a repository.
  static GitContext fromJson(const Json& json);
  Json toJson() const;
  // One line such as "main @ ab12cd3 ⚠ 3 geänderte Dateien", or "kein Git-Repository".
  std::string label() const;

  bool operator==(const GitContext&) const = default;
};

// One entry of the working-tree status.
struct GitChange {
  // The two status columns of git's porcelain format, as " M", "??", "R ".
  std::string status = "  ";
  // Relative to the repository root; for a rename the new path.
  std::string path;

  static GitChange fromJson(const Json& json);
  Json toJson() const;
  // Short German word for the commit dialog: "neu", "gelöscht", "geändert" …
  std::string label() const;

  // The entries of `git status --porcelain` output, in line order. Quoted paths
  // are unescaped, so the result names the real files.
  static std::vector<GitChange> parsePorcelain(std::string_view text);

  bool operator==(const GitChange&) const = default;
};

// The current branch compared with its upstream; the default is a branch
// without upstream.
struct GitSyncStatus {
  // As "origin/main".
  std::optional<std::string> upstream;
  int64_t ahead = 0;
  int64_t behind = 0;

  static GitSyncStatus fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const GitSyncStatus&) const = default;
};

// Outcome of a pull, push or commit.
struct GitSyncResult {
  bool ok = false;
  // German one-line result for the user.
  std::string message;
  // Git's own output (standard output and error), or empty.
  std::string output;

  static GitSyncResult fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const GitSyncResult&) const = default;
};

// Outcome of a branch checkout; only the backend writes it.
struct CheckoutResult {
  bool ok = false;
  std::string message;

  Json toJson() const;

  bool operator==(const CheckoutResult&) const = default;
};

}  // namespace anvilo
