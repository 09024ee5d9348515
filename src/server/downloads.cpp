#include "server/downloads.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/child_process.h"
#include "core/on_pool.h"
#include "core/shell.h"
#include "core/uri_encoding.h"
#include "server/api_auth.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// ---- tickets ---------------------------------------------------------------

DownloadTickets::DownloadTickets(Clock now, std::chrono::milliseconds validity)
    : clock_(std::move(now)), validity_(validity) {}

TimePoint DownloadTickets::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

void DownloadTickets::dropExpired(TimePoint now) {
  std::erase_if(tickets_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

std::string DownloadTickets::issue(std::string path, std::string resolvedPath) {
  const TimePoint current = now();
  dropExpired(current);
  std::string token = ApiAuth::randomToken(32);
  // 256 random bits do not collide; the loop only guards the map's invariant.
  while (tickets_.contains(token)) token = ApiAuth::randomToken(32);
  tickets_[token] = DownloadTicket{.path = std::move(path),
                                   .resolvedPath = std::move(resolvedPath),
                                   .expiresAt = current + validity_};
  return std::string(kLinkPrefix) + token;
}

std::optional<DownloadTicket> DownloadTickets::redeem(std::string_view token) {
  dropExpired(now());
  auto found = tickets_.find(token);
  if (found == tickets_.end()) return std::nullopt;
  DownloadTicket ticket = std::move(found->second);
  tickets_.erase(found);
  return ticket;
}

std::optional<std::string> DownloadOptions::defaultDitto() {
#ifdef __APPLE__
  return std::string("/usr/bin/ditto");
#else
  return std::nullopt;
#endif
}

// ---- headers ---------------------------------------------------------------

namespace {

// The length of the UTF-8 sequence that starts with this byte; a stray byte
// counts as a character of its own.
size_t sequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  if (at + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The plain filename parameter: one "_" per character outside the safe set.
std::string plainFileName(std::string_view name) {
  std::string result;
  for (size_t at = 0; at < name.size();) {
    const size_t length = sequenceLength(name, at);
    const char c = name[at];
    const bool safe =
        length == 1 && (isAsciiAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-');
    result += safe ? c : '_';
    at += length;
  }
  return result;
}

}  // namespace

std::string contentDisposition(std::string_view name) {
  return "attachment; filename=\"" + plainFileName(name) + "\"; filename*=UTF-8''" +
         encodeUriComponent(name);
}

// ---- zipping ---------------------------------------------------------------

namespace {

struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
struct FolderClose {
  void operator()(DIR* folder) const { ::closedir(folder); }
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

// The errors of an O_NOFOLLOW opening that mean "a link is there" (BSDs
// answer EMLINK), or, with O_DIRECTORY, "no folder is there".
bool isLinkRefusal(int error) { return error == ELOOP || error == EMLINK || error == ENOTDIR; }

// The names in the open folder, "." and ".." left out.
std::vector<std::string> folderNames(int folder, const fs::path& shown) {
  // fdopendir takes over the descriptor it is given, so it gets a copy.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throwErrno("cannot open", shown);
  std::unique_ptr<DIR, FolderClose> listing(::fdopendir(copy));
  if (!listing) {
    ::close(copy);
    throwErrno("cannot open", shown);
  }
  // The copy shares its reading position with the original.
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) throwErrno("cannot read", shown);
  return names;
}

void writeFileData(archive* zip, int fd, const fs::path& shown) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot read", shown);
    }
    if (archive_write_data(zip, buffer.data(), static_cast<size_t>(n)) < 0) {
      throwArchiveError(zip, shown);
    }
  }
}

void writeEntryHeader(archive* zip, const std::string& name, const struct stat& info,
                      const fs::path& shown) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!entry) throw std::bad_alloc();
  archive_entry_copy_stat(entry.get(), &info);
  // Names are UTF-8 whatever this process's locale says; the zip marks them so.
  archive_entry_update_pathname_utf8(entry.get(), name.c_str());
  if (S_ISDIR(info.st_mode)) archive_entry_set_size(entry.get(), 0);
  // A warning (a name that is no valid UTF-8, kept as its bytes) still wrote the entry.
  if (archive_write_header(zip, entry.get()) < ARCHIVE_WARN) throwArchiveError(zip, shown);
}

