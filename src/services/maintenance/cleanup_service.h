#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "models/cleanup_candidate.h"

namespace anvilo {

// What the retention clean-up must never propose: the logs and artifact
// folders of runs that are queued or running. Paths as the runs name them.
struct ActiveRunFiles {
  std::set<std::string> logFiles;
  std::set<std::string> artifactFolders;
};

// The retention clean-up of old logs and artifact run folders: previews of
// what the retention settings let go, and their deletion. Everything here
// reads and deletes on the disk and blocks: call it on the blocking pool, from
// a snapshot taken on the event loop. Holds only the logs folder; safe to use
// from any thread.
class CleanupService {
 public:
  explicit CleanupService(std::filesystem::path logsDir);

  // The ".log" files directly in the logs folder modified before now minus
  // keepDays days, oldest first; empty when the folder is missing. Links and
  // the logs of active runs are never candidates. Throws
  // std::filesystem::filesystem_error when a candidate's size cannot be read.
  std::vector<CleanupCandidate> previewLogs(int64_t keepDays, const ActiveRunFiles& active = {},
                                            TimePoint now = std::chrono::system_clock::now()) const;
  // The run folders (third level below the root: project, preset, run) that
  // are older than keepDays days or beyond the newest keepPerPreset of their
  // preset, oldest first; empty when the root (a leading "~" expanded) is no
  // folder. Links are never descended into nor proposed, and the folders of
  // active runs are never candidates (nor counted among the kept).
  std::vector<CleanupCandidate> previewArtifacts(
      const std::string& root, int64_t keepDays, int64_t keepPerPreset,
      const ActiveRunFiles& active = {}, TimePoint now = std::chrono::system_clock::now()) const;
  // Deletes the candidates in order: a folder with everything below it, a
  // file, a link as a link (never what it points to); a path where nothing
  // is goes without a word. The error lines ("<name>: <message>") of the
  // candidates that failed; the others are deleted regardless.
  std::vector<std::string> deleteCandidates(const std::vector<CleanupCandidate>& candidates) const;

  const std::filesystem::path& logsDir() const { return logsDir_; }

 private:
  std::filesystem::path logsDir_;
};

// What of a deletion request may go: each requested candidate must lie
// strictly inside the artifact root or the logs folder (the links of its way
// resolved, its last component taken as it is) and, unless nothing is at its
// path any more, be one of `proposed` (a fresh preview of the server's).
// Either the German refusal, for the first candidate that fails, or the
// proposed candidates that the request names, in its order, once each; the
// deletion then goes by the server's own paths, never by the request's text.
struct CleanupSelection {
  std::optional<std::string> refusal;
  std::vector<CleanupCandidate> chosen;
};
CleanupSelection selectForDeletion(const std::vector<CleanupCandidate>& requested,
                                   const std::string& artifactRoot,
                                   const std::filesystem::path& logsDir,
                                   const std::vector<CleanupCandidate>& proposed);

}  // namespace anvilo
