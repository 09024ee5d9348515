#include "services/artifact_scanner.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/child_process.h"
#include "core/glob.h"
#include "core/on_pool.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kNothingDetected =
    "Kein Artefakt erkannt. Bei eigenen Scripts hilft eine Zeile ANVILO_ARTIFACT=<pfad> oder ein "
    "passendes artifactGlobs-Muster.";

// A copy that could not be made for a reason other than the file system
// itself (ditto's exit code, a target that would leave the folder).
class StoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// ---- detection -------------------------------------------------------------

bool endsWithIgnoreCase(std::string_view path, std::string_view ending) {
  return toLowerAscii(path).ends_with(toLowerAscii(ending));
}

fs::path resolvePath(std::string_view text, const fs::path& projectFolder) {
  fs::path path(expandTilde(text));
  return path.is_relative() ? projectFolder / path : path;
}

// A file or a folder is there (links followed); a path the system refuses to
// look at counts as missing.
bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

bool folderExists(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error));
}

Artifact toArtifact(const fs::path& path, ArtifactSource source) {
  Artifact artifact;
  artifact.sourcePath = path.string();
  artifact.source = source;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status) && !fs::is_directory(status)) {
    artifact.type = artifactTypeFromPath(artifact.sourcePath);
    // Only regular files are measured and read: a FIFO or a device under an
    // artifact's name would block or never end.
    if (fs::is_regular_file(status)) {
      const uintmax_t size = fs::file_size(path, error);
      if (!error) {
        artifact.sizeBytes = static_cast<int64_t>(size);
        if (artifact.sizeBytes <= ArtifactScanner::kMaxHashedBytes) {
          artifact.sha256 = ArtifactScanner::sha256OfFile(path);
        }
      }
    }
  } else if (toLowerAscii(artifact.sourcePath).ends_with(".app")) {
    artifact.type = ArtifactType::app;
  } else if (fs::is_regular_file(fs::status(path / "index.html", error))) {
    artifact.type = ArtifactType::webDir;
  } else {
    artifact.type = ArtifactType::other;
  }
  return artifact;
}

// Changed during the build: modified no earlier than a second before the
// start, which absorbs the coarse time stamps of some file systems.
bool modifiedAfter(const fs::path& path, TimePoint startedAt) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return false;
  return std::chrono::file_clock::to_sys(time) >= startedAt - std::chrono::seconds(1);
}

std::vector<Artifact> dedupe(std::vector<Artifact> artifacts) {
  std::set<std::string> seen;
  std::vector<Artifact> out;
  for (Artifact& artifact : artifacts) {
    if (seen.insert(artifact.sourcePath).second) out.push_back(std::move(artifact));
  }
  return out;
}

// The entries directly inside the folder whose names end with the extension,
// sorted; links are listed, not followed. A folder that cannot be read has none.
std::vector<fs::path> childrenWithExtension(const fs::path& folder, std::string_view ext) {
  std::vector<fs::path> children;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (endsWithIgnoreCase(it->path().string(), ext)) children.push_back(it->path());
  }
  if (error) return {};
  std::sort(children.begin(), children.end());
  return children;
}

std::vector<Artifact> refine(std::vector<Artifact> artifacts, const BuildPreset& preset,
                             std::vector<std::string>& notes) {
  const std::optional<std::string> ext = ArtifactScanner::expectedExtension(preset);
  if (!ext || artifacts.empty()) return artifacts;

  // A folder in the list (as build/ios/ipa) stands for the expected files in it.
  std::vector<Artifact> expanded;
  for (Artifact& artifact : artifacts) {
    if (endsWithIgnoreCase(artifact.sourcePath, *ext) || !folderExists(artifact.sourcePath)) {
      expanded.push_back(std::move(artifact));
      continue;
    }
    const std::vector<fs::path> children = childrenWithExtension(artifact.sourcePath, *ext);
    if (children.empty()) {
      expanded.push_back(std::move(artifact));
      continue;
    }
    for (const fs::path& child : children) expanded.push_back(toArtifact(child, artifact.source));
  }

  std::vector<Artifact> matching;
  for (const Artifact& artifact : expanded) {
    if (endsWithIgnoreCase(artifact.sourcePath, *ext)) matching.push_back(artifact);
  }
  if (!matching.empty()) return dedupe(std::move(matching));
  notes.push_back("Kein " + *ext +
                  " gefunden – gespeichert wird, was der Build sonst hinterlassen hat. Bei iOS "
                  "heißt das meistens, dass der Export aus dem Archiv nicht durchgelaufen ist "
                  "(Signierung, Export-Methode).");
  return expanded;
}

