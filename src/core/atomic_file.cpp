#include "core/atomic_file.h"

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

}  // namespace anvilo
