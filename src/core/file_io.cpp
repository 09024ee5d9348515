#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  // One allocation for a file that does not grow while it is read.
  content.reserve(static_cast<size_t>(info.st_size) + spare);
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code error = lastError();
      ::close(fd);
      return error;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (content.capacity() - content.size() < spare) content.reserve(content.size() + spare);
  return {};
}

}  // namespace anvilo