ArtifactDetection detectNow(const std::vector<std::string>& lines, const BuildPreset& preset,
                            const fs::path& projectFolderGiven, TimePoint startedAt) {
  const fs::path projectFolder(expandTilde(projectFolderGiven.string()));
  ArtifactDetection detection;
  std::vector<std::string>& notes = detection.notes;

  // 1. What a script says it made wins over every guess.
  std::vector<Artifact> found;
  for (const std::string& reported : ArtifactScanner::parseReportedPaths(lines)) {
    const fs::path path = resolvePath(reported, projectFolder);
    if (pathExists(path)) {
      found.push_back(toArtifact(path, ArtifactSource::reported));
    } else {
      notes.push_back("Gemeldetes Artefakt nicht gefunden: " + reported);
    }
  }
  if (!found.empty()) {
    detection.artifacts = refine(std::move(found), preset, notes);
    return detection;
  }

  // 2. What flutter says it built.
  for (const std::string& built : ArtifactScanner::parseFlutterOutputPaths(lines)) {
    const fs::path path = resolvePath(built, projectFolder);
    if (pathExists(path)) found.push_back(toArtifact(path, ArtifactSource::flutterOutput));
  }
  if (!found.empty()) {
    detection.artifacts = refine(dedupe(std::move(found)), preset, notes);
    return detection;
  }

  // 3. The preset's own patterns, but only what this build touched.
  if (!preset.artifactGlobs.empty()) {
    const std::vector<std::string> matches = matchGlobs(preset.artifactGlobs, projectFolder);
    for (const std::string& match : matches) {
      const fs::path path = projectFolder / match;
      if (modifiedAfter(path, startedAt)) found.push_back(toArtifact(path, ArtifactSource::glob));
    }
    if (!found.empty()) {
      detection.artifacts = refine(dedupe(std::move(found)), preset, notes);
      return detection;
    }
    if (!matches.empty()) {
      notes.push_back("artifactGlobs haben " + std::to_string(matches.size()) +
                      " Treffer, aber keiner wurde während des Builds verändert");
    }
  }

  // 4. Where flutter puts the output type's files; old ones still count.
  const std::vector<std::string> globs = ArtifactScanner::expectedGlobs(preset);
  if (globs.empty()) {
    notes.emplace_back(kNothingDetected);
    return detection;
  }
  const std::vector<std::string> matches = matchGlobs(globs, projectFolder);
  for (const std::string& match : matches) {
    const fs::path path = projectFolder / match;
    if (!modifiedAfter(path, startedAt)) {
      notes.push_back(match + " stammt möglicherweise aus einem älteren Build");
    }
    found.push_back(toArtifact(path, ArtifactSource::expectedPath));
  }
  if (found.empty()) {
    notes.emplace_back(kNothingDetected);
    return detection;
  }
  detection.artifacts = refine(dedupe(std::move(found)), preset, notes);
  return detection;
}

// ---- names -----------------------------------------------------------------

// The build name with "+<number>", or "unversioniert". A build name is typed
// by users; "/" in it would add folders to names that must be one segment.
std::string versionText(std::optional<int64_t> buildNumber,
                        const std::optional<std::string>& buildName) {
  if (!buildName || buildName->empty()) return "unversioniert";
  std::string version = *buildName;
  std::replace(version.begin(), version.end(), '/', '_');
  std::replace(version.begin(), version.end(), '\0', '_');
  if (buildNumber) version += "+" + std::to_string(*buildNumber);
  return version;
}

std::string localMinuteStamp(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const size_t length = std::strftime(text.data(), text.size(), "%Y%m%d-%H%M", &local);
  return std::string(text.data(), length);
}

// ---- storing ---------------------------------------------------------------

