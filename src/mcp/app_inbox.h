#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "mcp/inbox_request.h"

namespace anvilo {

// The file side of the inbox through which programs outside the application
// hand in build, upload and cancel requests: the folder "mcp-inbox" in the
// support folder. A client writes "<id>.request.json" (under another name
// first, then renamed); the application answers with "<id>.response.json"
// and rewrites "app.alive" on every cycle of the processor. Decides nothing
// about the requests and keeps no state besides the folder.
//
// Every member does its file work on the caller's thread and touches nothing
// but the folder, so a copy may run on a pool thread (the processor reads the
// pending requests and sweeps there: a folder with many files takes a while;
// the heartbeat and an answer are one small file each). A request above
// maxRequestBytes is not read. Failures are std::filesystem::filesystem_error
// unless said otherwise.
class AppInbox {
 public:
  static constexpr std::string_view folderName = "mcp-inbox";
  static constexpr std::string_view requestSuffix = ".request.json";
  static constexpr std::string_view claimedSuffix = ".request.claimed";
  static constexpr std::string_view responseSuffix = ".response.json";
  static constexpr std::string_view responseTemporarySuffix = ".response.tmp";
  static constexpr std::string_view aliveName = "app.alive";
  // The answer to every request that cannot be read.
  static constexpr std::string_view unreadableText = "Auftrag nicht lesbar.";
  // Files older than this go with the next sweep.
  static constexpr std::chrono::seconds maxAge{3600};
  // A request is a few hundred bytes; a larger file is no request.
  static constexpr size_t maxRequestBytes = 64 * 1024;

  explicit AppInbox(const AppPaths& paths);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path request(std::string_view id) const;
  std::filesystem::path response(std::string_view id) const;
  std::filesystem::path alive() const;
  // Where a request lies while it is handled; pending() does not list it.
  std::filesystem::path claimed(std::string_view id) const;

  // True for an id that can name files and runs: a letter or digit, then at
  // most 63 letters, digits, "_" or "-" (ASCII).
  static bool isValidId(std::string_view id);

  // Creates the folder with its parents and writes the local time
  // (formatIsoDateTime) into "app.alive", replacing it whole.
  void heartbeat() const;

  // The readable requests, earliest createdAt first (none counts as the
  // earliest), from the regular files named "<id>.request.json". A request is
  // readable when the file is UTF-8 JSON that InboxRequest::fromJson reads,
  // its id isValidId and equals the file's <id>. Every other request file is
  // answered at once under the file's <id> (not accepted, unreadableText),
  // which removes it; when that answer cannot be written the file stays for
  // the next call and the others are still listed. No folder: nothing.
  // Throws when the folder cannot be listed.
  std::vector<InboxRequest> pending() const;

  // Moves "<id>.request.json" aside (claimed(id)) so that no later pending()
  // lists it again while its answer is outstanding. False when the file is
  // gone or cannot be moved.
  bool claim(std::string_view id) const;

  // Creates the folder, writes the compact answer to "<id>.response.tmp",
  // flushes it and renames it to "<id>.response.json" (replacing an older
  // one); then removes the request file and its claimed copy. Throws when
  // the folder, the write or the rename fails; the request files then stay.
  void respond(const InboxResponse& response) const;

  // Removes every regular file but "app.alive" whose last change lies more
  // than maxAge before `now`; failures to remove are ignored. No folder:
  // nothing. Throws when the folder cannot be listed.
  void sweep(
      std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now()) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace anvilo
