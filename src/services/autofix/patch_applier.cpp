/*
 * Applies whole-file changes to a project and undoes them again, each as one plain function that
 * the two coroutines hand to the pool's strand. Applying compares every change with the disk,
 * writes the old texts and a manifest to a fresh backup folder, then compares again and replaces
 * the project files. Undoing reads that manifest and puts an old text back where the file still
 * holds the text written. The manifest is the only link between the two, so its keys must stay the
 * same in manifestOf, in the rewrite inside applyNow, in entriesOf and in undoNow.
 */
#include "services/autofix/patch_applier.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/on_pool.h"
#include "core/utf8.h"
#include "services/autofix/project_files.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Carries the path and the system's error code in the exception, so a caller can show both.
[[noreturn]] void fail(std::string_view what, const fs::path& file, std::error_code error) {
  throw fs::filesystem_error(std::string(what), file, error);
}

// The file's text, read as UTF-8; throws when it cannot be read or is no UTF-8.
std::string readText(const fs::path& file) {
  std::string text;
  if (std::error_code error = readWholeFile(file, text)) fail("Datei nicht lesbar", file, error);
  // Bad encoding is thrown as the same exception type as a failed read, so callers need to handle
  // only one kind.
  if (!isValidUtf8(text))
    fail("Datei ist kein UTF-8", file, std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

// The mask drops the file type and keeps the set-id and sticky bits besides the permissions:
// 0100755 becomes 0755. When stat fails, 0644 is used.
mode_t modeOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0644;
  return info.st_mode & 07777;
}

// Replaces a project file, keeping its permission bits; the temporary file has
// a name of its own, as "<file>.tmp" could be one of the project's files.
void replaceFile(const fs::path& file, std::string_view text) {
  // The mode has to be read before the write, as the renamed temporary file is a new file that
  // knows nothing of the old one's bits.
  if (std::error_code error =
          writeFileAtomically(file, text, {.permissions = modeOf(file), .uniqueTemporary = true})) {
    fail("Datei nicht schreibbar", file, error);
  }
}

// Backups hold copies of project text, so only the owner may read them. The folder belongs to one
// apply, so the temporary file needs no unique name.
void writeOwnFile(const fs::path& file, std::string_view text) {
  if (std::error_code error = writeFileAtomically(file, text, {.permissions = 0600})) {
    fail("Sicherung nicht schreibbar", file, error);
  }
}

// Creates the backup folder of the id, or of the id with "-1", "-2" …, whichever
// does not exist yet; never one that another apply made.
std::pair<std::string, fs::path> createBackupFolder(const fs::path& backupsDir,
                                                    const std::string& base) {
  // Creates the parents only; mkdir below makes a single level.
  fs::create_directories(backupsDir);
  for (int n = 0;; ++n) {
    std::string id = n == 0 ? base : base + "-" + std::to_string(n);
    fs::path folder = backupsDir / id;
    // mkdir tests and creates in one step, so an existing folder shows up as EEXIST and the next
    // suffix is tried. Any other error must throw, or the loop would not end.
    if (::mkdir(folder.c_str(), 0700) == 0) return {id, folder};
    if (errno != EEXIST)
      fail("Sicherungsordner nicht anlegbar", folder, {errno, std::generic_category()});
  }
}

// A change that passed the first comparison. The pointer refers into the caller's list, which must
// outlive it unchanged; applyNow also uses it to recognise the same change in two lists.
struct Kept {
  const FileChange* change;
  fs::path target;  // the real file
};

// The number in "backup" is the position in `kept` and must match the loop in applyNow that writes
// the ".orig" files: the second entry is "1.orig". "after" is stored so that an undo can tell
// whether the file was edited since.
Json manifestOf(const std::string& label, const std::vector<Kept>& kept, const fs::path& folder,
                const fs::path& root) {
  Json files = Json::array();
  for (size_t k = 0; k < kept.size(); ++k) {
    files.push_back(Json{{"path", kept[k].change->path},
                         {"backup", (folder / (std::to_string(k) + ".orig")).string()},
                         {"after", kept[k].change->after}});
  }
  return Json{{"label", label}, {"files", std::move(files)}, {"root", root.string()}};
}

ApplyResult applyNow(const fs::path& backupsDir, const std::vector<FileChange>& changes,
                     const std::string& label, const fs::path& projectRoot,
                     const PatchApplier::Clock& clock) {
  ApplyResult result;
  std::vector<Kept> kept;
  for (const FileChange& change : changes) {
    if (change.before == change.after) continue;
    auto target = writableProjectFile(projectRoot, change.path);
    // The path check comes first, because readText throws for a file that is missing.
    if (target && readText(*target) == change.before) {
      kept.push_back({&change, *target});
    } else {
      result.skipped.push_back(change.path);
    }
  }
  // Returning before the folder is created leaves no empty backup behind.
  if (kept.empty()) return result;

  std::error_code error;
  // As given, made absolute: an undo resolves it again as writableProjectFile
  // does, and a canonical root would not hold paths named through a linked
  // parent folder (/tmp on macOS).
  const fs::path root = fs::absolute(projectRoot, error).lexically_normal();
  auto [id, folder] = createBackupFolder(backupsDir, PatchApplier::backupIdFor(clock()));
  // Every old text and the manifest are on disk before a project file changes. If the process dies
  // after the first of three writes, an undo restores that one and skips the other two, which do
  // not hold their "after" text.
  for (size_t k = 0; k < kept.size(); ++k) {
    writeOwnFile(folder / (std::to_string(k) + ".orig"), kept[k].change->before);
  }
  const fs::path manifest = folder / "manifest.json";
  writeOwnFile(manifest, dumpJson(manifestOf(label, kept, folder, root)));

  // Compared again right before each write: a user's editor may have saved
  // the file while the backups were written.
  std::vector<Kept> written;
  for (const Kept& entry : kept) {
    if (readText(entry.target) != entry.change->before) {
      result.skipped.push_back(entry.change->path);
      continue;
    }
    replaceFile(entry.target, entry.change->after);
    result.written.push_back(entry.change->path);
    written.push_back(entry);
  }
  // Every file changed between the two comparisons, so there is nothing to undo. A failed removal
  // is ignored and the result carries no backup id.
  if (written.empty()) {
    fs::remove_all(folder, error);
    return result;
  }
  // An entry left in for an unwritten file would be compared with a text it never got, so the undo
  // would report it as skipped and keep the folder.
  if (written.size() != kept.size()) {
    // The manifest lists what was written, each with its own backup file.
    Json files = Json::array();
    // The number must stay the position in `kept`, not in `written`. With a, b, c kept and b
    // skipped, the list names "0.orig" for a and "2.orig" for c.
    for (size_t k = 0; k < kept.size(); ++k) {
      for (const Kept& entry : written) {
        if (entry.change == kept[k].change) {
          files.push_back(Json{{"path", entry.change->path},
                               {"backup", (folder / (std::to_string(k) + ".orig")).string()},
                               {"after", entry.change->after}});
        }
      }
    }
    writeOwnFile(
        manifest,
        dumpJson(Json{{"label", label}, {"files", std::move(files)}, {"root", root.string()}}));
  }
  result.backupId = id;
  return result;
}

struct ManifestEntry {
  std::string path;
  fs::path backup;
  std::string after;
};

// Checks the whole manifest before undoNow touches a file, so one malformed entry stops the undo
// with nothing restored. The checks also make the plain [] access valid, which on a const object
// needs the key to exist.
std::vector<ManifestEntry> entriesOf(const Json& manifest) {
  auto malformed = [] { return std::runtime_error("Das Protokoll der Sicherung ist beschädigt."); };
  if (!manifest.is_object() || !jsonAt(manifest, "files").is_array()) throw malformed();
  std::vector<ManifestEntry> entries;
  for (const Json& file : manifest["files"]) {
    if (!file.is_object() || !jsonAt(file, "path").is_string() ||
        !jsonAt(file, "backup").is_string()) {
      throw malformed();
    }
    // An "after" that is no text counts as empty, so such an entry matches only an empty file.
    const Json& after = jsonAt(file, "after");
    entries.push_back({file["path"].get<std::string>(), fs::path(file["backup"].get<std::string>()),
                       after.is_string() ? after.get<std::string>() : std::string()});
  }
  return entries;
}

UndoResult undoNow(const fs::path& backupsDir, const std::string& backupId) {
  UndoResult result;
  // Must come before the id is joined to the folder: "../x" would lead out of it, and an absolute
  // path would replace it.
  if (!PatchApplier::plainBackupId(backupId)) return result;
  const fs::path folder = backupsDir / backupId;
  const fs::path manifestFile = folder / "manifest.json";
  std::error_code error;
  // symlink_status does not follow links, so a linked manifest counts as no backup, just like a
  // missing one.
  if (!fs::is_regular_file(fs::symlink_status(manifestFile, error))) return result;
  Json manifest;
  try {
    manifest = Json::parse(readText(manifestFile));
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("Das Protokoll der Sicherung ist beschädigt.");
  }
  const std::vector<ManifestEntry> entries = entriesOf(manifest);
  const Json& root = jsonAt(manifest, "root");

  for (const ManifestEntry& entry : entries) {
    std::optional<fs::path> target;
    if (root.is_string()) {
      // The path is checked afresh, since folders may have become links or vanished since the
      // apply.
      target = writableProjectFile(root.get<std::string>(), entry.path);
    } else if (fs::is_regular_file(fs::symlink_status(entry.path, error))) {
      target = fs::path(entry.path);  // an older backup without its root: never through a link
    }
    // A backup file of this backup only.
    const bool ownBackup = entry.backup.parent_path() == folder &&
                           fs::is_regular_file(fs::symlink_status(entry.backup, error));
    // Both checks precede readText, which throws for an unreadable file. The manifest stores full
    // backup paths, so entries are skipped when the backups folder is now reached by another path.
    if (target && ownBackup && readText(*target) == entry.after) {
      replaceFile(*target, readText(entry.backup));
      result.restored.push_back(entry.path);
    } else {
      result.skipped.push_back(entry.path);
    }
  }
  // After a skip the folder stays, as it holds the old text of the skipped file.
  if (result.skipped.empty()) fs::remove_all(folder);
  return result;
}

}  // namespace

