/*
 * Finds developer caches, old SDK parts, simulators and emulators on the machine, measures them,
 * and deletes the ones handed back. A scan first asks simctl and looks up the Android SDK, then
 * builds the candidate items on the blocking pool, guided by the versions the projects use, and
 * finally measures them a few at a time. Deletion takes such items: one with a command is cleaned
 * by running it, any other by removing its paths, each tested against a freshly computed list of
 * allowed roots. The service itself keeps only its options, so jobs can work on copies of it.
 */
#include "services/maintenance/system_cleanup_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/file_io.h"
#include "core/json_utils.h"
#include "core/on_pool.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/spawn.h"
#include "core/strings.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- listings

// The direct subfolders (links to folders not counted), sorted by path; none
// when the folder is missing or cannot be listed.
std::vector<fs::path> subdirs(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return found;
  // An error midway ends the listing and keeps the folders found so far.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code statusError;
    if (it->symlink_status(statusError).type() == fs::file_type::directory) {
      found.push_back(it->path());
    }
  }
  // Directory iteration has no defined order; sorting keeps the item order the same from scan to
  // scan.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return found;
}

// The last component, which is empty for a path ending in a slash.
std::string nameOf(const fs::path& path) { return path.filename().string(); }

// A folder test whose unexpected failure (not a missing path) fails the scan.
bool isFolder(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // The second code comes up when a part on the way is a file, which means just as much that no
  // folder is there.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    throw fs::filesystem_error("Ordner nicht prüfbar", path, error);
  }
  return status.type() == fs::file_type::directory;
}

// Gives nothing when readProjectFile reports a failure or finds the file too large, so callers
// treat both like a missing file. Other exceptions pass through.
std::optional<std::string> readIfThere(const fs::path& file) {
  std::string content;
  try {
    if (readProjectFile(file, content)) return std::nullopt;
  } catch (const FileTooLargeError&) {
    return std::nullopt;
  }
  return content;
}

// Nothing both when the pattern does not match and when it matches without its first group taking
// part.
std::optional<std::string> firstGroup(const Regex& pattern, std::string_view text) {
  std::optional<RegexMatch> match = pattern.find(text);
  if (!match || !match->matched(1)) return std::nullopt;
  return std::string(match->str(1));
}

// The highest of the texts by compareVersions, in one pass.
template <typename Range>
std::optional<std::string> highest(const Range& versions) {
  // Stays empty for an empty range. Callers compare names with this optional, and an empty one
  // equals no name.
  std::optional<std::string> best;
  for (const auto& version : versions) {
    if (!best || SystemCleanupService::compareVersions(version, *best) > 0) best = version;
  }
  return best;
}

// ---------------------------------------------------------------- measuring

struct InodeKey {
  // Inode numbers are unique only within one device, so both parts are needed to recognise a file.
  dev_t device;
  ino_t inode;
  bool operator==(const InodeKey&) const = default;
};

struct InodeHash {
  size_t operator()(const InodeKey& key) const noexcept {
    // Multiplying spreads neighbouring inode numbers before the device is mixed in. Collisions
    // cost only time, as equality compares both fields.
    return std::hash<uint64_t>()(static_cast<uint64_t>(key.inode) * 1000003u ^
                                 static_cast<uint64_t>(key.device));
  }
};

// Adds up allocated 512-byte blocks below one path the way `du -s` does:
// links are counted as themselves, a file with several links once, and,
// when several paths are measured together, every entry once.
class BlockCounter {
 public:
  // With the flag on, a folder reached through two of the measured paths is counted at its first
  // sighting only.
  explicit BlockCounter(bool countEveryEntryOnce) : everyEntryOnce_(countEveryEntryOnce) {}

  // The blocks of the path and everything below it; 0 when lstat fails.
  uint64_t countPath(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // The start path is recorded too, so a later path that equals it or lies below it adds nothing
    // in the mode that tracks every entry.
    if (!firstSighting(info)) return 0;
    uint64_t blocks = static_cast<uint64_t>(info.st_blocks);
    if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW makes the open fail if the folder was replaced by a link after lstat, so the
      // walk does not leave the tree. A folder that cannot be opened still counts with its own
      // blocks.
      const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folder >= 0) blocks += countBelow(folder);
    }
    return blocks;
  }

 private:
  bool firstSighting(const struct stat& info) {
    // Folders usually have a link count above 1 because of their subfolders, so that count says
    // nothing about duplicates and they are left out here. A file with two links is remembered at
    // the first and adds 0 at the second.
    const bool track = everyEntryOnce_ || (!S_ISDIR(info.st_mode) && info.st_nlink > 1);
    if (!track) return true;
    return seen_.insert(InodeKey{info.st_dev, info.st_ino}).second;
  }

  // Takes over the folder's descriptor and closes it.
  uint64_t countBelow(int folder) {
    // On success the listing owns the descriptor and closedir closes it; only after a failure must
    // it be closed by hand.
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
      ::close(folder);
      return 0;
    }
    uint64_t blocks = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const char* name = entry->d_name;
      // Skips "." and "..": following ".." would climb out of the folder being measured, and the
      // recursion would not end.
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat info {};
      // Looked up relative to the open folder, so a rename of a parent during the walk does no
      // harm. An entry that vanished meanwhile is skipped.
      if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!firstSighting(info)) continue;
      blocks += static_cast<uint64_t>(info.st_blocks);
      if (S_ISDIR(info.st_mode)) {
        // Each level keeps its descriptor open while its subfolders are walked, so the number of
        // open descriptors grows with the depth of the tree.
        const int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) blocks += countBelow(child);
      }
    }
    ::closedir(listing);
    return blocks;
  }

  bool everyEntryOnce_;
  // Lives as long as the counter, which is what links the separate countPath calls of one
  // measurement.
  std::unordered_set<InodeKey, InodeHash> seen_;
};

// ---------------------------------------------------------------- texts

std::string joinTexts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) joined += separator;
    joined += texts[i];
  }
  return joined;
}

// Leaves command and size untouched; callers whose item is cleaned by a command or has a known
// size set them afterwards.
SystemCleanItem makeItem(std::string id, SystemCleanGroup group, std::string title,
                         std::string detail, std::vector<std::string> paths, bool recommended) {
  SystemCleanItem item;
  item.id = std::move(id);
  item.group = group;
  item.title = std::move(title);
  item.detail = std::move(detail);
  item.paths = std::move(paths);
  item.recommended = recommended;
  return item;
}

