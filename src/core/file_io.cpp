#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace anvilo {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; the file is complete either way.
void syncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                                    const AtomicWriteOptions& options) {
  std::string temp = file.string() + (options.uniqueTemporary ? ".tmp.XXXXXX" : ".tmp");
  int fd;
  if (options.uniqueTemporary) {
    fd = ::mkstemp(temp.data());
  } else {
    // A leftover of a crashed write is replaced; O_EXCL keeps a link planted at
    // the temporary name from redirecting the write.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions);
  }
  if (fd < 0) return lastError();

  auto abandon = [&](std::error_code error) {
    ::unlink(temp.c_str());
    return error;
  };
  // Whatever the umask or mkstemp left: the bits asked for, before the content.
  if (::fchmod(fd, options.permissions) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
    std::error_code error = lastError();
    ::close(fd);
    return abandon(error);
  }
  if (::close(fd) != 0) return abandon(lastError());
  if (::rename(temp.c_str(), file.c_str()) != 0) return abandon(lastError());
  syncFolder(file.parent_path());
  return {};
}

std::error_code readWholeFile(const std::filesystem::path& file, std::string& content,
                              size_t spare) {
  return readBoundedFile(file, content, std::numeric_limits<size_t>::max(), spare);
}

std::error_code readBoundedFile(const std::filesystem::path& file, std::string& content,
                                size_t limit, size_t spare) {
  content.clear();
  // Non-blocking, so that a FIFO in the file's place cannot hang us before the type check.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return lastError();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    std::error_code error = lastError();
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                      : std::errc::invalid_argument);
  }
  const auto size = static_cast<uintmax_t>(info.st_size);
  if (size > limit) {
    ::close(fd);
    return std::make_error_code(std::errc::file_too_large);
  }
  // One allocation for a file that does not grow while it is read.
  content.reserve(static_cast<size_t>(size) + spare);
  char buffer[65536];
  while (true) {
    // Never more than one byte past the limit, however much the file grew.
    const size_t room = limit - content.size();
    const size_t want = room >= sizeof buffer ? sizeof buffer : room + 1;
    ssize_t n = ::read(fd, buffer, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code error = lastError();
      ::close(fd);
      content.clear();
      return error;
    }
    if (static_cast<size_t>(n) > room) {
      ::close(fd);
      content.clear();
      content.shrink_to_fit();
      return std::make_error_code(std::errc::file_too_large);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (content.capacity() - content.size() < spare) content.reserve(content.size() + spare);
  return {};
}

std::string byteLimitText(size_t bytes) {
  constexpr size_t kKiB = 1024;
  constexpr size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " Byte" : " Bytes");
}

FileTooLargeError::FileTooLargeError(const std::filesystem::path& file, size_t limit)
    : std::runtime_error("„" + file.filename().string() + "\" ist größer als " +
                         byteLimitText(limit) + " und wird nicht gelesen."),
      file_(file),
      limit_(limit) {}

std::error_code readProjectFile(const std::filesystem::path& file, std::string& content,
                                size_t limit) {
  std::error_code error = readBoundedFile(file, content, limit);
  if (error == std::errc::file_too_large) throw FileTooLargeError(file, limit);
  return error;
}

}  // namespace anvilo
