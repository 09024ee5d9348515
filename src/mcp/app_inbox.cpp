#include "mcp/app_inbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/date_time.h"
#include "core/file_io.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

bool isIdCharacter(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return !first && (c == '_' || c == '-');
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes the whole text into a new or emptied file and flushes it to the
// disk before it is closed.
void writeFlushed(const fs::path& file, std::string_view content) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) fail("Antwort schreiben", file, errno);
  while (!content.empty()) {
    const ssize_t written = ::write(fd.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Antwort schreiben", file, errno);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  if (::fsync(fd.get()) != 0) fail("Antwort schreiben", file, errno);
}

// The request the file holds when it can be read, else none.
std::optional<InboxRequest> readRequest(const fs::path& file, std::string_view fileId) {
  std::string text;
  if (readBoundedFile(file, text, AppInbox::maxRequestBytes)) return std::nullopt;
  if (!isValidUtf8(text)) return std::nullopt;
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  std::optional<InboxRequest> request = InboxRequest::fromJson(json);
  // The id names the answer and the run, and so its log and temporary
  // folder: only a plain name, and only the one the file is named after, so
  // that the file read is the file answered and removed.
  if (!request || !AppInbox::isValidId(request->id) || request->id != fileId) return std::nullopt;
  return request;
}

}  // namespace

AppInbox::AppInbox(const AppPaths& paths) : folder_(paths.supportDir() / folderName) {}

fs::path AppInbox::request(std::string_view id) const {
  return folder_ / (std::string(id) + std::string(requestSuffix));
}

fs::path AppInbox::response(std::string_view id) const {
  return folder_ / (std::string(id) + std::string(responseSuffix));
}

fs::path AppInbox::alive() const { return folder_ / aliveName; }

fs::path AppInbox::claimed(std::string_view id) const {
  return folder_ / (std::string(id) + std::string(claimedSuffix));
}

bool AppInbox::isValidId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (!isIdCharacter(id[i], i == 0)) return false;
  }
  return true;
}

void AppInbox::heartbeat() const {
  fs::create_directories(folder_);
  const std::string now = formatIsoDateTime(std::chrono::system_clock::now());
  if (std::error_code error = writeFileAtomically(alive(), now)) {
    throw fs::filesystem_error("Lebenszeichen schreiben", alive(), error);
  }
}

std::vector<InboxRequest> AppInbox::pending() const {
  std::vector<InboxRequest> requests;
  std::error_code error;
  if (!fs::is_directory(folder_, error)) return requests;

  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(requestSuffix) || name.size() == requestSuffix.size()) continue;
    const std::string fileId = name.substr(0, name.size() - requestSuffix.size());

    std::optional<InboxRequest> request = readRequest(entry.path(), fileId);
    if (request) {
      requests.push_back(std::move(*request));
      continue;
    }
    // The file's own name is one entry of this folder, so answering under it
    // writes nowhere else; the answer removes the file.
    try {
      respond(InboxResponse::refusal(fileId, std::string(unreadableText)));
    } catch (...) {
      // Read and refused again next time; the others go on meanwhile.
      logUnexpected("Eingang", std::current_exception());
    }
  }

  std::stable_sort(requests.begin(), requests.end(),
                   [](const InboxRequest& a, const InboxRequest& b) {
                     const TimePoint earliest = TimePoint::min();
                     return a.createdAt.value_or(earliest) < b.createdAt.value_or(earliest);
                   });
  return requests;
}

bool AppInbox::claim(std::string_view id) const {
  std::error_code error;
  fs::rename(request(id), claimed(id), error);
  return !error;
}

void AppInbox::respond(const InboxResponse& answer) const {
  fs::create_directories(folder_);
  const fs::path temporary = folder_ / (answer.id + std::string(responseTemporarySuffix));
  try {
    writeFlushed(temporary, dumpJson(answer.toJson()));
    fs::rename(temporary, response(answer.id));
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove(request(answer.id), ignored);
  fs::remove(claimed(answer.id), ignored);
}

void AppInbox::sweep(fs::file_time_type now) const {
  std::error_code error;
  if (!fs::is_directory(folder_, error)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    std::error_code fileError;
    if (!entry.is_regular_file(fileError)) continue;
    if (entry.path().filename().string().ends_with(aliveName)) continue;
    const fs::file_time_type changed = entry.last_write_time(fileError);
    if (fileError || now - changed <= maxAge) continue;
    fs::remove(entry.path(), fileError);
  }
}

}  // namespace anvilo