// The last segment of a path, trailing slashes ignored.
std::string_view lastSegment(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(std::string_view segment) {
  const size_t dot = segment.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(segment.substr(dot));
}

// True when path is base or lies below it; both canonical.
bool isWithin(const fs::path& path, const fs::path& base) {
  const std::string& p = path.native();
  const std::string& b = base.native();
  if (!p.starts_with(b)) return false;
  return p.size() == b.size() || b.ends_with('/') || p[b.size()] == '/';
}

// A name that stays inside the folder it is joined to.
bool isPlainSegment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Makes room for a new file at target, a plain entry of the artifact folder.
// Whatever is in its place goes (a link is removed, not written through); a
// folder there is left alone and the copy fails.
void clearTarget(const fs::path& target) {
  if (!isPlainSegment(target.filename().native())) {
    throw StoreFailure("Zielname verlässt den Artefaktordner: " + target.string());
  }
  const fs::file_status status = fs::symlink_status(target);
  if (fs::is_directory(status)) {
    throw fs::filesystem_error("target is a folder", target,
                               std::make_error_code(std::errc::is_a_directory));
  }
  if (fs::exists(status)) fs::remove(target);
}

// A folder is never archived into itself: a reported "." or "~" would
// otherwise read the growing archive while writing it.
void refuseLoop(const fs::path& source, const fs::path& folder) {
  if (isWithin(fs::canonical(folder), fs::canonical(source))) {
    throw StoreFailure("Ordner enthält den Artefaktordner: " + source.string());
  }
}

struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

[[noreturn]] void throwArchiveError(archive* handle, const fs::path& path) {
  const int code = archive_errno(handle);
  const char* message = archive_error_string(handle);
  throw fs::filesystem_error(message != nullptr ? message : "zip", path,
                             std::error_code(code > 0 ? code : EIO, std::generic_category()));
}

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void writeFileData(archive* zip, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throwErrno("cannot open", file);
  const FileCloser closer{fd};
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot read", file);
    }
    if (archive_write_data(zip, buffer.data(), static_cast<size_t>(n)) < 0) {
      throwArchiveError(zip, file);
    }
  }
}

// A zip archive of everything inside the folder, named relative to it (the
// folder's own name is not part of the entries). Links are stored as links,
// never followed, so a link to a parent cannot make the listing loop.
void zipFolderContents(const fs::path& source, const fs::path& target) {
  std::vector<std::pair<std::string, fs::path>> entries;
  for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
    entries.emplace_back(it->path().lexically_relative(source).generic_string(), it->path());
  }
  std::sort(entries.begin(), entries.end());

  std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
  if (!zip) throw std::bad_alloc();
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(zip.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_open_filename(zip.get(), target.c_str()) != ARCHIVE_OK) {
    throwArchiveError(zip.get(), target);
  }
  for (const auto& [name, path] : entries) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throwErrno("cannot read", path);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_copy_stat(entry.get(), &info);
    // Names are UTF-8 whatever this process's locale says; the zip marks them so.
    archive_entry_update_pathname_utf8(entry.get(), name.c_str());
    if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      const fs::path link = fs::read_symlink(path, error);
      if (error) throw fs::filesystem_error("cannot read link", path, error);
      archive_entry_update_symlink_utf8(entry.get(), link.c_str());
      archive_entry_set_size(entry.get(), 0);
    } else if (S_ISDIR(info.st_mode)) {
      archive_entry_set_size(entry.get(), 0);
    }
    // A warning (a name that is no valid UTF-8, kept as its bytes) still wrote the entry.
    if (archive_write_header(zip.get(), entry.get()) < ARCHIVE_WARN) {
      throwArchiveError(zip.get(), path);
    }
    if (S_ISREG(info.st_mode)) writeFileData(zip.get(), path);
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK) throwArchiveError(zip.get(), target);
}

// Copies a file or archives a folder (not a ".app" bundle) to target. Blocking.
void copyInto(const fs::path& source, const fs::path& target, const fs::path& folder,
              bool isFolder) {
  if (isFolder) {
    refuseLoop(source, folder);
  } else {
    // A script may have put its file into the artifact folder under the very
    // name it gets; then it is stored already.
    std::error_code error;
    if (fs::equivalent(source, target, error)) return;
  }
  clearTarget(target);
  try {
    if (isFolder) {
      zipFolderContents(source, target);
    } else {
      fs::copy_file(source, target);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
}

// Why a copy failed, in German where the cause is a common one.
std::string copyFailureReason(const std::error_code& code) {
  if (code == std::errc::no_such_file_or_directory) return "Datei nicht gefunden";
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return "keine Berechtigung";
  }
  if (code == std::errc::no_space_on_device) return "kein Platz mehr auf dem Datenträger";
  if (code == std::errc::read_only_file_system) return "Datenträger ist schreibgeschützt";
  if (code == std::errc::is_a_directory) return "am Ziel liegt ein Ordner";
  return code.message();
}

std::string copyFailure(const Artifact& artifact, std::string_view reason) {
  return "Artefakt „" + artifact.fileName() +
         "\" konnte nicht gesichert werden: " + std::string(reason);
}

asio::awaitable<void> runDitto(fs::path source, fs::path target) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec spec;
  spec.executable = "ditto";
  spec.args = {"-c", "-k", "--sequesterRsrc", "--keepParent", source.string(), target.string()};
  spec.environment = inheritableEnvironment();
  const std::unique_ptr<ChildProcess> child = ChildProcess::start(executor, spec);
  std::string errors;
  ChildProcess::LineHandler onLine = [&errors](bool isStdErr, std::string line) {
    if (!isStdErr) return;
    if (!errors.empty()) errors += '\n';
    errors += line;
  };
  const int exitCode = co_await child->run(std::move(onLine));
  if (exitCode != 0) throw StoreFailure("ditto: " + std::string(trim(errors)));
}

}  // namespace

