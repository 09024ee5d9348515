#include "core/paths.h"

#include "core/home_io.h"

namespace anvilo {

namespace fs = std::filesystem;

AppPaths AppPaths::defaultPaths() {
  return AppPaths(fs::path(defaultHomeDirectory()) / "Library" / "Application Support" /
                  kBundleIdentifier);
}

void AppPaths::ensureDirectories() const {
  fs::create_directories(supportDir_);
  fs::create_directories(logsDir());
  fs::create_directories(tmpDir());
}

fs::path uniqueDirectory(const fs::path& path) {
  // Anything in the way counts, a file too: the caller wants to create a folder there.
  auto taken = [](const fs::path& candidate) { return fs::exists(fs::symlink_status(candidate)); };
  if (!taken(path)) return path;
  fs::path base = path.has_filename() ? path : path.parent_path();
  for (int n = 2;; ++n) {
    fs::path candidate = base;
    candidate += "_" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace anvilo
