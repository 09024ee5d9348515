#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/build_run.h"

namespace anvilo {

class ApiRouter;
class DownloadTickets;

// What may be handed out through a download link, read afresh for every
// ticket: whatever lies strictly inside the artifact root, and the artifacts
// the runs name.
struct DownloadScope {
  // The configuration's artifact root as written (a leading "~" is the home
  // folder); a root that artifactRootRefusal refuses (blank, relative, a
  // system folder …) allows nothing below it.
  std::function<std::string()> artifactRoot;
  // The source and stored paths of every artifact of every run.
  std::function<std::vector<std::string>()> artifactPaths;
};

// The non-empty source and stored paths of every artifact of the runs.
std::vector<std::string> artifactPathsOf(const std::vector<BuildRun>& runs);

// "~" expanded, made absolute and normalised lexically ("." and ".." folded,
// no trailing "/"); links are not resolved.
std::filesystem::path normaliseDownloadPath(std::string_view path);

// True when the path, with its links resolved, lies strictly inside the
// resolved artifact root (unless artifactRootRefusal refuses that root), or
// equals the resolved form of one of the artifact paths. A path that cannot be resolved is compared
// as it is; one holding a NUL byte is never allowed.
bool isDownloadAllowed(const std::filesystem::path& path, std::string_view artifactRoot,
                       const std::vector<std::string>& artifactPaths);
// isDownloadAllowed for a path already resolved by resolveDownloadPath
// (server/downloads.h), so that the form checked is the form kept.
bool isResolvedDownloadAllowed(const std::filesystem::path& resolved, std::string_view artifactRoot,
                               const std::vector<std::string>& artifactPaths);

// POST "/downloads" {"path"}: checks the path against the scope (403
// „Herunterladen geht nur für Artefakte und den Sammelordner.") and that
// something is there (404 „<path> gibt es nicht."), then issues a ticket for
// the path and the resolved form that was checked, and answers {"url": link
// path, "name": last segment}. The ticket store must outlive the router.
void registerDownloadRoutes(ApiRouter& router, DownloadTickets& tickets, DownloadScope scope);

}  // namespace anvilo