// ---- public ----------------------------------------------------------------

asio::awaitable<ArtifactDetection> ArtifactScanner::detect(std::vector<std::string> lines,
                                                           BuildPreset preset,
                                                           fs::path projectFolder,
                                                           TimePoint startedAt) const {
  if (!blockingExecutor_) co_return detectNow(lines, preset, projectFolder, startedAt);
  // The work reads this frame's copies of the arguments while the frame waits.
  auto work = [&lines, &preset, &projectFolder, startedAt] {
    return detectNow(lines, preset, projectFolder, startedAt);
  };
  co_return co_await onPool(*blockingExecutor_, std::move(work));
}

asio::awaitable<ArtifactStorage> ArtifactScanner::store(std::vector<Artifact> artifacts,
                                                        std::string baseName,
                                                        fs::path folder) const {
  fs::create_directories(folder);
  std::set<std::string> used;
  ArtifactStorage storage;
  std::vector<Artifact>& stored = storage.artifacts;
  stored.reserve(artifacts.size());
  for (const Artifact& artifact : artifacts) {
    const fs::path source(artifact.sourcePath);
    const bool isFolder = folderExists(source);
    const std::string ext =
        extensionOf(lastSegment(artifact.sourcePath)) + (isFolder ? ".zip" : "");
    std::string name = baseName + ext;
    for (int k = 2; used.contains(name); ++k) name = baseName + "_" + std::to_string(k) + ext;
    used.insert(name);
    if (!isPlainSegment(name)) {
      // A base name with a "/" would write outside the artifact folder.
      storage.failures.push_back(copyFailure(artifact, "Zielname verlässt den Artefaktordner"));
      stored.push_back(artifact);
      continue;
    }
    const fs::path target = folder / name;

    bool copied = false;
    try {
      if (isFolder && toLowerAscii(artifact.sourcePath).ends_with(".app")) {
        refuseLoop(source, folder);
        clearTarget(target);
        try {
          co_await runDitto(source, target);
        } catch (const StoreFailure&) {
          std::error_code ignored;
          fs::remove(target, ignored);
          throw;
        }
      } else {
        if (blockingExecutor_) {
          auto work = [&source, &target, &folder, isFolder] {
            copyInto(source, target, folder, isFolder);
            return true;
          };
          co_await onPool(*blockingExecutor_, std::move(work));
        } else {
          copyInto(source, target, folder, isFolder);
        }
      }
      copied = true;
    } catch (const std::system_error& error) {
      // filesystem_error too; the artifact stays unstored and the run goes on.
      storage.failures.push_back(copyFailure(artifact, copyFailureReason(error.code())));
    } catch (const StoreFailure& error) {
      storage.failures.push_back(copyFailure(artifact, error.what()));
    }
    if (!copied) {
      stored.push_back(artifact);
      continue;
    }

    Artifact result = artifact;
    result.storedPath = target.string();
    std::error_code error;
    if (fs::is_regular_file(fs::status(target, error))) {
      const uintmax_t size = fs::file_size(target, error);
      if (!error) result.sizeBytes = static_cast<int64_t>(size);
    }
    stored.push_back(std::move(result));
  }
  co_return storage;
}

std::string ArtifactScanner::artifactBaseName(std::optional<int64_t> buildNumber,
                                              BuildPlatform platform, std::string_view projectId,
                                              const std::optional<std::string>& buildName) {
  return slugify(projectId) + "_" + versionText(buildNumber, buildName) + "_" +
         std::string(wire(platform));
}