// Adds everything below the open folder, each entry named `prefix` and its
// path below the folder. Entries are opened relative to their folder without
// following links; one that became a link since the listing is left out like
// any link.
void addFolderEntries(archive* zip, int folder, const std::string& prefix) {
  struct Child {
    // The name as the entry's names sort: a folder's with its "/".
    std::string key;
    std::string name;
    bool folder = false;
  };
  std::vector<Child> children;
  for (std::string& name : folderNames(folder, prefix)) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throwErrno("cannot read", prefix + name);
    }
    if (S_ISDIR(info.st_mode)) {
      children.push_back({name + "/", name, true});
    } else if (S_ISREG(info.st_mode)) {
      children.push_back({name, name, false});
    }
  }
  // Sorting siblings by these keys lists the whole tree in the order of its
  // full entry names: the names below a folder all start with its key.
  std::sort(children.begin(), children.end(),
            [](const Child& a, const Child& b) { return a.key < b.key; });

  for (const Child& child : children) {
    const std::string name = prefix + child.key;
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (child.folder ? O_DIRECTORY : O_NONBLOCK);
    const UniqueFd opened(::openat(folder, child.name.c_str(), flags));
    if (!opened) {
      if (isLinkRefusal(errno)) continue;
      throwErrno("cannot open", name);
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) throwErrno("cannot read", name);
    if (child.folder) {
      writeEntryHeader(zip, name, info, name);
      addFolderEntries(zip, opened.get(), name);
    } else if (S_ISREG(info.st_mode)) {
      writeEntryHeader(zip, name, info, name);
      writeFileData(zip, opened.get(), name);
    }
  }
}

}  // namespace

void writeFolderZip(int folder, std::string_view topName, const fs::path& target) {
  std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
  if (!zip) throw std::bad_alloc();
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(zip.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_open_filename(zip.get(), target.c_str()) != ARCHIVE_OK) {
    throwArchiveError(zip.get(), target);
  }
  addFolderEntries(zip.get(), folder, std::string(topName) + "/");
  if (archive_write_close(zip.get()) != ARCHIVE_OK) throwArchiveError(zip.get(), target);
}

void writeFolderZip(const fs::path& folder, const fs::path& target) {
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) throwErrno("cannot open", folder);
  writeFolderZip(opened.get(), folder.filename().string(), target);
}

// ---- opening ---------------------------------------------------------------

OpenedDownload openDownloadWithoutLinks(const fs::path& resolved) {
  const ApiException gone = ApiException::notFound("Die Datei gibt es nicht mehr.");
  const std::string& text = resolved.native();
  if (!resolved.is_absolute() || text.find('\0') != std::string::npos) throw gone;
  std::vector<std::string> segments;
  for (const fs::path& segment : resolved.relative_path()) {
    if (!segment.empty()) segments.push_back(segment.string());
  }
  // "/" itself is never a download.
  if (segments.empty()) throw gone;

  UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw std::system_error(errno, std::generic_category(), "/");
  for (size_t at = 0; at < segments.size(); ++at) {
    const std::string& segment = segments[at];
    // A resolved path holds neither; should one come, it would walk elsewhere.
    if (segment == "." || segment == "..") throw gone;
    const bool last = at + 1 == segments.size();
    // O_NONBLOCK: a FIFO at the end must not wait for a writer.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
    UniqueFd next(::openat(folder.get(), segment.c_str(), flags));
    if (!next) {
      // ENXIO, EOPNOTSUPP: a socket or a device, neither file nor folder.
      if (errno == ENOENT || errno == ENXIO || errno == EOPNOTSUPP || isLinkRefusal(errno)) {
        throw gone;
      }
      throw std::system_error(errno, std::generic_category(), text);
    }
    if (!last) {
      folder = std::move(next);
      continue;
    }
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) {
      throw std::system_error(errno, std::generic_category(), text);
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) throw gone;
    OpenedDownload opened;
    opened.parent = std::move(folder);
    opened.target = std::move(next);
    opened.name = segment;
    opened.folder = S_ISDIR(info.st_mode);
    opened.device = info.st_dev;
    opened.inode = info.st_ino;
    return opened;
  }
  throw gone;
}

namespace {

// The archiver names the top entry by the name it is given; a leading "-"
// would read as an option.
std::string dittoSource(const std::string& name) {
  return name.starts_with('-') ? "./" + name : name;
}

// Exit code of ditto, run in the folder's parent on the folder's name, so
// that no path above it is looked up again; throws std::system_error when it
// cannot be started.
asio::awaitable<int> runDitto(const std::string& ditto, const OpenedDownload& opened,
                              const fs::path& target) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec spec;
  spec.executable = ditto;
  std::string source = dittoSource(opened.name);
  spec.args = {"-c", "-k", "--sequesterRsrc", "--keepParent", std::move(source), target.string()};
  spec.environment = inheritableEnvironment();
  spec.workingDirectoryFd = opened.parent.get();
  const std::unique_ptr<ChildProcess> child = ChildProcess::start(executor, spec);
  co_return co_await child->run([](bool, std::string) {});
}