// Digit runs as texts without leading zeros, so numbers of any length compare.
std::vector<std::string_view> digitRuns(std::string_view text) {
  // For example "26.01.10909125-rc2" gives "26", "1", "10909125" and "2". The views point into the
  // given text, which must outlive them.
  std::vector<std::string_view> runs;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::string_view run = text.substr(start, i - start);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    runs.push_back(run);
  }
  return runs;
}

// Relies on the inputs having no leading zeros: then the longer number is the larger, so "9" sorts
// before "10", and texts of equal length compare digit by digit.
int compareNumberTexts(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// False for an empty text, which all_of alone would accept.
bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `path` lies strictly below `root`, component by component.
bool strictlyBelow(const fs::path& path, const fs::path& root) {
  // Comparing components instead of characters keeps "/a/bc" from counting as below "/a/b", which
  // a plain prefix test would allow.
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    if (rootPart->empty()) continue;  // the trailing "" of "/a/b/"
    if (pathPart == path.end() || *pathPart != *rootPart) return false;
  }
  // The root matched completely; only a further non-empty part makes the path lie below it. The
  // root itself, with or without a trailing slash, gives false.
  for (; pathPart != path.end(); ++pathPart) {
    if (!pathPart->empty()) return true;
  }
  return false;
}

// The path with links resolved where it exists, else lexically normalised.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  if (error) canonical = path.lexically_normal();
  // Drops a trailing slash so that filename() names the last folder and equal folders have equal
  // texts. The test for a relative part leaves "/" as it is.
  if (canonical.has_relative_path() && canonical.filename().empty()) {
    canonical = canonical.parent_path();
  }
  return canonical;
}

}  // namespace

// ==================================================================== service

SystemCleanupService::SystemCleanupService(SystemCleanupOptions options)
    : options_(std::move(options)) {}

SystemCleanupService::SystemCleanupService(ShellMode mode, asio::any_io_executor blockingExecutor,
                                           std::string xcrunProgram)
    : options_{.shellMode = mode,
               .home =
                   [] {
                     // An unset HOME becomes an empty text, which the methods below read as "no
                     // home folder" and leave out what belongs there. Building a string from the
                     // null pointer would be undefined.
                     const char* home = std::getenv("HOME");
                     return std::string(home ? home : "");
                   }(),
               .environment = currentEnvironment(),
               .xcrunProgram = std::move(xcrunProgram),
               .blockingExecutor = std::move(blockingExecutor)} {}

// With an empty home the result would be a relative path, so callers test options_.home before
// they ask.
std::string SystemCleanupService::homePath(std::string_view relative) const {
  return (fs::path(options_.home) / relative).string();
}

// Treats an empty variable like an unset one. The pointer leads into the options, so it is valid
// only as long as the service is.
const std::string* SystemCleanupService::env(std::string_view name) const {
  const std::string* value = options_.environment.find(name);
  return value && !value->empty() ? value : nullptr;
}

asio::awaitable<std::optional<std::string>> SystemCleanupService::runCommand(
    std::string command) const {
  // Names that isOwnSecretName recognises are left out, so neither the shell nor the tools it
  // starts get to see them.
  StringMap environment;
  for (const auto& [name, value] : options_.environment) {
    if (!isOwnSecretName(name)) environment.set(name, value);
  }
  // The variables the SDK lookup asks for, present (maybe empty) so that the
  // shell sees this service's environment and not what the process inherited.
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    if (!environment.find(name)) environment.set(name, "");
  }
  try {
    ShellResult result = co_await runShellCommand(std::move(command), options_.shellMode,
                                                  options_.commandTimeLimit, environment);
    // Output of a failed command is dropped even when there is some; callers see only success with
    // text or nothing.
    if (result.exitCode != 0) co_return std::nullopt;
    co_return std::move(result.stdoutText);
  } catch (const std::exception&) {
    // Not started, or output that is no text: a failed command.
    co_return std::nullopt;
  }
}

// ------------------------------------------------------------ used versions

