#include "services/maintenance/cleanup_service.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "core/text_paths.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// The type of the entry itself: a link is a link, whatever it points to.
fs::file_type ownType(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type();
}

// The direct subfolders (no links), unordered; none when listing fails.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory) {
      found.push_back(it->path());
    }
  }
  return found;
}

TimePoint toSystemTime(fs::file_time_type time) {
  return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::file_clock::to_sys(time));
}

// The entry's own modification time; the local epoch when it cannot be read.
TimePoint modifiedOf(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return localEpoch();
  return toSystemTime(time);
}

// The sum of the lengths of the files below the folder (links not followed);
// nothing when some part cannot be listed.
std::optional<int64_t> treeSize(const fs::path& folder) {
  int64_t sum = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entryError;
    if (it->symlink_status(entryError).type() == fs::file_type::regular) {
      const uintmax_t size = it->file_size(entryError);
      if (entryError) return std::nullopt;
      sum += static_cast<int64_t>(size);
    }
    if (entryError) return std::nullopt;
  }
  if (error) return std::nullopt;
  return sum;
}

// The path with the links of its parent resolved and the last component as it
// is, since that one is deleted as it stands (a link as a link).
fs::path placeOf(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  fs::path parent = normal.parent_path();
  fs::path name = normal.filename();
  if (name.empty()) {  // "…/folder/"
    name = parent.filename();
    parent = parent.parent_path();
  }
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(parent, error);
  return (error ? parent : resolved) / name;
}

fs::path canonicalRoot(const fs::path& root) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(root.lexically_normal(), error);
  return error ? root.lexically_normal() : resolved;
}

// Below the root, never the root itself, by whole components.
bool strictlyInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty() && *p != ".") return true;
  }
  return false;
}

std::set<fs::path> placesOf(const std::set<std::string>& paths) {
  std::set<fs::path> places;
  for (const std::string& path : paths) {
    if (!path.empty()) places.insert(placeOf(path));
  }
  return places;
}

void sortOldestFirst(std::vector<CleanupCandidate>& candidates) {
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const CleanupCandidate& a, const CleanupCandidate& b) { return a.modified < b.modified; });
}

}  // namespace

CleanupService::CleanupService(fs::path logsDir) : logsDir_(std::move(logsDir)) {}

std::vector<CleanupCandidate> CleanupService::previewLogs(int64_t keepDays,
                                                          const ActiveRunFiles& active,
                                                          TimePoint now) const {
  std::vector<CleanupCandidate> candidates;
  if (ownType(logsDir_) != fs::file_type::directory) return candidates;
  const TimePoint cutoff = now - std::chrono::hours(24) * keepDays;
  const std::set<fs::path> protectedLogs = placesOf(active.logFiles);
  std::error_code error;
  fs::directory_iterator it(logsDir_, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::regular) continue;
    if (path.extension() != ".log") continue;
    const TimePoint modified = modifiedOf(path);
    if (!(modified < cutoff)) continue;
    if (protectedLogs.count(placeOf(path)) != 0) continue;
    // A log that vanished since the listing fails the preview: sizes must be
    // what is deleted.
    const uintmax_t size = fs::file_size(path);
    candidates.push_back(CleanupCandidate{
        .path = path.string(),
        .modified = modified,
        .reason = olderThanReason(keepDays),
        .sizeBytes = static_cast<int64_t>(size),
    });
  }
  sortOldestFirst(candidates);
  return candidates;
}

std::vector<CleanupCandidate> CleanupService::previewArtifacts(const std::string& root,
                                                               int64_t keepDays,
                                                               int64_t keepPerPreset,
                                                               const ActiveRunFiles& active,
                                                               TimePoint now) const {
  std::vector<CleanupCandidate> candidates;
  const fs::path base(expandTilde(root));
  std::error_code error;
  if (!fs::is_directory(base, error)) return candidates;
  const TimePoint cutoff = now - std::chrono::hours(24) * keepDays;
  const std::set<fs::path> protectedFolders = placesOf(active.artifactFolders);
  for (const fs::path& projectFolder : subfolders(base)) {
    for (const fs::path& presetFolder : subfolders(projectFolder)) {
      std::vector<std::pair<fs::path, TimePoint>> runs;
      for (const fs::path& runFolder : subfolders(presetFolder)) {
        // A run still going is neither deleted nor counted: it is not among
        // the finished ones that the count keeps.
        if (protectedFolders.count(placeOf(runFolder)) != 0) continue;
        runs.emplace_back(runFolder, modifiedOf(runFolder));
      }
      std::stable_sort(runs.begin(), runs.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      for (size_t i = 0; i < runs.size(); ++i) {
        const bool old = runs[i].second < cutoff;
        const bool beyond = static_cast<int64_t>(i) >= keepPerPreset;
        if (!old && !beyond) continue;
        std::string reason;
        if (old) reason = olderThanReason(keepDays);
        if (beyond) reason += (reason.empty() ? "" : ", ") + beyondCountReason(keepPerPreset);
        candidates.push_back(CleanupCandidate{
            .path = runs[i].first.string(),
            .modified = runs[i].second,
            .reason = std::move(reason),
            .sizeBytes = treeSize(runs[i].first),
        });
      }
    }
  }
  sortOldestFirst(candidates);
  return candidates;
}

std::vector<std::string> CleanupService::deleteCandidates(
    const std::vector<CleanupCandidate>& candidates) const {
  std::vector<std::string> errors;
  for (const CleanupCandidate& candidate : candidates) {
    const fs::path path(candidate.path);
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    if (type == fs::file_type::not_found) continue;
    if (!error) {
      // remove_all takes a link itself away and never follows one below.
      if (type == fs::file_type::directory) {
        fs::remove_all(path, error);
      } else {
        fs::remove(path, error);
      }
    }
    if (error) {
      fs::path name = path.filename();
      if (name.empty()) name = path.parent_path().filename();
      errors.push_back(name.string() + ": " + error.message());
    }
  }
  return errors;
}

CleanupSelection selectForDeletion(const std::vector<CleanupCandidate>& requested,
                                   const std::string& artifactRoot, const fs::path& logsDir,
                                   const std::vector<CleanupCandidate>& proposed) {
  const fs::path roots[] = {canonicalRoot(fs::path(expandTilde(artifactRoot))),
                            canonicalRoot(logsDir)};
  std::map<fs::path, const CleanupCandidate*> proposedByPlace;
  for (const CleanupCandidate& candidate : proposed) {
    proposedByPlace.emplace(placeOf(candidate.path), &candidate);
  }
  CleanupSelection selection;
  std::set<fs::path> taken;
  for (const CleanupCandidate& candidate : requested) {
    const fs::path path(candidate.path);
    const fs::path place = path.is_absolute() ? placeOf(path) : fs::path();
    const bool inside = !place.empty() &&
                        std::any_of(std::begin(roots), std::end(roots), [&](const fs::path& root) {
                          return strictlyInside(place, root);
                        });
    if (!inside) {
      return {.refusal = candidate.path + " liegt weder im Sammelordner noch bei den Logs."};
    }
    // Gone already: nothing to refuse, nothing to delete.
    if (ownType(place) == fs::file_type::not_found) continue;
    auto found = proposedByPlace.find(place);
    if (found == proposedByPlace.end()) {
      return {.refusal = candidate.path +
                         " ist nach den aktuellen Aufbewahrungs-Einstellungen kein Löschkandidat."};
    }
    if (taken.insert(place).second) selection.chosen.push_back(*found->second);
  }
  return selection;
}

}  // namespace anvilo
