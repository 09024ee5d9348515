#pragma once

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

  static std::optional<std::string> defaultDitto();
};

// The path with all links resolved; the path unchanged when the file system
// cannot resolve it (nothing there, no permission) or it holds a NUL byte.
std::filesystem::path resolveDownloadPath(const std::filesystem::path& path);

// The answer that sends the ticket's file, or its folder as a zip archive made
// in a new temporary folder "av-download…" that afterSend removes. The path is
// resolved again; what it resolves to now must be the ticket's resolvedPath,
// and that is what is sent (a file answer is to be opened without following a
// link, so a file swapped for one later is not sent either). Throws
// ApiException 404 „Die Datei gibt es nicht mehr." when nothing is there any
// more or the path resolves elsewhere now; a failure of zipping (a
// system_error, e.g. ditto that cannot be started) is passed on after the
// temporary folder was removed. The zip writer runs on `pool` (a thread pool),
// never on the caller's event loop; ditto runs as a child process.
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
// relative to the folder>". Links are not followed and left out, as is
// anything that is neither file nor folder. Blocking. Throws
// std::filesystem::filesystem_error.
void writeFolderZip(const std::filesystem::path& folder, const std::filesystem::path& target);

}  // namespace anvilo
