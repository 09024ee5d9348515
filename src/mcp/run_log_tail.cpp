#include "mcp/run_log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/unique_fd.h"

namespace anvilo {

namespace {

constexpr size_t kCountBlock = size_t{1} << 20;
constexpr size_t kTailBlock = size_t{64} << 10;

[[noreturn]] void fail(const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), "Log " + file.string());
}

// Up to `length` bytes at `offset`; fewer only at the end of the file.
size_t readAt(int fd, const std::filesystem::path& file, char* out, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(file);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

struct LineCount {
  size_t size = 0;  // the bytes read; the file may have shrunk since fstat
  size_t lineFeeds = 0;
  bool endsWithLineFeed = false;
};

LineCount countLines(int fd, const std::filesystem::path& file, size_t size) {
  LineCount count;
  std::unique_ptr<char[]> block(new char[kCountBlock]);
  while (count.size < size) {
    const size_t want = std::min(kCountBlock, size - count.size);
    const size_t got = readAt(fd, file, block.get(), want, static_cast<off_t>(count.size));
    const char* at = block.get();
    const char* const end = at + got;
    while (const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at))) {
      ++count.lineFeeds;
      at = static_cast<const char*>(found) + 1;
    }
    if (got > 0) count.endsWithLineFeed = block[got - 1] == '\n';
    count.size += got;
    if (got < want) break;
  }
  return count;
}

// The offset where the last `lines` lines of [0, end) begin: just after the
// `lines`-th line feed counted backwards from `end`. The caller knows that
// there are more than `lines` lines.
size_t tailStart(int fd, const std::filesystem::path& file, size_t end, size_t lines) {
  if (lines == 0) return end;
  std::vector<char> block(kTailBlock);
  size_t blockEnd = end;
  size_t seen = 0;
  while (blockEnd > 0) {
    const size_t blockStart = blockEnd > kTailBlock ? blockEnd - kTailBlock : 0;
    const size_t length = blockEnd - blockStart;
    if (readAt(fd, file, block.data(), length, static_cast<off_t>(blockStart)) != length) {
      errno = EIO;
      fail(file);
    }
    // A plain loop: memrchr is no part of the Mac's C library, and the tail
    // is a few hundred lines.
    for (size_t i = length; i > 0; --i) {
      if (block[i - 1] == '\n' && ++seen == lines) return blockStart + i;
    }
    blockEnd = blockStart;
  }
  return 0;
}

}  // namespace

std::optional<std::string> readLogTail(const std::filesystem::path& file, size_t limit) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail(file);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(file);
  if (!S_ISREG(info.st_mode)) return std::nullopt;

  const LineCount count = countLines(fd.get(), file, static_cast<size_t>(info.st_size));
  const size_t lines = count.lineFeeds + (count.size > 0 && !count.endsWithLineFeed ? 1 : 0);
  const size_t end = count.size - (count.endsWithLineFeed ? 1 : 0);

  std::string text;
  size_t start = 0;
  if (lines > limit) {
    start = tailStart(fd.get(), file, end, limit);
    text = "… " + std::to_string(lines - limit) + " Zeilen ausgelassen …\n";
  }
  const size_t prefix = text.size();
  text.resize(prefix + (end - start));
  const size_t got =
      readAt(fd.get(), file, text.data() + prefix, end - start, static_cast<off_t>(start));
  text.resize(prefix + got);
  return text;
}

}  // namespace anvilo
