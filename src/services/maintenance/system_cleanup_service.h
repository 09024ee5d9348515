#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.h"
#include "models/enums.h"
#include "models/system_cleanup.h"

namespace anvilo {

// What the system clean-up is bound to. Tests give their own home folder,
// environment and fake xcrun; the backend takes its process's.
struct SystemCleanupOptions {
  ShellMode shellMode = ShellMode::loginShell;
  // The home folder ("~"); empty: none, so nothing below it is looked at or
  // deleted.
  std::string home;
  // Read for ANDROID_HOME, ANDROID_SDK_ROOT and FVM_CACHE_PATH.
  StringMap environment;
  // The simulator tool, run through the shell; its name stays in the items'
  // commands.
  std::string xcrunProgram = "xcrun";
  // Where the trees are walked and deleted; never the event loop.
  boost::asio::any_io_executor blockingExecutor;
  // Each shell command is killed (SIGKILL, exit -1) after this.
  std::chrono::milliseconds commandTimeLimit{std::chrono::seconds(60)};
};

// Finds, measures and deletes what the tools leave outside the project
// folders: Xcode's intermediate builds, device symbols and archives, simulator
// runtimes, parts of the Android SDK, emulators, Gradle distributions and
// caches, fvm's Flutter versions and the pub cache. Keeps no results; a value
// that may be copied into a coroutine or onto the pool. The coroutines run on
// the caller's executor (the event loop) and send every file-system walk,
// listing and deletion to the blocking executor.
class SystemCleanupService {
 public:
  static constexpr std::string_view kXcrunProgram = "xcrun";
  // At most this many items are measured at the same time.
  static constexpr size_t kParallelMeasurements = 4;

  explicit SystemCleanupService(SystemCleanupOptions options);
  // Bound to "HOME" (empty when unset) and this process's environment.
  SystemCleanupService(ShellMode mode, boost::asio::any_io_executor blockingExecutor,
                       std::string xcrunProgram = std::string(kXcrunProgram));

  const SystemCleanupOptions& options() const { return options_; }

  // The Xcode, simulator, Android, Gradle and Flutter items, measured; items
  // of size 0 without a command are left out. Fails only on an unexpected
  // error of the file system (a folder's existence cannot be tested).
  boost::asio::awaitable<std::vector<SystemCleanItem>> scan(UsedVersions used) const;

  // What the project folders use (Gradle wrapper, NDK and compile level of
  // the app build file, fvm's Flutter version). Reads files: blocking.
  static UsedVersions usedVersionsIn(const std::vector<std::string>& projectFolders);

  // The total size of the paths as `du -sk` counts it: allocated blocks,
  // each path rounded up to whole KiB, hard links and repeated folders once,
  // links never followed below a path. Paths that do not exist (links
  // followed) count 0. Walks on the blocking executor.
  boost::asio::awaitable<int64_t> measure(std::vector<std::string> paths) const;
  // The same walk in the calling thread.
  static int64_t measureNow(const std::vector<std::string>& paths);

  // Runs of digits compared as numbers from the first, missing ones as 0;
  // equal numbers fall back to the plain text order.
  static int compareVersions(std::string_view a, std::string_view b);
  // The first word of the form "1.2…" of the name, else the name when it is
  // digits only, else none.
  static std::optional<std::string> versionIn(std::string_view name);
  // The outputs of `simctl runtime list -j` and `simctl list devices … -j`;
  // anything else gives no entries.
  static std::vector<SimRuntime> parseSimRuntimes(std::string_view json);
  static std::vector<SimDevice> parseSimDevices(std::string_view json);

  // ANDROID_HOME, ANDROID_SDK_ROOT, ~/Library/Android/sdk, then the shell's
  // answer, the first that names an existing folder; none otherwise.
  boost::asio::awaitable<std::optional<std::string>> androidSdk() const;
  // "$FVM_CACHE_PATH/versions" when set, then ~/fvm/versions, ~/.fvm/versions.
  std::vector<std::string> fvmVersionDirs() const;
  // The level of "android-<n>…", else none.
  static std::optional<int> apiLevelIn(std::string_view name);
  // "key=value" lines, trimmed; the last of a key wins.
  static std::map<std::string, std::string> parseIni(std::string_view text);

  // The collectors, each in its order. Listings and reads: blocking. The
  // simulator outputs are those of the two simctl listings (empty: failed).
  std::vector<SystemCleanItem> xcodeItems(std::string_view unavailableDevicesJson,
                                          std::string_view runtimesJson) const;
  std::vector<SystemCleanItem> androidItems(const UsedVersions& used,
                                            const std::optional<std::string>& sdk) const;
  std::vector<SystemCleanItem> gradleItems(const UsedVersions& used) const;
  std::vector<SystemCleanItem> flutterItems(const UsedVersions& used) const;
  std::vector<AvdInfo> avds() const;

  // Where deletion may reach, canonical: ~/Library/Developer,
  // ~/Library/Caches, ~/.gradle, ~/.android/avd, ~/.pub-cache, the fvm
  // version folders and the Android SDK. A root that is "/", the home folder
  // or a folder above it is left out, wherever it came from (environment,
  // login shell, a link): it would open the whole home folder.
  boost::asio::awaitable<std::vector<std::string>> allowedRoots() const;
  // Deletes the items in order: an item with a command by running it, any
  // other by its paths, each of which must lie strictly inside a root after
  // its parent folders are resolved; a link is removed as a link. Every
  // failure is one German line of the answer; the rest goes on.
  boost::asio::awaitable<std::vector<std::string>> deleteItems(
      std::vector<SystemCleanItem> items) const;
  // Removes one item's paths against the canonical roots, in this thread.
  static std::vector<std::string> deletePathsNow(const SystemCleanItem& item,
                                                 const std::vector<std::string>& roots);

  // `path` (absolute) with its parent folders resolved lies strictly inside
  // one of the canonical roots.
  static bool isStrictlyInside(const std::filesystem::path& path,
                               const std::vector<std::string>& roots);

 private:
  // The command's output, or none when it fails, exits non-zero or runs
  // into the time limit.
  boost::asio::awaitable<std::optional<std::string>> runCommand(std::string command) const;
  std::string homePath(std::string_view relative) const;
  const std::string* env(std::string_view name) const;

  SystemCleanupOptions options_;
};

}  // namespace anvilo
