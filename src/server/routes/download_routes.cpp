#include "server/routes/download_routes.h"

#include <system_error>
#include <utility>

#include "api/api.h"
#include "core/artifact_root.h"
#include "core/home_io.h"
#include "core/json_utils.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "server/api_router.h"
#include "server/downloads.h"

namespace anvilo {

namespace fs = std::filesystem;

std::vector<std::string> artifactPathsOf(const std::vector<BuildRun>& runs) {
  std::vector<std::string> paths;
  for (const BuildRun& run : runs) {
    for (const Artifact& artifact : run.artifacts) {
      if (!artifact.sourcePath.empty()) paths.push_back(artifact.sourcePath);
      if (artifact.storedPath && !artifact.storedPath->empty()) {
        paths.push_back(*artifact.storedPath);
      }
    }
  }
  return paths;
}

fs::path normaliseDownloadPath(std::string_view path) {
  std::error_code error;
  fs::path absolute = fs::absolute(fs::path(expandTilde(path)), error);
  if (error) absolute = fs::path(expandTilde(path));
  fs::path normal = absolute.lexically_normal();
  // "/a/b/" names the same folder as "/a/b"; the last segment must be "b".
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

namespace {

// Strictly below: the folder itself is not inside itself. Both are absolute
// and free of "." and "..", so comparing segments is enough.
bool isStrictlyInside(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    // A trailing "/" of the folder leaves an empty last segment.
    if (outer->empty() && std::next(outer) == folder.end()) break;
    if (inner == path.end() || *inner != *outer) return false;
  }
  for (; inner != path.end(); ++inner) {
    if (!inner->empty()) return true;
  }
  return false;
}

}  // namespace

bool isDownloadAllowed(const fs::path& path, std::string_view artifactRoot,
                       const std::vector<std::string>& artifactPaths) {
  return isResolvedDownloadAllowed(resolveDownloadPath(path), artifactRoot, artifactPaths);
}

bool isResolvedDownloadAllowed(const fs::path& target, std::string_view artifactRoot,
                               const std::vector<std::string>& artifactPaths) {
  // The system would cut such a path short, so it would name another file
  // than the one checked here.
  if (target.native().find('\0') != std::string::npos) return false;
  // A root that may not collect the builds (relative, so resolved against the
  // working folder; "/", the home or a system folder, also through a link)
  // opens nothing below it.
  if (!artifactRootRefusal(artifactRoot, defaultHomeDirectory())) {
    const fs::path root = resolveDownloadPath(normaliseDownloadPath(artifactRoot));
    if (isStrictlyInside(target, root)) return true;
  }
  for (const std::string& artifactPath : artifactPaths) {
    if (artifactPath.empty()) continue;
    if (resolveDownloadPath(normaliseDownloadPath(artifactPath)) == target) return true;
  }
  return false;
}

void registerDownloadRoutes(ApiRouter& router, DownloadTickets& tickets, DownloadScope scope) {
  router.post("/downloads",
              [&tickets, scope = std::move(scope)](
                  ApiRequest request) -> boost::asio::awaitable<std::optional<Json>> {
                const fs::path path = normaliseDownloadPath(request.field<std::string>("path"));
                const std::string root = scope.artifactRoot ? scope.artifactRoot() : "";
                const std::vector<std::string> artifacts =
                    scope.artifactPaths ? scope.artifactPaths() : std::vector<std::string>{};
                // Resolved once: the ticket keeps the form that was checked.
                const fs::path resolved = resolveDownloadPath(path);
                if (!isResolvedDownloadAllowed(resolved, root, artifacts)) {
                  throw ApiException(403,
                                     "Herunterladen geht nur für Artefakte und den Sammelordner.",
                                     "forbidden");
                }
                std::error_code error;
                if (!fs::exists(path, error)) {
                  throw ApiException::notFound(path.string() + " gibt es nicht.");
                }
                Json answer = Json::object();
                answer["url"] = tickets.issue(path.string(), resolved.string());
                answer["name"] = path.filename().string();
                co_return answer;
              });
}

}  // namespace anvilo
