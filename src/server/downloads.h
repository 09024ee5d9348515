#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/unique_fd.h"
#include "server/api_server.h"

namespace anvilo {

// A path that one link may fetch once before it expires.
struct DownloadTicket {
  // Normalised and absolute, "~" already expanded; links not resolved.
  std::string path;
  // The path with its links resolved, as it was checked when the ticket was
  // issued; only what still resolves to it is sent.
  std::string resolvedPath;
  TimePoint expiresAt{};

  bool operator==(const DownloadTicket&) const = default;
};

// Single-use links for browsers, which cannot put the bearer token on a plain
// link: an authenticated request names the path, the link itself needs no
// token. Held in memory only, so a restart ends every ticket. Lives on the
// backend worker; issue and redeem never wait, so a ticket cannot be redeemed
// twice.
class DownloadTickets {
 public:
  using Clock = std::function<TimePoint()>;

  static constexpr std::chrono::seconds kValidity{120};
  // Put before the token in the link path.
  static constexpr std::string_view kLinkPrefix = "/api/v1/download/";

  // The clock defaults to the system clock; tests pass their own and a
  // validity of their choice.
  explicit DownloadTickets(Clock now = {}, std::chrono::milliseconds validity = kValidity);

  // Drops expired tickets, stores a ticket for the path and its resolved form
  // under a fresh random token (32 bytes, base64url) and returns its link path
  // "/api/v1/download/<token>".
  std::string issue(std::string path, std::string resolvedPath);

  // Drops expired tickets, then takes the token's ticket out of the store;
  // nothing for an unknown, used or expired token. A ticket is expired from
  // its expiry time on.
  std::optional<DownloadTicket> redeem(std::string_view token);

  // Tickets held, expired ones not yet dropped included.
  size_t size() const { return tickets_.size(); }

 private:
  void dropExpired(TimePoint now);
  TimePoint now() const;

  Clock clock_;
  std::chrono::milliseconds validity_;
  std::map<std::string, DownloadTicket, std::less<>> tickets_;
};

// How downloads are sent.
struct DownloadOptions {
  // The macOS archiver that zips a folder with its resource forks; none (the
  // default on other systems) uses the zip writer alone.
  std::optional<std::string> ditto = defaultDitto();
  // Where temporary zip folders go; empty means the system's temporary folder.
  std::filesystem::path tempRoot;
  // Runs after the path was looked at again and just before it is opened;
  // tests change the folders there, where a swap would otherwise win the race.
  std::function<void()> beforeOpen;

  static std::optional<std::string> defaultDitto();
};

// A download's file or folder, opened without following any link.
struct OpenedDownload {
  // The folder that holds it, and it itself.
  UniqueFd parent;
  UniqueFd target;
  // Its last segment.
  std::string name;
  bool folder = false;
  // Device and inode, to tell whether the name still leads to it.
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens a path whose links were resolved when it was checked: from "/" one
// segment at a time with O_NOFOLLOW, each folder with O_DIRECTORY, so that
// whatever became a link since (a folder on the way, the last segment) is
// refused instead of followed. Throws ApiException 404 „Die Datei gibt es
// nicht mehr." when a segment is missing or a link, or the end is neither a
// regular file nor a folder; std::system_error for other refusals (no
// permission). Never blocks on a FIFO.
OpenedDownload openDownloadWithoutLinks(const std::filesystem::path& resolved);

// The path with all links resolved; the path unchanged when the file system
// cannot resolve it (nothing there, no permission) or it holds a NUL byte.
std::filesystem::path resolveDownloadPath(const std::filesystem::path& path);

// The answer that sends the ticket's file, or its folder as a zip archive made
// in a new temporary folder "av-download…" that afterSend removes. The path is
// resolved again; what it resolves to now must be the ticket's resolvedPath,
// which is then opened without following any link
// (openDownloadWithoutLinks): the answer carries the open file, and a folder
// is zipped from its open descriptor, so nothing swapped for a link after the
// check is sent. Throws ApiException 404 „Die Datei gibt es nicht mehr." when
// nothing is there any more, the path resolves elsewhere now or a link is in
// the way; a failure of zipping (a system_error, e.g. ditto that cannot be
// started) is passed on after the temporary folder was removed. The zip
// writer runs on `pool` (a thread pool), never on the caller's event loop;
// ditto runs as a child process in the folder's opened parent, and its
// archive is used only when the folder's name still leads to the opened
// folder after it ended.
boost::asio::awaitable<FileAnswer> serveDownload(DownloadTicket ticket,
                                                 boost::asio::any_io_executor pool,
                                                 DownloadOptions options = {});

// The server's downloads hook over a ticket store: redeems the ticket and
// sends its download (serveDownload on `pool`); nothing for an unknown, used
// or expired ticket. The store and the pool must outlive the server.
std::function<boost::asio::awaitable<std::optional<FileAnswer>>(std::string ticket)> downloadHook(
    DownloadTickets& tickets, boost::asio::any_io_executor pool, DownloadOptions options = {});

// The "Content-Disposition" value for a download name: the name with every
// character but A–Z, a–z, 0–9, ".", "_", "+" and "-" made "_" as filename, and
// the name percent-encoded as a URI component as filename* (RFC 6266/5987).
std::string contentDisposition(std::string_view name);

// Writes a zip archive of the folder to `target` without outside tools: every
// sub-folder (as "<entry>/") and file below it, named "<folder name>/<path
// relative to the folder>", in the order of those names. Links are not
// followed and left out, as is anything that is neither file nor folder. The
// folder itself is opened even when reached through a link. Blocking. Throws
// std::filesystem::filesystem_error.
void writeFolderZip(const std::filesystem::path& folder, const std::filesystem::path& target);
// The same for a folder that is open already, its entries named
// "<topName>/…": below it, every entry is opened relative to its open folder
// and without following links, never by path. The descriptor stays the
// caller's.
void writeFolderZip(int folder, std::string_view topName, const std::filesystem::path& target);

}  // namespace anvilo