Json UndoResult::toJson() const { return Json{{"restored", restored}, {"skipped", skipped}}; }

// Plain functions, not coroutines: g++ 12 frees the moved captures of a lambda
// made in a coroutine frame twice when it is handed on.
boost::asio::awaitable<ApplyResult> PatchApplier::apply(std::vector<FileChange> changes,
                                                        std::string label,
                                                        fs::path projectRoot) const {
  // Everything is captured by value, so the job on the pool does not depend on this object or the
  // caller's arguments.
  return onPool(strand_, [dir = backupsDir_, changes = std::move(changes), label = std::move(label),
                          root = std::move(projectRoot),
                          clock = clock_] { return applyNow(dir, changes, label, root, clock); });
}

boost::asio::awaitable<UndoResult> PatchApplier::undo(std::string backupId) const {
  return onPool(strand_,
                [dir = backupsDir_, id = std::move(backupId)] { return undoNow(dir, id); });
}

std::string PatchApplier::backupIdFor(TimePoint time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  // Division rounds toward zero, so times before 1970 need one second less to keep the fraction
  // positive: -1 microsecond gives second -1 and fraction 999999.
  std::time_t seconds =
      static_cast<std::time_t>(micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0));
  const int64_t fraction = micros - static_cast<int64_t>(seconds) * 1'000'000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string id =
      fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction / 1000);
  // Microseconds are added only when they are not zero: a fraction of 123456 ends in "-123456Z",
  // one of 123000 in "-123Z".
  if (fraction % 1000 != 0) id += fmt::format("{:03}", fraction % 1000);
  return id + "Z";
}

// The id has to stay one path component below the backups folder. A NUL is refused because it
// would cut the path short in system calls.
bool PatchApplier::plainBackupId(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

}  // namespace anvilo
