#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace anvilo {

inline constexpr std::string_view kBundleIdentifier = "com.qv.anvilo";

// The application support folder and every path derived from it. Each execution
// context makes one at start-up (defaultPaths()) and hands it to whoever needs
// it; tests make one on a temporary folder.
class AppPaths {
 public:
  explicit AppPaths(std::filesystem::path supportDir) : supportDir_(std::move(supportDir)) {}

  // "<home>/Library/Application Support/com.qv.anvilo", the home folder taken
  // from "HOME", else "USERPROFILE", else the temporary folder.
  static AppPaths defaultPaths();

  const std::filesystem::path& supportDir() const { return supportDir_; }
  std::filesystem::path configFile() const { return supportDir_ / "config.json"; }
  std::filesystem::path runsFile() const { return supportDir_ / "runs.json"; }
  std::filesystem::path settingsFile() const { return supportDir_ / "settings.json"; }
  std::filesystem::path uploadsFile() const { return supportDir_ / "uploads.json"; }
  std::filesystem::path logsDir() const { return supportDir_ / "logs"; }
  std::filesystem::path tmpDir() const { return supportDir_ / "tmp"; }
  std::filesystem::path runTmpDir(std::string_view runId) const { return tmpDir() / runId; }
  std::filesystem::path logFileFor(std::string_view runId) const {
    return logsDir() / (std::string(runId) + ".log");
  }

  // Creates the support, logs and tmp folders with missing parents; throws
  // std::filesystem::filesystem_error when the file system refuses. The three
  // are owner-only (0700): new ones from the start, existing ones lose what
  // group and others may (the documents hold environment values, secrets
  // among them). Missing parents get the usual mode.
  void ensureDirectories() const;

  // Makes the documents (config, settings, runs, uploads) and the run logs
  // owner-only (0600) where they still let group or others read them, as
  // files written before they were created that way do. Links and missing
  // files are left alone; a file that refuses is reported on standard error
  // and left as it is. Meant for the start, before anything reads them.
  void tightenFileModes() const;

  bool operator==(const AppPaths&) const = default;

 private:
  std::filesystem::path supportDir_;
};

// The path itself, else the path with "_2", "_3" … appended: the first for
// which nothing exists yet. Creates nothing.
std::filesystem::path uniqueDirectory(const std::filesystem::path& path);

}  // namespace anvilo
