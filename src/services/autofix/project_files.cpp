/*
 * Decides whether a path may be written as a project file: the path is first placed below the
 * project folder by its text alone, then each component is looked up on disk, starting from the
 * canonical root.
 */
#include "services/autofix/project_files.h"

#include <system_error>

namespace anvilo {

namespace fs = std::filesystem;

bool pathWithin(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator of the root leaves an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    // A path shorter than the root ends here: "/a" is not within "/a/b". The end test must precede
    // the dereference.
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::optional<fs::path> writableProjectFile(const fs::path& projectRoot, const fs::path& path,
                                            std::string* reason) {
  auto refuse = [&](std::string why) -> std::optional<fs::path> {
    if (reason != nullptr) *reason = std::move(why);
    return std::nullopt;
  };
  std::error_code error;
  const fs::path lexicalRoot = fs::absolute(projectRoot, error).lexically_normal();
  const fs::path realRoot = fs::canonical(projectRoot, error);
  if (error) return refuse("Projektordner nicht gefunden: " + projectRoot.string());
  const fs::path target = (path.is_absolute() ? path : lexicalRoot / path).lexically_normal();

  fs::path relative;
  // The root may be spelled as given or canonically. With "/tmp/p" resolving to "/private/tmp/p",
  // both "/tmp/p/x" and "/private/tmp/p/x" give "x".
  if (pathWithin(lexicalRoot, target)) {
    relative = target.lexically_relative(lexicalRoot);
  } else if (pathWithin(realRoot, target)) {
    relative = target.lexically_relative(realRoot);
  } else {
    return refuse(path.string() + " liegt außerhalb des Projekts.");
  }
  if (relative.empty() || relative == ".") return refuse(path.string() + " ist keine Datei.");

  // Walking down with symlink_status, which does not follow links, finds a link at any level;
  // resolving the whole path at once would hide it.
  fs::path current = realRoot;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (*part == "..") return refuse(path.string() + " liegt außerhalb des Projekts.");
    current /= *part;
    fs::file_status status = fs::symlink_status(current, error);
    if (error || !fs::exists(status)) return refuse(path.string() + " existiert nicht.");
    if (fs::is_symlink(status)) return refuse(path.string() + " führt über einen Link.");
    bool last = std::next(part) == relative.end();
    // For "lib/main.dart", "lib" must be a directory and "main.dart" a regular file.
    if (last ? !fs::is_regular_file(status) : !fs::is_directory(status)) {
      return refuse(path.string() + " ist keine Datei.");
    }
  }
  return current;
}

}  // namespace anvilo
