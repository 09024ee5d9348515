#include "core/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/home_io.h"
#include "core/spawn.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

AppPaths AppPaths::defaultPaths() {
  return AppPaths(fs::path(defaultHomeDirectory()) / "Library" / "Application Support" /
                  kBundleIdentifier);
}

namespace {

// Created with mode 0700 rather than narrowed afterwards, so that nobody else
// can ever enter it; an existing one keeps only its owner's bits.
void ensureOwnerOnlyFolder(const fs::path& folder) {
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throwErrno("cannot create folder", folder);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) throwErrno("cannot read folder", folder);
  if (!S_ISDIR(info.st_mode)) {
    throw fs::filesystem_error("not a folder", folder,
                               std::make_error_code(std::errc::not_a_directory));
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) {
    throwErrno("cannot change the mode of", folder);
  }
}

// A regular file (not a link) that group or others may use becomes 0600.
void tightenFile(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & 077) == 0) return;
  if (::chmod(file.c_str(), info.st_mode & 0600) != 0) {
    logUnexpected("Dateirechte", file.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

void AppPaths::ensureDirectories() const {
  ensureOwnerOnlyFolder(supportDir_);
  ensureOwnerOnlyFolder(logsDir());
  ensureOwnerOnlyFolder(tmpDir());
}

void AppPaths::tightenFileModes() const {
  for (const fs::path& file : {configFile(), settingsFile(), runsFile(), uploadsFile()}) {
    tightenFile(file);
  }
  std::error_code error;
  for (fs::directory_iterator it(logsDir(), error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".log") tightenFile(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    logUnexpected("Dateirechte", logsDir().string() + ": " + error.message());
  }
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