// True while the name in the parent is still the opened folder itself, not a
// link or another folder put in its place.
bool stillTheOpenedFolder(const OpenedDownload& opened) {
  struct stat info {};
  return ::fstatat(opened.parent.get(), opened.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode) && info.st_dev == opened.device && info.st_ino == opened.inode;
}

// References only: the caller awaits, and g++ 12 may destroy a copy made
// inside the co_await twice.
asio::awaitable<void> zipDirectory(const OpenedDownload& opened, const fs::path& target,
                                   const asio::any_io_executor& pool,
                                   const DownloadOptions& options) {
  if (options.ditto) {
    const int exitCode = co_await runDitto(*options.ditto, opened, target);
    // ditto reads by name: its archive counts only when the name led to the
    // opened folder throughout, as far as can be seen afterwards.
    if (exitCode == 0 && stillTheOpenedFolder(opened)) co_return;
    std::error_code ignored;
    fs::remove(target, ignored);
  }
  // Reading a large folder would stall every other request on the loop.
  const int folder = opened.target.get();
  const std::string& name = opened.name;
  auto work = [folder, &name, &target] { writeFolderZip(folder, name, target); };
  co_await onPool(pool, std::move(work));
}

// A new folder "<root>/av-download<random>" only we can enter.
fs::path makeTempFolder(const fs::path& root) {
  std::string pattern = (root / "av-downloadXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throwErrno("cannot create temporary folder", pattern);
  return fs::path(pattern);
}

void removeQuietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

asio::awaitable<std::optional<FileAnswer>> redeemAndServe(DownloadTickets& tickets,
                                                          std::string token,
                                                          asio::any_io_executor pool,
                                                          DownloadOptions options) {
  std::optional<DownloadTicket> ticket = tickets.redeem(token);
  if (!ticket) co_return std::nullopt;
  FileAnswer answer =
      co_await serveDownload(std::move(*ticket), std::move(pool), std::move(options));
  co_return answer;
}

}  // namespace

fs::path resolveDownloadPath(const fs::path& path) {
  // The system would cut such a path short and resolve another one.
  if (path.native().find('\0') != std::string::npos) return path;
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

asio::awaitable<FileAnswer> serveDownload(DownloadTicket ticket, asio::any_io_executor pool,
                                          DownloadOptions options) {
  const fs::path path(ticket.path);
  const std::string name = path.filename().string();
  // What was checked is what is sent: a path that resolves elsewhere now (a
  // file or folder on the way swapped for a link) is treated as gone …
  const fs::path resolved = resolveDownloadPath(path);
  if (resolved.native() != ticket.resolvedPath) {
    throw ApiException::notFound("Die Datei gibt es nicht mehr.");
  }
  if (options.beforeOpen) options.beforeOpen();
  // … and a swap between that look and the opening finds a link on the way.
  OpenedDownload opened = openDownloadWithoutLinks(resolved);

  FileAnswer answer;
  if (opened.folder) {
    const fs::path root = options.tempRoot.empty() ? fs::temp_directory_path() : options.tempRoot;
    const fs::path temp = makeTempFolder(root);
    const std::string downloadName = name + ".zip";
    const fs::path zipFile = temp / downloadName;
    try {
      co_await zipDirectory(opened, zipFile, pool, options);
    } catch (...) {
      removeQuietly(temp);
      throw;
    }
    answer.path = zipFile;
    answer.headers.set("Content-Disposition", contentDisposition(downloadName));
    answer.afterSend = [temp] { removeQuietly(temp); };
  } else {
    answer.path = resolved;
    answer.opened = std::move(opened.target);
    answer.headers.set("Content-Disposition", contentDisposition(name));
  }
  answer.contentType = "application/octet-stream";
  co_return answer;
}

std::function<asio::awaitable<std::optional<FileAnswer>>(std::string ticket)> downloadHook(
    DownloadTickets& tickets, asio::any_io_executor pool, DownloadOptions options) {
  return [&tickets, pool = std::move(pool), options = std::move(options)](std::string token) {
    return redeemAndServe(tickets, std::move(token), pool, options);
  };
}

}  // namespace anvilo