fs::path ArtifactScanner::artifactDirectoryFor(std::string_view root,
                                               std::optional<int64_t> buildNumber,
                                               std::string_view presetId,
                                               std::string_view projectId, TimePoint startedAt,
                                               const std::optional<std::string>& buildName) {
  const fs::path path = fs::path(expandTilde(root)) / slugify(projectId) / slugify(presetId) /
                        (versionText(buildNumber, buildName) + "_" + localMinuteStamp(startedAt));
  return uniqueDirectory(path);
}

namespace {

// The path an "ANVILO_ARTIFACT=<path>" line reports, trimmed; nothing for
// any other line or an empty path.
std::optional<std::string_view> reportedPathOf(std::string_view line) {
  static const Regex reportedPattern(R"(^\s*ANVILO_ARTIFACT\s*=\s*(.+?)\s*$)");
  const std::optional<RegexMatch> match = reportedPattern.find(line);
  if (!match) return std::nullopt;
  const std::string_view path = trim(match->str(1));
  if (path.empty()) return std::nullopt;
  return path;
}

// The path of a flutter "Built …" line, as parseFlutterOutputPaths takes it.
std::optional<std::string_view> flutterOutputPathOf(std::string_view line) {
  static const Regex flutterBuiltPattern(
      R"(^\s*(?:[✓√✓]\s*)?Built\s+(?:IPA\s+to\s+)?(.+?)(?:\s+\([\d.,]+\s*[KMGT]?B\))?\s*$)");
  const std::optional<RegexMatch> match = flutterBuiltPattern.find(line);
  if (!match) return std::nullopt;
  std::string_view path = trim(match->str(1));
  if (path.empty()) return std::nullopt;
  // flutter ends "Built IPA to <folder>." with a period.
  if (path.ends_with('.') && !path.ends_with("..")) path.remove_suffix(1);
  if (path.find(' ') != std::string_view::npos) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> ArtifactScanner::parseReportedPaths(
    const std::vector<std::string>& lines) {
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    if (std::optional<std::string_view> path = reportedPathOf(line)) paths.emplace_back(*path);
  }
  return paths;
}

std::vector<std::string> ArtifactScanner::parseFlutterOutputPaths(
    const std::vector<std::string>& lines) {
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    if (std::optional<std::string_view> path = flutterOutputPathOf(line)) paths.emplace_back(*path);
  }
  return paths;
}

bool ArtifactScanner::mayNameArtifact(std::string_view line) {
  // Both patterns need their keyword; nearly every line lacks it, and the
  // look for it is far cheaper than the patterns, which then read the line
  // where it lies.
  return (line.find("ANVILO_ARTIFACT") != std::string_view::npos && reportedPathOf(line)) ||
         (line.find("Built") != std::string_view::npos && flutterOutputPathOf(line));
}

std::vector<std::string> ArtifactScanner::expectedGlobs(const BuildPreset& preset) {
  const std::string mode(wire(preset.buildMode));
  std::string capitalized = mode;
  if (!capitalized.empty())
    capitalized[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalized[0])));
  const std::string_view flavor = preset.flavor ? trim(*preset.flavor) : std::string_view();
  const std::string modeDir = flavor.empty() ? mode : std::string(flavor) + capitalized;
  switch (preset.outputType) {
    case OutputType::appbundle:
      return {"build/app/outputs/bundle/" + modeDir + "/*.aab"};
    case OutputType::apk:
      return {"build/app/outputs/flutter-apk/*.apk", "build/app/outputs/apk/" + modeDir + "/*.apk"};
    case OutputType::ipa:
      return {"build/ios/ipa/*.ipa"};
    case OutputType::web:
      return {"build/web"};
    case OutputType::macos:
      return {"build/macos/Build/Products/" + capitalized + "/*.app"};
    case OutputType::custom:
      break;
  }
  return {};
}

std::optional<std::string> ArtifactScanner::expectedExtension(const BuildPreset& preset) {
  switch (preset.outputType) {
    case OutputType::appbundle:
      return ".aab";
    case OutputType::apk:
      return ".apk";
    case OutputType::ipa:
      return ".ipa";
    case OutputType::macos:
      return ".app";
    case OutputType::web:
    case OutputType::custom:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> ArtifactScanner::sha256OfFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
      return std::nullopt;
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace anvilo