UsedVersions SystemCleanupService::usedVersionsIn(const std::vector<std::string>& projectFolders) {
  // "gradle-8.10.2-all.zip" gives "8.10.2" and "gradle-8.0-rc-1-bin.zip" gives "8.0-rc-1". The
  // folder names under wrapper/dists go through the same version pattern in gradleItems, so both
  // sides compare as equal texts.
  static const Regex wrapper(R"(gradle-(\d+(?:\.\d+)*(?:-[a-z]+-?\d*)?)-(?:all|bin)\.zip)");
  // Accepts the form with and without "=", but only a quoted literal; a version taken from a
  // variable is not found.
  static const Regex ndk(R"(ndkVersion\s*=?\s*["']([^"']+)["'])");
  static const Regex compileSdk(R"(compileSdk(?:Version)?\s*=?\s*(\d+))");
  static const Regex fvmrc(R"re("flutter"\s*:\s*"([^"]+)")re");
  static const Regex fvmConfig(R"re("flutterSdkVersion"\s*:\s*"([^"]+)")re");
  UsedVersions used;
  for (const std::string& text : projectFolders) {
    // Each project is read on its own, and a missing file or pattern just adds nothing. The
    // results are sets, so projects sharing a version add it once.
    const fs::path folder(text);
    if (auto file = readIfThere(folder / "android/gradle/wrapper/gradle-wrapper.properties")) {
      if (auto version = firstGroup(wrapper, *file)) used.gradle.insert(*version);
    }
    for (const char* name : {"android/app/build.gradle", "android/app/build.gradle.kts"}) {
      auto file = readIfThere(folder / name);
      if (!file) continue;
      if (auto version = firstGroup(ndk, *file)) used.ndk.insert(*version);
      if (auto level = firstGroup(compileSdk, *file)) {
        // Nine digits at most fit an int (999999999 is below 2147483647); a longer number would
        // make stoi throw.
        if (level->size() <= 9) used.compileSdk.insert(std::stoi(*level));
      }
    }
    if (auto file = readIfThere(folder / ".fvmrc")) {
      if (auto version = firstGroup(fvmrc, *file)) used.flutter.insert(*version);
    }
    // Read in addition to .fvmrc, not instead of it: if a project has both files and they differ,
    // both versions count as used.
    if (auto file = readIfThere(folder / ".fvm/fvm_config.json")) {
      if (auto version = firstGroup(fvmConfig, *file)) used.flutter.insert(*version);
    }
  }
  return used;
}

// ------------------------------------------------------------ name rules

int SystemCleanupService::compareVersions(std::string_view a, std::string_view b) {
  // Runs of digits decide first, so "1.10" ranks above "1.9". A missing run counts as 0, which
  // makes "8" and "8.0" equal up to here.
  const std::vector<std::string_view> left = digitRuns(a);
  const std::vector<std::string_view> right = digitRuns(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::string_view x = i < left.size() ? left[i] : std::string_view("0");
    const std::string_view y = i < right.size() ? right[i] : std::string_view("0");
    if (const int order = compareNumberTexts(x, y); order != 0) return order;
  }
  // Breaks the tie by the plain text, so "8.0" ranks above "8" and the result is 0 only for
  // identical texts. Sorting and the choice of the newest thus do not depend on the input order.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::optional<std::string> SystemCleanupService::versionIn(std::string_view name) {
  static const Regex dotted(R"(^\d+(?:\.\d+)+$)");
  // Takes the first word made of dotted numbers: "iPhone14,2 17.4.1 (21E236)" gives "17.4.1",
  // because the comma keeps the first word from matching.
  size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    const size_t start = i;
    while (i < name.size() && !std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    const std::string_view word = name.substr(start, i - start);
    if (!word.empty() && dotted.search(word)) return std::string(word);
  }
  // A number without a dot counts only when it is the whole name: "17" is a version, while "17
  // (21A328)" has none.
  if (isDigits(name)) return std::string(name);
  return std::nullopt;
}

std::optional<int> SystemCleanupService::apiLevelIn(std::string_view name) {
  static const Regex level(R"(^android-(\d+))");
  // "android-34-ext8" gives 34, since the pattern is open at the end; a name with letters after
  // the dash gives nothing.
  std::optional<std::string> digits = firstGroup(level, name);
  if (!digits) return std::nullopt;
  // Leading zeros go before the length is tested, so they do not use up the nine digits that are
  // sure to fit an int.
  std::string_view run = *digits;
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  if (run.size() > 9) return std::nullopt;
  return std::stoi(std::string(run));
}

std::map<std::string, std::string> SystemCleanupService::parseIni(std::string_view text) {
  std::map<std::string, std::string> values;
  for (std::string_view line : splitViews(text, '\n')) {
    // Only the first "=" separates, so a value may contain more of them. Lines without one, or
    // starting with one, are passed over; of a repeated key the last value stays.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    values[std::string(trim(line.substr(0, equals)))] = std::string(trim(line.substr(equals + 1)));
  }
  return values;
}

std::vector<SimDevice> SystemCleanupService::parseSimDevices(std::string_view json) {
  std::vector<SimDevice> devices;
  // Parsing without exceptions turns bad input into a discarded value. An empty text, which scan
  // passes when the command failed, therefore ends as an empty list.
  const Json parsed = Json::parse(json, nullptr, false);
  const Json& lists = jsonAt(parsed, "devices");
  if (!lists.is_object()) return devices;
  for (const auto& [runtime, list] : lists.items()) {
    if (!list.is_array()) continue;
    for (const Json& entry : list) {
      const Json& udid = jsonAt(entry, "udid");
      // Without a udid there is no folder to name, so the entry is dropped; a missing name only
      // shows as "?".
      if (!udid.is_string()) continue;
      const Json& name = jsonAt(entry, "name");
      devices.push_back(SimDevice{udid.get<std::string>(),
                                  name.is_string() ? name.get<std::string>() : std::string("?")});
    }
  }
  return devices;
}

std::vector<SimRuntime> SystemCleanupService::parseSimRuntimes(std::string_view json) {
  std::vector<SimRuntime> runtimes;
  const Json parsed = Json::parse(json, nullptr, false);
  // Also catches input that could not be parsed, as a discarded value is no object.
  if (!parsed.is_object()) return runtimes;
  const auto text = [](const Json& value, std::string fallback) {
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
  };
  for (const auto& [key, entry] : parsed.items()) {
    if (!entry.is_object()) continue;
    SimRuntime runtime;
    // The key of the entry stands in for a missing identifier, which the delete command later
    // needs.
    runtime.identifier = text(jsonAt(entry, "identifier"), key);
    runtime.platformIdentifier = text(jsonAt(entry, "platformIdentifier"), "");
    runtime.version = text(jsonAt(entry, "version"), "?");
    runtime.build = text(jsonAt(entry, "build"), "");
    // Goes through the item's own reader, so the size follows the same rules as a size stored in
    // an item.
    runtime.sizeBytes =
        SystemCleanItem::fromJson(Json{{"sizeBytes", jsonAt(entry, "sizeBytes")}}).sizeBytes;
    const Json& deletable = jsonAt(entry, "deletable");
    // A missing flag counts as deletable; only an explicit false keeps the runtime out of the
    // items.
    runtime.deletable = deletable.is_boolean() ? deletable.get<bool>() : true;
    runtimes.push_back(std::move(runtime));
  }
  return runtimes;
}

// ------------------------------------------------------------ Xcode

std::vector<SystemCleanItem> SystemCleanupService::xcodeItems(
    std::string_view unavailableDevicesJson, std::string_view runtimesJson) const {
  std::vector<SystemCleanItem> items;
  // Without a home folder there are no items at all, not even for the runtimes, which would need
  // no path.
  if (options_.home.empty()) return items;
  const auto xcode = SystemCleanGroup::xcode;
  // The fixed items are added without looking whether their folder exists; scan drops those that
  // measure as 0.
  items.push_back(makeItem("xcode-derived-data", xcode, "Xcode DerivedData",
                           "Zwischenstände aller Xcode-Builds. Entsteht beim nächsten Build neu.",
                           {homePath("Library/Developer/Xcode/DerivedData")}, true));
  items.push_back(makeItem("xcode-cache", xcode, "Xcode-Cache",
                           "Caches von Xcode selbst, inklusive SPM-Downloads.",
                           {homePath("Library/Caches/com.apple.dt.Xcode")}, true));
  items.push_back(makeItem("simulator-caches", xcode, "Simulator-Caches",
                           "Dyld- und Runtime-Caches der Simulatoren. Kommen beim Start zurück.",
                           {homePath("Library/Developer/CoreSimulator/Caches")}, true));
  items.push_back(makeItem("cocoapods-cache", xcode, "CocoaPods-Cache",
                           "Heruntergeladene Pods. pod install lädt sie bei Bedarf neu.",
                           {homePath("Library/Caches/CocoaPods")}, false));

  for (const std::string platform : {"iOS", "watchOS", "tvOS", "visionOS"}) {
    const std::vector<fs::path> folders =
        subdirs(homePath("Library/Developer/Xcode/" + platform + " DeviceSupport"));
    std::vector<std::string> versions;
    for (const fs::path& folder : folders) {
      // Folders without a recognisable version do not take part in the search for the newest.
      if (auto version = versionIn(nameOf(folder))) versions.push_back(*version);
    }
    const std::optional<std::string> newest = highest(versions);
    for (const fs::path& folder : folders) {
      // Compares versions, not folders, so several folders of the newest version are all kept out
      // of the recommendation. If no folder has a version, both sides are empty and equal, and
      // none is recommended either.
      const bool isNewest = versionIn(nameOf(folder)) == newest;
      items.push_back(makeItem(
          "device-support:" + folder.string(), xcode, platform + " DeviceSupport " + nameOf(folder),
          isNewest ? "Neueste Version – zum Debuggen auf aktuellen Geräten nötig."
                   : "Symbole einer älteren " + platform +
                         "-Version. Kommen beim nächsten Anschließen eines Geräts mit dieser "
                         "Version zurück.",
          {folder.string()}, !isNewest));
    }
  }

  static const Regex yearPrefix(R"(^(\d{4})-)");
  // A list of pairs instead of a map keeps the order of first sight. As the folders come sorted by
  // path, the years come out ascending.
  std::vector<std::pair<std::string, std::vector<std::string>>> years;
  for (const fs::path& folder : subdirs(homePath("Library/Developer/Xcode/Archives"))) {
    // A folder "2024-05-17" goes to "2024"; names that do not start with four digits and a dash
    // are left out.
    std::optional<std::string> year = firstGroup(yearPrefix, nameOf(folder));
    if (!year) continue;
    auto found = std::find_if(years.begin(), years.end(),
                              [&](const auto& entry) { return entry.first == *year; });
    if (found == years.end()) {
      years.emplace_back(*year, std::vector<std::string>{});
      found = std::prev(years.end());
    }
    found->second.push_back(folder.string());
  }
  for (auto& [year, folders] : years) {
    // Takes the count before the folder list is moved into the item below.
    const std::string title = "Xcode-Archive " + year + " (" + std::to_string(folders.size()) + ")";
    items.push_back(makeItem("archives:" + year, xcode, title,
                             "Enthalten die dSYMs für Crash-Symbolisierung. Nur löschen, wenn die "
                             "Symbole woanders liegen (Store, Sentry, Crashlytics).",
                             std::move(folders), false));
  }

  const std::string xcrun = shQuote(options_.xcrunProgram);
  const std::vector<SimDevice> devices = parseSimDevices(unavailableDevicesJson);
  if (!devices.empty()) {
    std::vector<std::string> names;
    std::vector<std::string> paths;
    for (const SimDevice& device : devices) {
      // Shows at most four different names, while the path of every device is added so that the
      // size covers them all.
      if (names.size() < 4 && std::find(names.begin(), names.end(), device.name) == names.end()) {
        names.push_back(device.name);
      }
      paths.push_back(homePath("Library/Developer/CoreSimulator/Devices/" + device.udid));
    }
    SystemCleanItem item =
        makeItem("simulators-unavailable", xcode,
                 "Verwaiste Simulatoren (" + std::to_string(devices.size()) + ")",
                 "Geräte, deren Runtime nicht mehr installiert ist: " + joinTexts(names, ", ") +
                     (devices.size() > 4 ? " …" : ""),
                 std::move(paths), true);
    // With a command set, deleteItems runs simctl and does not remove the paths itself; they serve
    // only to measure the devices.
    item.command = xcrun + " simctl delete unavailable";
    items.push_back(std::move(item));
  }

  const std::vector<SimRuntime> runtimes = parseSimRuntimes(runtimesJson);
  // Runtimes that cannot be deleted take part here as well. If the newest of a platform is such a
  // one, the older ones are still recognised as old.
  std::map<std::string, std::string> newestOf;
  for (const SimRuntime& runtime : runtimes) {
    auto found = newestOf.find(runtime.platformIdentifier);
    if (found == newestOf.end()) {
      newestOf.emplace(runtime.platformIdentifier, runtime.version);
    } else if (compareVersions(runtime.version, found->second) > 0) {
      found->second = runtime.version;
    }
  }
  for (const SimRuntime& runtime : runtimes) {
    if (!runtime.deletable) continue;
    const std::string label = runtime.platformLabel();
    // Compared by version text, so two builds of the newest version are both treated as newest.
    const bool isNewest = newestOf[runtime.platformIdentifier] == runtime.version;
    SystemCleanItem item = makeItem(
        "sim-runtime:" + runtime.identifier, xcode,
        "Simulator-Runtime " + label + " " + runtime.version + " (" + runtime.build + ")",
        isNewest ? "Neueste " + label + "-Runtime."
                 : "Ältere Runtime. Simulatoren damit werden danach unbenutzbar und tauchen oben "
                   "als verwaist auf.",
        {}, !isNewest);
    // The identifier comes from tool output and is quoted, so the shell takes it as a single
    // argument.
    item.command = xcrun + " simctl runtime delete " + shQuote(runtime.identifier);
    // The size reported by simctl replaces a measurement, as the item has no paths; scan skips
    // items that already have a size.
    item.sizeBytes = runtime.sizeBytes;
    items.push_back(std::move(item));
  }
  return items;
}

// ------------------------------------------------------------ Android

asio::awaitable<std::optional<std::string>> SystemCleanupService::androidSdk() const {
  // The cheap sources come first: the variables, then the usual folder. A variable naming a folder
  // that does not exist is passed over instead of ending the search.
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    if (const std::string* value = env(name); value && isFolder(*value)) co_return *value;
  }
  if (!options_.home.empty()) {
    const std::string standard = homePath("Library/Android/sdk");
    if (isFolder(standard)) co_return standard;
  }
  // The last resort asks a shell, whose startup files may set what this process lacks. The ":-"
  // form falls through to the second variable when the first is empty as well as when it is unset.
  std::string lookup = "printf %s \"${ANDROID_HOME:-$ANDROID_SDK_ROOT}\"";
  std::optional<std::string> answer = co_await runCommand(std::move(lookup));
  if (!answer) co_return std::nullopt;
  const std::string trimmed(trim(*answer));
  if (!trimmed.empty() && isFolder(trimmed)) co_return trimmed;
  co_return std::nullopt;
}

std::vector<AvdInfo> SystemCleanupService::avds() const {
  std::vector<AvdInfo> found;
  if (options_.home.empty()) return found;
  std::error_code error;
  fs::directory_iterator it(homePath(".android/avd"), error);
  if (error) return found;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code statusError;
    const fs::path& file = it->path();
    // Only plain files count, judged without following links.
    if (it->symlink_status(statusError).type() != fs::file_type::regular) continue;
    const std::string fileName = nameOf(file);
    // The length test excludes a file called just ".ini", which would give an emulator without a
    // name.
    if (fileName.size() <= 4 || !fileName.ends_with(".ini")) continue;
    AvdInfo avd;
    // "Pixel_7.ini" leads to the name "Pixel_7", the folder "Pixel_7.avd" beside it and, without a
    // display name in its config.ini, the label "Pixel 7".
    avd.name = fileName.substr(0, fileName.size() - 4);
    avd.avdDir = (file.parent_path() / (avd.name + ".avd")).string();
    avd.iniFile = file.string();
    std::map<std::string, std::string> config;
    if (auto text = readIfThere(fs::path(avd.avdDir) / "config.ini")) config = parseIni(*text);
    if (auto name = config.find("avd.ini.displayname"); name != config.end()) {
      avd.displayName = name->second;
    } else {
      avd.displayName = avd.name;
      std::replace(avd.displayName.begin(), avd.displayName.end(), '_', ' ');
    }
    // Backslashes become slashes so that the value can be compared with the relative paths built
    // in androidItems. Without the entry imageSysdir stays empty, meaning the image is unknown.
    if (auto image = config.find("image.sysdir.1"); image != config.end()) {
      std::string sysdir = image->second;
      std::replace(sysdir.begin(), sysdir.end(), '\\', '/');
      avd.imageSysdir = std::move(sysdir);
    }
    found.push_back(std::move(avd));
  }
  return found;
}

std::vector<SystemCleanItem> SystemCleanupService::androidItems(
    const UsedVersions& used, const std::optional<std::string>& sdkText) const {
  const auto android = SystemCleanGroup::android;
  std::vector<SystemCleanItem> items;
  const std::vector<AvdInfo> emulators = avds();
  // Emulators and Gradle live in the home folder, so they are still listed when no SDK was found;
  // whether an emulator's image exists cannot be told then.
  if (!sdkText) {
    for (const AvdInfo& avd : emulators) {
      items.push_back(makeItem("avd:" + avd.name, android, "Emulator " + avd.displayName,
                               "Daten im Emulator gehen verloren.", {avd.avdDir, avd.iniFile},
                               false));
    }
    std::vector<SystemCleanItem> gradle = gradleItems(used);
    items.insert(items.end(), gradle.begin(), gradle.end());
    return items;
  }
  const fs::path sdk(*sdkText);

  const std::vector<fs::path> ndks = subdirs(sdk / "ndk");
  std::vector<std::string> ndkNames;
  for (const fs::path& folder : ndks) ndkNames.push_back(nameOf(folder));
  const std::optional<std::string> newestNdk = highest(ndkNames);
  for (const fs::path& folder : ndks) {
    const std::string name = nameOf(folder);
    const bool isUsed = used.ndk.count(name) != 0;
    const bool isNewest = name == newestNdk;
    // Recommended only when neither used nor newest. The text names the use first, so a newest NDK
    // that a project uses shows as used.
    items.push_back(makeItem("ndk:" + name, android, "NDK " + name,
                             isUsed ? "Von einem Projekt verwendet (ndkVersion)."
                             : isNewest
                                 ? "Neueste installierte NDK."
                                 : "Ältere NDK. Gradle lädt eine fehlende Version bei Bedarf nach.",
                             {folder.string()}, !isUsed && !isNewest));
  }
  if (isFolder(sdk / "ndk-bundle")) {
    items.push_back(makeItem("ndk-bundle", android, "NDK (alter ndk-bundle-Ordner)",
                             "Veraltete Ablage vor den versionierten NDK-Ordnern.",
                             {(sdk / "ndk-bundle").string()}, true));
  }

  std::vector<std::string> buildTools;
  for (const fs::path& folder : subdirs(sdk / "build-tools")) buildTools.push_back(nameOf(folder));
  // Sorted by version, not by path, as "9.0.0" would otherwise come after "34.0.0".
  std::stable_sort(buildTools.begin(), buildTools.end(),
                   [](const auto& a, const auto& b) { return compareVersions(a, b) < 0; });
  for (size_t i = 0; i < buildTools.size(); ++i) {
    // Marks the last two of the ascending list: of five entries, 3 and 4. Adding to i instead of
    // subtracting from the size avoids an unsigned underflow when there is only one entry.
    const bool topTwo = i + 2 >= buildTools.size();
    items.push_back(makeItem("build-tools:" + buildTools[i], android,
                             "Build-Tools " + buildTools[i],
                             topTwo ? "Eine der zwei neuesten Versionen."
                                    : "Ältere Build-Tools. Gradle lädt sie bei Bedarf nach.",
                             {(sdk / "build-tools" / buildTools[i]).string()}, !topTwo));
  }

  const std::vector<fs::path> platforms = subdirs(sdk / "platforms");
  int highestLevel = 0;
  for (const fs::path& folder : platforms) {
    // Folders without a numeric level are ignored here, so highestLevel stays 0 when there are no
    // others.
    if (auto level = apiLevelIn(nameOf(folder))) highestLevel = std::max(highestLevel, *level);
  }
  for (const fs::path& folder : platforms) {
    const std::string name = nameOf(folder);
    const std::optional<int> level = apiLevelIn(name);
    const bool isUsed = level && used.compileSdk.count(*level) != 0;
    // Two counts level numbers, not installed folders: with 35 the highest, 34 and 35 are kept,
    // and 33 is recommended even if 34 is not installed. A folder without a level is kept, since
    // its age cannot be judged.
    const bool topTwo = !level || *level >= highestLevel - 1;
    items.push_back(makeItem(
        "platform:" + name, android, "SDK-Plattform " + name,
        isUsed   ? "Von einem Projekt als compileSdk verwendet."
        : topTwo ? "Eines der zwei neuesten API-Level."
                 : "Altes API-Level. Wird nur zum Kompilieren gegen genau diese Version gebraucht.",
        {folder.string()}, !isUsed && !topTwo));
  }

  // The tree is three folders deep, such as "system-images/android-34/google_apis/arm64-v8a". The
  // item stands for the innermost folder, so variants can be removed one by one.
  for (const fs::path& level : subdirs(sdk / "system-images")) {
    for (const fs::path& variant : subdirs(level)) {
      for (const fs::path& abi : subdirs(variant)) {
        const std::string relative =
            "system-images/" + nameOf(level) + "/" + nameOf(variant) + "/" + nameOf(abi);
        // The emulator's value is compared as a whole, ending slash included, so an image whose
        // path merely begins the same does not count as used.
        const bool isUsed =
            std::any_of(emulators.begin(), emulators.end(),
                        [&](const AvdInfo& avd) { return avd.imageSysdir == relative + "/"; });
        items.push_back(
            makeItem("system-image:" + relative, android,
                     "System-Image " + relative.substr(std::string_view("system-images/").size()),
                     isUsed ? "Von einem Emulator verwendet." : "Von keinem Emulator verwendet.",
                     {abi.string()}, !isUsed));
      }
    }
  }

  for (const AvdInfo& avd : emulators) {
    std::error_code error;
    // An emulator whose image is unknown does not count as broken. Only a broken one is
    // recommended, as removing any other loses its data.
    const bool broken = avd.imageSysdir && !fs::exists(sdk / *avd.imageSysdir, error);
    // Folder and ini file go together, as avds() finds emulators by the ini file and would still
    // list one whose folder alone was gone.
    items.push_back(makeItem("avd:" + avd.name, android, "Emulator " + avd.displayName,
                             broken ? "Das System-Image " + *avd.imageSysdir +
                                          " ist nicht mehr da – der Emulator startet nicht mehr."
                                    : "System-Image " + avd.imageSysdir.value_or("unbekannt") +
                                          ". Daten im Emulator gehen verloren.",
                             {avd.avdDir, avd.iniFile}, broken));
  }

  std::vector<SystemCleanItem> gradle = gradleItems(used);
  items.insert(items.end(), gradle.begin(), gradle.end());
  return items;
}

std::vector<SystemCleanItem> SystemCleanupService::gradleItems(const UsedVersions& used) const {
  std::vector<SystemCleanItem> items;
  if (options_.home.empty()) return items;
  static const Regex dist(R"(^gradle-(\d+(?:\.\d+)*(?:-[a-z]+-?\d*)?)-(?:all|bin)$)");
  // Requires at least one dot, so "8.5" is taken as a version folder while shared ones like
  // "modules-2" or "jars-9" are not.
  static const Regex versionFolder(R"(^\d+(\.\d+)+(-[a-z0-9-]+)?$)");
  const fs::path gradleHome = homePath(".gradle");
  std::vector<std::pair<std::string, std::vector<std::string>>> versions;
  // Gathers all folders of a version in one entry: "wrapper/dists/gradle-8.5-bin", "caches/8.5"
  // and "daemon/8.5" become the item "gradle:8.5" with three paths.
  const auto add = [&versions](const std::string& version, const fs::path& folder) {
    auto found = std::find_if(versions.begin(), versions.end(),
                              [&](const auto& entry) { return entry.first == version; });
    if (found == versions.end()) {
      versions.emplace_back(version, std::vector<std::string>{});
      found = std::prev(versions.end());
    }
    found->second.push_back(folder.string());
  };
  for (const fs::path& folder : subdirs(gradleHome / "wrapper/dists")) {
    if (auto version = firstGroup(dist, nameOf(folder))) add(*version, folder);
  }
  const std::vector<fs::path> caches = subdirs(gradleHome / "caches");
  for (const fs::path& folder : caches) {
    if (versionFolder.search(nameOf(folder))) add(nameOf(folder), folder);
  }
  for (const fs::path& folder : subdirs(gradleHome / "daemon")) {
    if (versionFolder.search(nameOf(folder))) add(nameOf(folder), folder);
  }
  std::vector<std::string> names;
  for (const auto& entry : versions) names.push_back(entry.first);
  // The newest is chosen over all three places, so a version that has only a cache folder left can
  // be the newest too.
  const std::optional<std::string> newest = highest(names);
  for (auto& [version, folders] : versions) {
    const bool isUsed = used.gradle.count(version) != 0;
    const bool isNewest = version == newest;
    items.push_back(makeItem(
        "gradle:" + version, SystemCleanGroup::android, "Gradle " + version,
        isUsed     ? "Von einem Projekt verwendet (gradle-wrapper.properties)."
        : isNewest ? "Neueste installierte Version."
                   : "Kein Projekt verwendet diese Version. Distribution, Caches und Daemon-Logs.",
        std::move(folders), !isUsed && !isNewest));
  }
  std::vector<std::string> shared;
  for (const fs::path& folder : caches) {
    const std::string name = nameOf(folder);
    // These folders carry no Gradle version of their own, so they cannot be assigned to a version
    // item and are offered together, without a recommendation.
    if (name.starts_with("transforms-") || name.starts_with("build-cache-")) {
      shared.push_back(folder.string());
    }
  }
  if (!shared.empty()) {
    items.push_back(makeItem("gradle-shared-caches", SystemCleanGroup::android,
                             "Gradle Build-Cache und Transforms",
                             "Versionsübergreifende Zwischenstände. Entstehen beim nächsten Build "
                             "neu, der dauert dann länger.",
                             std::move(shared), false));
  }
  return items;
}

// ------------------------------------------------------------ Flutter

std::vector<std::string> SystemCleanupService::fvmVersionDirs() const {
  // The lists may name one folder twice, for instance when FVM_CACHE_PATH is the "fvm" folder in
  // the home folder. flutterItems sorts that out, and allowedRoots is not disturbed by it.
  std::vector<std::string> folders;
  if (const std::string* cache = env("FVM_CACHE_PATH")) {
    folders.push_back((fs::path(*cache) / "versions").string());
  }
  if (!options_.home.empty()) {
    folders.push_back(homePath("fvm/versions"));
    folders.push_back(homePath(".fvm/versions"));
  }
  return folders;
}

std::vector<SystemCleanItem> SystemCleanupService::flutterItems(const UsedVersions& used) const {
  std::vector<SystemCleanItem> items;
  std::set<std::string> seen;
  for (const std::string& versions : fvmVersionDirs()) {
    for (const fs::path& folder : subdirs(versions)) {
      // Compares resolved absolute paths, so a version reached through two lists or through a
      // linked parent folder is offered once, under the path seen first.
      if (!seen.insert(resolved(fs::absolute(folder)).string()).second) continue;
      const std::string name = nameOf(folder);
      // The folder name must equal the version text in the project's fvm configuration exactly; no
      // version comparison takes place.
      const bool isUsed = used.flutter.count(name) != 0;
      items.push_back(makeItem(
          "fvm:" + folder.string(), SystemCleanGroup::flutter, "Flutter " + name + " (fvm)",
          isUsed ? "Von einem Projekt verwendet (.fvmrc)."
                 : "Kein konfiguriertes Projekt verwendet diese Version. fvm lädt sie bei Bedarf "
                   "neu.",
          {folder.string()}, !isUsed));
    }
  }
  if (!options_.home.empty()) {
    items.push_back(makeItem("pub-cache-hosted", SystemCleanGroup::flutter, "Pub-Cache (Pakete)",
                             "Alle heruntergeladenen Dart-Pakete. pub get lädt sie neu; global "
                             "aktivierte Tools bleiben.",
                             {homePath(".pub-cache/hosted")}, false));
  }
  return items;
}

// ------------------------------------------------------------ measuring

int64_t SystemCleanupService::measureNow(const std::vector<std::string>& paths) {
  std::vector<fs::path> existing;
  for (const std::string& text : paths) {
    std::error_code error;
    // Missing paths go before the counter is set up, because its mode depends on how many paths
    // are really there.
    if (fs::exists(text, error)) existing.emplace_back(text);
  }
  // A single path cannot overlap another, so only files with several links need remembering, which
  // keeps the set small for large trees.
  BlockCounter counter(existing.size() > 1);
  int64_t kib = 0;
  for (const fs::path& path : existing) {
    // Each path rounded up to whole KiB, as `du -sk` prints it.
    kib += static_cast<int64_t>((counter.countPath(path) + 1) / 2);
  }
  // Nine blocks of 512 bytes, for example, are (9 + 1) / 2 = 5 KiB and thus 5120 bytes.
  return kib * 1024;
}

asio::awaitable<int64_t> SystemCleanupService::measure(std::vector<std::string> paths) const {
  // Takes the paths along by value, as the job runs on another thread than the caller.
  auto work = [paths = std::move(paths)] { return measureNow(paths); };
  co_return co_await onPool(options_.blockingExecutor, std::move(work));
}

namespace {

// Items measured at most `limit` at a time on the pool; the event loop only
// starts the walks and collects their sizes.
struct MeasureWindow {
  explicit MeasureWindow(asio::any_io_executor executor)
      : wake(std::move(executor), asio::steady_timer::time_point::max()) {}
  // Serves as a signal, not as a clock: its expiry lies at the end of time, and cancelling it is
  // what wakes the waiting scan.
  asio::steady_timer wake;
  // Changed without a lock, which relies on scan and the measuring coroutines sharing one executor
  // that does not run them in parallel.
  size_t running = 0;
  // Holds the first failure only; later ones are dropped.
  std::exception_ptr error;
};

asio::awaitable<void> measureInto(std::shared_ptr<MeasureWindow> window,
                                  SystemCleanupService service, SystemCleanItem* item) {
  try {
    // Window and service are the coroutine's own, but the item is a bare pointer into scan's list.
    // That list must neither grow nor go away until running is back at 0.
    std::vector<std::string> paths = item->paths;
    const int64_t size = co_await service.measure(std::move(paths));
    *item = item->withSize(size);
  } catch (...) {
    // The failure is kept instead of thrown, so that the count below drops in either case;
    // otherwise scan would wait forever.
    if (!window->error) window->error = std::current_exception();
  }
  --window->running;
  window->wake.cancel();
}

asio::awaitable<void> waitForWake(MeasureWindow& window) {
  boost::system::error_code ignored;
  // Sets the expiry anew and waits until a cancel, whose error code is expected and ignored. A
  // wake-up says only that something ended, so the callers test running again in a loop.
  window.wake.expires_at(asio::steady_timer::time_point::max());
  co_await window.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

asio::awaitable<std::vector<SystemCleanItem>> SystemCleanupService::scan(UsedVersions used) const {
  const std::string xcrun = shQuote(options_.xcrunProgram);
  std::string listDevices = xcrun + " simctl list devices unavailable -j";
  // A failed command counts as no output, so a machine without Xcode tools still gets the Android
  // and Flutter items.
  std::optional<std::string> devices = co_await runCommand(std::move(listDevices));
  std::string listRuntimes = xcrun + " simctl runtime list -j";
  std::optional<std::string> runtimes = co_await runCommand(std::move(listRuntimes));
  std::optional<std::string> sdk = co_await androidSdk();

  // Carries a copy of the service and everything it needs, since the listing of folders runs on
  // the pool and not on the event loop.
  auto collect = [service = *this, used = std::move(used), devices = devices.value_or(""),
                  runtimes = runtimes.value_or(""), sdk = std::move(sdk)] {
    std::vector<SystemCleanItem> items = service.xcodeItems(devices, runtimes);
    std::vector<SystemCleanItem> android = service.androidItems(used, sdk);
    std::vector<SystemCleanItem> flutter = service.flutterItems(used);
    items.insert(items.end(), android.begin(), android.end());
    items.insert(items.end(), flutter.begin(), flutter.end());
    return items;
  };
  std::vector<SystemCleanItem> items =
      co_await onPool(options_.blockingExecutor, std::move(collect));

  // A sliding window rather than fixed batches of four: the bound on
  // parallel walks is the same, and one large item does not idle the others.
  const asio::any_io_executor loop = co_await asio::this_coro::executor;
  // Shared with the coroutines, so the timer still exists when the last of them cancels it.
  auto window = std::make_shared<MeasureWindow>(loop);
  for (SystemCleanItem& item : items) {
    // Simulator runtimes already carry the size simctl reported and have no paths to walk.
    if (item.sizeBytes >= 1) continue;
    while (window->running >= kParallelMeasurements) co_await waitForWake(*window);
    // Counted before the coroutine is started, so the limit holds even if its first line runs
    // later.
    ++window->running;
    spawnLogged(loop, measureInto(window, *this, &item), "Größe messen");
  }
  while (window->running > 0) co_await waitForWake(*window);
  // Rethrown only after the walks have ended, because until then they hold pointers into the items
  // that leaving this method would destroy.
  if (window->error) std::rethrow_exception(window->error);

  std::vector<SystemCleanItem> kept;
  for (SystemCleanItem& item : items) {
    // Drops what is missing or empty. An item with a command stays even at size 0, since its
    // command may clean something the paths do not show.
    if (item.sizeBytes >= 1 || item.command) kept.push_back(std::move(item));
  }
  co_return kept;
}

// ------------------------------------------------------------ deletion

bool SystemCleanupService::isStrictlyInside(const fs::path& path,
                                            const std::vector<std::string>& roots) {
  // A relative path would depend on the working directory, so it is refused before anything is
  // resolved.
  if (!path.is_absolute()) return false;
  // Takes out "..", so "/h/.gradle/../x" is judged as "/h/x" and does not pass as something inside
  // "/h/.gradle". The trailing slash goes next, or the last part would be empty.
  fs::path normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  if (!normal.has_relative_path()) return false;
  // The parent folders resolved, the last part kept: a link inside a root
  // is the link itself, but no link on the way may lead out of the root.
  const fs::path candidate = resolved(normal.parent_path()) / normal.filename();
  // Compares with the roots as they are, so they must already be resolved, as allowedRoots returns
  // them. A root itself does not pass: only what lies below it may go.
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return strictlyBelow(candidate, root); });
}

asio::awaitable<std::vector<std::string>> SystemCleanupService::allowedRoots() const {
  std::vector<std::string> roots;
  std::vector<std::string> wanted;
  if (!options_.home.empty()) {
    for (const char* relative :
         {"Library/Developer", "Library/Caches", ".gradle", ".android/avd", ".pub-cache"}) {
      wanted.push_back(homePath(relative));
    }
  }
  for (const std::string& folder : fvmVersionDirs()) wanted.push_back(folder);
  // The SDK folder can come from a variable or the shell and thus lie anywhere, as can the fvm
  // cache; the tests below sort out roots that reach too far.
  if (std::optional<std::string> sdk = co_await androidSdk()) wanted.push_back(*sdk);

  // Resolved like the roots, so that a home folder behind a link is still recognised. Without a
  // home it stays empty and the comparison is skipped.
  const fs::path home = options_.home.empty() ? fs::path() : resolved(fs::absolute(options_.home));
  for (const std::string& text : wanted) {
    const fs::path root(text);
    if (!root.is_absolute()) continue;
    const fs::path canonical = resolved(root);
    // "/" or the home folder or anything above it would make the whole home
    // folder deletable.
    if (!canonical.has_relative_path()) continue;
    // With the home "/u/me", a configured folder "/u" or "/u/me" is dropped, while "/u/me/sdk"
    // stays.
    if (!home.empty() && (canonical == home || strictlyBelow(home, canonical))) continue;
    roots.push_back(canonical.string());
  }
  co_return roots;
}

std::vector<std::string> SystemCleanupService::deletePathsNow(
    const SystemCleanItem& item, const std::vector<std::string>& roots) {
  std::vector<std::string> lines;
  for (const std::string& text : item.paths) {
    // Tested for each path just before its removal. A refused path becomes a line for the caller,
    // and the remaining paths of the item are still handled.
    if (!isStrictlyInside(text, roots)) {
      lines.push_back(item.title + ": " + text + " liegt außerhalb der erlaubten Orte");
      continue;
    }
    // The same steps as in isStrictlyInside, so the path removed is the one that was tested:
    // parents resolved, last part kept.
    fs::path normal = fs::path(text).lexically_normal();
    if (normal.filename().empty()) normal = normal.parent_path();
    const fs::path target = resolved(normal.parent_path()) / normal.filename();
    std::error_code error;
    // Looks at a link itself, so a link to a folder takes the branch that removes just the link
    // and leaves its target alone.
    const fs::file_status status = fs::symlink_status(target, error);
    // Comes before the error test, as a missing path can set the code too; something already gone
    // is no failure and gives no line.
    if (status.type() == fs::file_type::not_found) continue;
    if (!error) {
      if (status.type() == fs::file_type::directory) {
        // Removes links found inside the folder without following them, so what they point to
        // stays.
        fs::remove_all(target, error);
      } else {
        fs::remove(target, error);
      }
    }
    // Covers a failed look at the path as well as a failed removal; either way the next path is
    // tried.
    if (error) lines.push_back(item.title + ": " + error.message());
  }
  return lines;
}

asio::awaitable<std::vector<std::string>> SystemCleanupService::deleteItems(
    std::vector<SystemCleanItem> items) const {
  // Computed once per call, before the first deletion, so removing one item cannot change what is
  // allowed for the next.
  const std::vector<std::string> roots = co_await allowedRoots();
  std::vector<std::string> lines;
  for (const SystemCleanItem& item : items) {
    // The command alone does the cleaning here, so the paths of such an item are not removed a
    // second time.
    if (item.command) {
      std::string command = *item.command;
      const std::optional<std::string> output = co_await runCommand(std::move(command));
      // Reports the failure and goes on: one failed item does not stop the others, and an empty
      // result means none reported a failure.
      if (!output) {
        lines.push_back(item.title + ": " + *item.command + " fehlgeschlagen");
      }
      continue;
    }
    // Copies item and roots into the job. Each job is awaited before the next item starts, so
    // deletions run one after another and the lines keep the item order.
    auto work = [item, roots] { return deletePathsNow(item, roots); };
    std::vector<std::string> itemLines =
        co_await onPool(options_.blockingExecutor, std::move(work));
    lines.insert(lines.end(), itemLines.begin(), itemLines.end());
  }
  co_return lines;
}

}  // namespace anvilo
