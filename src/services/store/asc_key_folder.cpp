#include "services/store/asc_key_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

bool isKeyId(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool alphanumeric =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A new file only we can read, written whole; nothing is followed or replaced.
void writePrivateFile(const fs::path& file, std::string_view content) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throwErrno("Schlüsseldatei anlegen");
  // The mode given to open() is narrowed by the umask; this one is not.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "Schlüsseldatei schützen");
  }
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "Schlüsseldatei schreiben");
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0) throwErrno("Schlüsseldatei schreiben");
}

}  // namespace

AscKeyFolder AscKeyFolder::create(const fs::path& root, std::string_view keyId,
                                  std::string_view privateKey) {
  const std::string_view id = trim(keyId);
  if (!isKeyId(id)) {
    throw std::invalid_argument(
        "Die Key-ID von App Store Connect darf nur Buchstaben und Ziffern enthalten.");
  }
  fs::create_directories(root);
  const std::string pattern = (root / (std::string(kPrefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throwErrno("Ordner für den Schlüssel anlegen");
  AscKeyFolder folder(fs::path(buffer.data()), {});
  // From here the destructor removes the folder should anything below throw.
  if (::chmod(folder.folder_.c_str(), S_IRWXU) != 0)
    throwErrno("Ordner für den Schlüssel schützen");
  const fs::path keyFile = folder.folder_ / ("AuthKey_" + std::string(id) + ".p8");
  writePrivateFile(keyFile, privateKey);
  folder.keyFile_ = keyFile;
  return folder;
}

AscKeyFolder::AscKeyFolder(AscKeyFolder&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), keyFile_(std::exchange(other.keyFile_, {})) {}

AscKeyFolder& AscKeyFolder::operator=(AscKeyFolder&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
    keyFile_ = std::exchange(other.keyFile_, {});
  }
  return *this;
}

AscKeyFolder::~AscKeyFolder() { remove(); }

StringMap AscKeyFolder::environment() const {
  return StringMap{{"ASC_KEY_PATH", keyFile_.string()}, {"API_PRIVATE_KEYS_DIR", folder_.string()}};
}

void AscKeyFolder::remove() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  folder_.clear();
  keyFile_.clear();
}

size_t AscKeyFolder::sweep(const fs::path& root) noexcept {
  size_t removed = 0;
  try {
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(kPrefix) && it->is_directory(error) && !it->is_symlink(error)) {
        leftovers.push_back(it->path());
      }
    }
    for (const fs::path& leftover : leftovers) {
      std::error_code ignored;
      if (fs::remove_all(leftover, ignored) > 0 && !ignored) ++removed;
    }
  } catch (...) {
    // Out of memory while listing: the next start tries again.
  }
  return removed;
}

}  // namespace anvilo
