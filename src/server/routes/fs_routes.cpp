#include "server/routes/fs_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/base64.h"
#include "core/strings.h"
#include "models/anvilo_file.h"
#include "server/api_auth.h"
#include "server/api_router.h"
#include "server/routes/download_routes.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The name's extension, lower-cased and without the point; nothing when the
// name has no point, or its only point is its first character.
std::optional<std::string> extensionOf(std::string_view name) {
  const size_t point = name.rfind('.');
  if (point == std::string_view::npos || point == 0) return std::nullopt;
  return toLowerAscii(name.substr(point + 1));
}

AnviloDirectory listFolder(const ApiRequest& request) {
  std::string given = request.optionalPath("path").value_or("");
  if (given.empty()) given = "~";
  const bool showHidden = request.optional<bool>("showHidden").value_or(false);
  std::set<std::string> extensions;
  if (auto list = request.optional<JsonList>("extensions")) {
    for (const Json& element : *list) {
      if (element.is_string()) extensions.insert(toLowerAscii(element.get<std::string>()));
    }
  }

  const fs::path folder = normaliseDownloadPath(given);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw ApiException::notFound("Ordner " + folder.string() + " gibt es nicht.");
  }

  AnviloDirectory listing;
  listing.path = folder.string();
  if (folder.parent_path() != folder) listing.parent = folder.parent_path().string();

  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::string name = entry.path().filename().string();
    if (!showHidden && name.starts_with('.')) continue;
    // Follows a link, so a link to a folder counts as one; a broken link is a
    // file.
    std::error_code typeError;
    const bool directory = entry.is_directory(typeError);
    if (!directory && !extensions.empty()) {
      const std::optional<std::string> extension = extensionOf(name);
      if (!extension || !extensions.contains(*extension)) continue;
    }
    listing.entries.push_back(AnviloFileEntry{
        .name = std::move(name), .path = entry.path().string(), .directory = directory});
  }
  if (error) throw ApiException(403, "Ordner nicht lesbar: " + error.message(), "io");

  std::vector<std::pair<std::string, AnviloFileEntry>> keyed;
  keyed.reserve(listing.entries.size());
  for (AnviloFileEntry& entry : listing.entries) {
    std::string key = toLowerAscii(entry.name);
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.directory != b.second.directory) return a.second.directory;
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  listing.entries.clear();
  for (auto& [key, entry] : keyed) listing.entries.push_back(std::move(entry));
  return listing;
}

// The last path component of an uploaded file's name; a name that would
// address no file of its own, or that the system would cut short, is refused.
std::string uploadFileName(std::string_view name) {
  const size_t slash = name.rfind('/');
  std::string fileName(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      name.find('\0') != std::string_view::npos) {
    throw ApiException::badRequest("Dateiname fehlt.");
  }
  return fileName;
}

std::string decodeUpload(std::string_view data) {
  const std::optional<size_t> size = base64DecodedSize(data);
  if (!size) throw ApiException::badRequest("Der Inhalt ist kein Base64.");
  // Checked from the length alone, before anything is decoded.
  if (*size > kMaxUploadBytes) throw ApiException::badRequest("Die Datei ist größer als 20 MB.");
  std::optional<std::string> content = decodeBase64(data);
  if (!content) throw ApiException::badRequest("Der Inhalt ist kein Base64.");
  return std::move(*content);
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A folder of its own for one upload, below `uploads`, readable by the owner
// only from its creation on.
fs::path makeUploadFolder(const fs::path& uploads) {
  fs::create_directories(uploads.parent_path());
  if (::mkdir(uploads.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(uploads.string());
  // Twelve random characters hardly ever meet an existing folder; when they
  // do, another name is drawn.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::path folder = uploads / ApiAuth::randomToken(9);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) throwErrno(folder.string());
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), uploads.string());
}

// Closes and removes the half-written file, then throws the error.
[[noreturn]] void abandonFile(int fd, const fs::path& file, int code) {
  ::close(fd);
  ::unlink(file.c_str());
  throw std::system_error(code, std::generic_category(), file.string());
}

// Creates the file with mode 0600 (never through a link, never over an
// existing file), writes the content and flushes it to the disk. On failure
// the file is removed.
void writePrivateFile(const fs::path& file, std::string_view content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno(file.string());
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      abandonFile(fd, file, errno);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  if (::fsync(fd) != 0) abandonFile(fd, file, errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(file.c_str());
    throw std::system_error(code, std::generic_category(), file.string());
  }
}

Json storeUpload(ApiRequest& request, const fs::path& uploads) {
  const std::string name = request.field<std::string>("name");
  // Up to 28 MB of Base64: taken out of the body, not copied.
  std::string data = request.takeText("data");
  const std::string fileName = uploadFileName(name);
  const std::string content = decodeUpload(data);
  data = std::string();
  const fs::path folder = makeUploadFolder(uploads);
  const fs::path file = folder / fileName;
  try {
    writePrivateFile(file, content);
  } catch (...) {
    std::error_code ignored;
    fs::remove(folder, ignored);
    throw;
  }
  return Json{{"path", file.string()}};
}

}  // namespace

void registerFsRoutes(ApiRouter& router, AppPaths paths) {
  router.post("/fs/list", [](ApiRequest request) -> asio::awaitable<std::optional<Json>> {
    co_return listFolder(request).toJson();
  });
  router.post("/fs/upload",
              [uploads = paths.supportDir() /
                         "uploads"](ApiRequest request) -> asio::awaitable<std::optional<Json>> {
                co_return storeUpload(request, uploads);
              });
}

}  // namespace anvilo
