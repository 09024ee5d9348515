#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "models/file_patch.h"

namespace anvilo {

// What an undo did, in the backup's order.
struct UndoResult {
  std::vector<std::string> restored;
  std::vector<std::string> skipped;

  // {"restored": [...], "skipped": [...]}.
  Json toJson() const;

  bool operator==(const UndoResult&) const = default;
};

// The only writer of project files for repairs: writes whole-file changes with
// a backup of every file it overwrites, and undoes them again.
//
// A file is written only while it still holds exactly the expected text, and
// restored only while it still holds exactly the written text; both are
// compared right before the write, and applies and undos run one after
// another on one strand of the blocking pool, so no two of them interleave.
// Files are replaced atomically (a temporary file beside them, flushed and
// renamed), keeping their permission bits, so a crash leaves the old or the
// new text. Only regular files inside the project's real folder are written,
// never through a symbolic link (writableProjectFile); any other path counts
// as skipped.
//
// A backup is a folder below the backups folder, named by the time of the
// apply in UTC ("2026-03-05T14-07-09-123456Z", "-1", "-2" … appended when two
// applies meet in one microsecond), holding "<k>.orig" with the text before of
// the k-th written file and "manifest.json" ({"label", "files": [{"path",
// "backup", "after"}], "root"}), all written before the first project file.
class PatchApplier {
 public:
  using Clock = std::function<TimePoint()>;

  // `clock` names the backups (the system clock when empty); tests fix it.
  PatchApplier(std::filesystem::path backupsDir, const boost::asio::any_io_executor& pool,
               Clock clock = {})
      : backupsDir_(std::move(backupsDir)),
        strand_(boost::asio::make_strand(pool)),
        clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

  const std::filesystem::path& backupsDir() const { return backupsDir_; }

  // Writes the changes that still fit: a change whose before equals its after
  // is left out of both lists; a file that is missing, differs from before or
  // may not be written is skipped. Without a written file no backup exists
  // and the result has no backup id. Errors of the file system (a file that
  // cannot be read or is no UTF-8, a failed write) throw; what was done until
  // then stays.
  boost::asio::awaitable<ApplyResult> apply(std::vector<FileChange> changes, std::string label,
                                            std::filesystem::path projectRoot) const;

  // Restores the files of one backup that still hold the written text; the
  // backup goes when nothing was skipped. An id that is no plain folder name,
  // or names no backup, gives two empty lists. A manifest that is not of the
  // form above throws std::runtime_error.
  boost::asio::awaitable<UndoResult> undo(std::string backupId) const;

  // The backup id of a moment, before any clash suffix.
  static std::string backupIdFor(TimePoint time);
  // Whether an id may name a backup folder: not empty, "." or "..", no separator.
  static bool plainBackupId(std::string_view id);

 private:
  std::filesystem::path backupsDir_;
  boost::asio::any_io_executor strand_;  // a strand of the pool
  Clock clock_;
};

}  // namespace anvilo
