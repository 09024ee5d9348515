#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "models/artifact.h"
#include "models/build_preset.h"
#include "models/enums.h"

namespace anvilo {

// What a build left behind, not yet stored, and why something expected was
// not found (German notes, in the order they arose).
struct ArtifactDetection {
  std::vector<Artifact> artifacts;
  std::vector<std::string> notes;

  bool operator==(const ArtifactDetection&) const = default;
};

// What ArtifactScanner::store made of the artifacts: all of them in their
// order, each stored one with storedPath and size set, and for each that could
// not be stored the German line "Artefakt „<name>" konnte nicht gesichert
// werden: <reason>".
struct ArtifactStorage {
  std::vector<Artifact> artifacts;
  std::vector<std::string> failures;

  bool operator==(const ArtifactStorage&) const = default;
};

// Finds the files a successful build produced and copies them into the run's
// artifact folder under uniform names.
//
// Detection tries, in this order, until one yields something: paths a script
// reports with "ANVILO_ARTIFACT=<path>", the "Built …" lines of flutter, the
// preset's artifactGlobs (only what changed during the build), and the
// standard output paths of the preset's output type. Relative paths are taken
// against the project folder, "~" is the home folder.
//
// Reported paths come from build output, that is from outside. They are read
// (typed, sized, hashed) wherever they point, but writing stays inside the
// artifact folder: stored names are single path segments, whatever is in a
// target's place (a planted link, say) is removed rather than written through,
// and a folder that contains the artifact folder is never archived into it.
//
// Holds no state besides where blocking work runs. With a blocking executor
// (a thread pool), detection and copying run there and the coroutines resume
// on the caller's executor; the work touches nothing but its own copies of the
// arguments. Without one, they run inline. The object must outlive the
// awaitables it hands out.
class ArtifactScanner {
 public:
  // Larger files are not hashed: reading them would hold a build up for long.
  static constexpr int64_t kMaxHashedBytes = int64_t{512} * 1024 * 1024;

  ArtifactScanner() = default;
  explicit ArtifactScanner(boost::asio::any_io_executor blockingExecutor)
      : blockingExecutor_(std::move(blockingExecutor)) {}

  // The artifacts of a build that started at `startedAt` and printed `lines`.
  // Missing files only add notes; a folder that matchGlobs cannot list throws
  // std::filesystem::filesystem_error.
  boost::asio::awaitable<ArtifactDetection> detect(std::vector<std::string> lines,
                                                   BuildPreset preset,
                                                   std::filesystem::path projectFolder,
                                                   TimePoint startedAt) const;

  // Copies each artifact into `folder` (created with its parents) as
  // baseName + extension, "_2", "_3" … for a name used before in this call; a
  // folder becomes a zip archive of its contents, a ".app" bundle a ditto
  // archive holding the bundle itself. Returns the artifacts in the same
  // order with storedPath and the stored size set; one that could not be
  // copied comes back unchanged, with a line in `failures` saying why. Only
  // the creation of `folder` throws.
  boost::asio::awaitable<ArtifactStorage> store(std::vector<Artifact> artifacts,
                                                std::string baseName,
                                                std::filesystem::path folder) const;

  // "<slug of project id>_<version>_<platform>", the version being the build
  // name with "+<build number>" when there is one, else "unversioniert":
  // "kunden-app_1.2.0+7_android". A "/" in the build name becomes "_", so
  // the name stays one path segment.
  static std::string artifactBaseName(std::optional<int64_t> buildNumber, BuildPlatform platform,
                                      std::string_view projectId,
                                      const std::optional<std::string>& buildName);

  // root/<slug of project id>/<slug of preset id>/<version>_<YYYYMMDD-HHMM of
  // startedAt in local time>, with "_2", "_3" … when taken. Creates nothing.
  static std::filesystem::path artifactDirectoryFor(std::string_view root,
                                                    std::optional<int64_t> buildNumber,
                                                    std::string_view presetId,
                                                    std::string_view projectId, TimePoint startedAt,
                                                    const std::optional<std::string>& buildName);

  // The paths of "ANVILO_ARTIFACT=<path>" lines, trimmed, in order, duplicates kept.
  static std::vector<std::string> parseReportedPaths(const std::vector<std::string>& lines);

  // The paths of flutter's "✓ Built <path> (12.3MB)" and "Built IPA to <path>."
  // lines; a final "." is dropped, paths with a blank are skipped.
  static std::vector<std::string> parseFlutterOutputPaths(const std::vector<std::string>& lines);

  // True when parseReportedPaths or parseFlutterOutputPaths takes a path from
  // the line. Both read each line on its own, so a list of only such lines
  // gives them (and detect) the same paths as the whole output.
  static bool mayNameArtifact(std::string_view line);

  // The standard output paths of the preset's output type, as globs relative
  // to the project folder; none for custom.
  static std::vector<std::string> expectedGlobs(const BuildPreset& preset);

  // ".aab", ".apk", ".ipa" or ".app" by output type; none for web and custom.
  static std::optional<std::string> expectedExtension(const BuildPreset& preset);

  // The SHA-256 of the file's content in lower-case hex, read in pieces;
  // nothing when it cannot be read.
  static std::optional<std::string> sha256OfFile(const std::filesystem::path& file);

 private:
  std::optional<boost::asio::any_io_executor> blockingExecutor_;
};

}  // namespace anvilo
