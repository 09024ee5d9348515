#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/loop_backlog.h"
#include "core/unique_fd.h"
// Boost.Process 1.81 compiled header-only needs boost::optional and error.hpp
// ahead of the rest (error.ipp uses exit_code.hpp's names otherwise undeclared).
// clang-format off
#include <boost/optional.hpp>
#include <boost/process/v2/error.hpp>
#include <boost/process/v2/process_handle.hpp>
#include <boost/system/system_error.hpp>
// clang-format on
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/utf8.h"

namespace anvilo {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {

using boost::system::error_code;

// Output is read in chunks this large: a build printing megabytes a second
// then costs few reads and few wake-ups of the event loop.
constexpr size_t kReadChunk = size_t{256} * 1024;
// The pipes' capacity where the system lets us choose (Linux): a child may
// write this much ahead of us before it blocks.
constexpr int kPipeCapacity = 1024 * 1024;

// What a chunk of output holds, found sixteen bytes at a time.
struct ChunkTraits {
  bool plain = true;  // neither ESC nor a byte above 0x7F
  bool carriageReturns = false;
};

bool isUnplain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || byte == 0x1b;
}

// With `unplainAt`, also notes the offset of every ESC and high byte, so that
// the lines of a chunk that is not plain need no look of their own.
ChunkTraits traitsOf(std::string_view bytes, std::vector<size_t>* unplainAt = nullptr) {
  // As SSE2 and NEON hold them; a comparison gives all ones where equal.
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Mask = signed char __attribute__((vector_size(16)));
  auto anySet = [](const auto& vector) {
    uint64_t halves[2];
    std::memcpy(halves, &vector, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  };
  const char* p = bytes.data();
  size_t n = bytes.size();
  Bytes high{};
  Mask escapes{};
  Mask returns{};
  for (; n >= 16; p += 16, n -= 16) {
    Bytes chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    if (unplainAt != nullptr) {
      const Mask here = (chunk >= 0x80) | (chunk == 0x1b);
      if (anySet(here)) {
        for (size_t i = 0; i < 16; ++i) {
          if (isUnplain(p[i])) unplainAt->push_back(static_cast<size_t>(p + i - bytes.data()));
        }
      }
    }
    high |= chunk;
    escapes |= chunk == 0x1b;
    returns |= chunk == '\r';
  }
  bool unplain = anySet(high & 0x80) || anySet(escapes);
  bool carriageReturns = anySet(returns);
  for (; n > 0; ++p, --n) {
    const bool here = isUnplain(*p);
    if (here && unplainAt != nullptr) {
      unplainAt->push_back(static_cast<size_t>(p - bytes.data()));
    }
    unplain = unplain || here;
    carriageReturns = carriageReturns || *p == '\r';
  }
  return {!unplain, carriageReturns};
}

using Fd = UniqueFd;

// A pipe whose ends are not inherited by any child (they are copied onto 0-2
// for ours only), so that another child started at the same time cannot
// keep this one's output open.
void makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe");
#else
  if (::pipe(fds) != 0) throw std::system_error(errno, std::system_category(), "pipe");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
#if defined(__linux__)
  // Refused above the user's pipe quota: the default capacity serves as well.
  ::fcntl(fds[0], F_SETPIPE_SZ, kPipeCapacity);
#endif
}

// Writes the bytes into an empty pipe whose reading end we hold. The pipe is
// non-blocking for the write, so a capacity below the bound fails at once.
void writeWhole(int fd, std::string_view bytes) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::system_error(errno, std::system_category(), "write to stdin pipe");
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Exit code of a wait status: the program's own code, or 128 + the signal
// number for a child ended by a signal (as shells report it), never 0.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status != 0 ? status : 1;
}

struct SpawnFileActions {
  posix_spawn_file_actions_t actions;
  SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

void check(int result, const char* what) {
  if (result != 0) throw std::system_error(result, std::system_category(), what);
}

// How often waitForGroupEnd looks again.
constexpr std::chrono::milliseconds kGroupPoll{25};

// Some process of the group exists, zombies included.
bool groupExists(int pgid) { return ::kill(-pgid, 0) == 0; }

#if defined(__linux__)
// The state and group of a process from /proc/<pid>/stat; nothing when it is gone.
std::optional<std::pair<char, long>> stateAndGroup(const std::filesystem::path& stat) {
  std::ifstream file(stat);
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  // "<pid> (<name>) <state> <ppid> <pgrp> …"; the name may hold blanks and
  // parentheses, so the fields are counted from the last ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  char state = 0;
  long ppid = 0;
  long group = 0;
  if (!(fields >> state >> ppid >> group)) return std::nullopt;
  return std::make_pair(state, group);
}
#endif

// Some process of the group runs. kill(-pgid, 0) counts zombies too, and the
// zombie of an orphan stays until the init process gets round to reaping it,
// which may take a while; on Linux the process table tells them apart.
bool groupHasLiveMember(int pgid) {
#if defined(__linux__)
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (!error) {
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::optional<std::pair<char, long>> process = stateAndGroup(entry.path() / "stat");
      if (process && process->second == pgid && process->first != 'Z' && process->first != 'X') {
        return true;
      }
    }
    return false;
  }
#endif
  return groupExists(pgid);
}

}  // namespace

template <typename Take>
void LineSplitter::split(std::string_view bytes, bool mayHoldCarriageReturns, Take take) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* start = begin;
  while (start < end) {
    // Line feeds are what nearly every line ends with; a carriage return can
    // only come before the next one.
    const void* lineFeed = std::memchr(start, '\n', static_cast<size_t>(end - start));
    const char* stop = lineFeed != nullptr ? static_cast<const char*>(lineFeed) : end;
    if (mayHoldCarriageReturns) {
      const void* carriageReturn = std::memchr(start, '\r', static_cast<size_t>(stop - start));
      if (carriageReturn != nullptr) stop = static_cast<const char*>(carriageReturn);
    }
    if (stop == end) break;
    const bool secondHalfOfPair = *stop == '\n' && afterCarriageReturn_ && stop == start;
    afterCarriageReturn_ = *stop == '\r';
    if (!secondHalfOfPair) take(std::string_view(start, static_cast<size_t>(stop - start)));
    start = stop + 1;
  }
  if (start < end) {
    afterCarriageReturn_ = false;
    pending_.append(start, static_cast<size_t>(end - start));
  }
}

void LineSplitter::feed(std::string_view bytes, const Sink& sink, bool mayHoldCarriageReturns) {
  split(bytes, mayHoldCarriageReturns, [&](std::string_view tail) { hand(tail, sink); });
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string_view>& lines,
                        bool mayHoldCarriageReturns) {
  completed_.clear();
  split(bytes, mayHoldCarriageReturns, [&](std::string_view tail) {
    if (pending_.empty()) {
      lines.push_back(tail);
      return;
    }
    // Only the first line of a chunk can have begun earlier; the pending
    // storage is free for the start of the chunk's last line then.
    std::swap(completed_, pending_);
    completed_.append(tail);
    lines.push_back(completed_);
  });
}

void LineSplitter::hand(std::string_view tail, const Sink& sink) {
  if (pending_.empty()) {
    sink(tail);
    return;
  }
  pending_.append(tail);
  sink(pending_);
  pending_.clear();
}

void LineSplitter::finish(const Sink& sink) {
  afterCarriageReturn_ = false;
  if (pending_.empty()) return;
  sink(pending_);
  pending_.clear();
}

bool LineSplitter::finish(std::string_view& line) {
  afterCarriageReturn_ = false;
  completed_.clear();
  if (pending_.empty()) return false;
  std::swap(completed_, pending_);
  line = completed_;
  return true;
}

struct ChildProcess::Impl {
  using EndHandler = std::function<void(bool isStdErr)>;

  explicit Impl(asio::any_io_executor executor)
      : executor(executor),
        backlog(LoopBacklog::of(executor)),
        out(executor),
        err(executor),
        grace(executor) {}

  asio::any_io_executor executor;
  LoopBacklog& backlog;
  int pid = -1;
  asio::posix::stream_descriptor out;
  asio::posix::stream_descriptor err;
  // Boost.Process waits without blocking (pidfd on Linux, SIGCHLD elsewhere);
  // absent when the system refused a pidfd, and then the exit is polled.
  std::optional<bp::basic_process_handle<asio::any_io_executor>> handle;
  asio::steady_timer grace;
  int waitStatus = 0;
  bool reaped = false;
  bool runStarted = false;
  bool runFinished = false;
  bool stopReading = false;
  int openStreams = 0;

  asio::awaitable<void> readStream(asio::posix::stream_descriptor& stream, bool isStdErr,
                                   const ChunkHandler& onChunk, const EndHandler& onEnd);
  asio::awaitable<void> waitForExit();
  asio::awaitable<int> pump(const ChunkHandler& onChunk, const EndHandler& onEnd);
  void killAndReap();
};

asio::awaitable<void> ChildProcess::Impl::readStream(asio::posix::stream_descriptor& stream,
                                                     bool isStdErr, const ChunkHandler& onChunk,
                                                     const EndHandler& onEnd) {
  std::vector<char> buffer(kReadChunk);
  bool cancelled = false;
  for (;;) {
    if (stopReading) {
      // The child is gone but a grandchild keeps the pipe open: take what is
      // already buffered, without waiting for more.
      error_code ec;
      stream.non_blocking(true, ec);
      for (size_t taken = 0; !ec && taken < (size_t{1} << 20);) {
        size_t n = stream.read_some(asio::buffer(buffer), ec);
        if (n > 0) onChunk(isStdErr, std::string_view(buffer.data(), n));
        taken += n;
      }
      break;
    }
    error_code ec;
    size_t n = co_await stream.async_read_some(asio::buffer(buffer),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) onChunk(isStdErr, std::string_view(buffer.data(), n));
    // The chunk's lines may have queued many messages for the event sockets,
    // which write one per round: they get a few rounds before the next chunk.
    if (n > 0 && backlog.high()) co_await backlog.drain(executor);
    if (ec == asio::error::operation_aborted) {
      if (stopReading) continue;
      cancelled = true;  // run() itself was cancelled or another part failed
    }
    if (ec) break;
  }
  error_code ignored;
  stream.close(ignored);
  if (--openStreams == 0) grace.cancel();
  if (!cancelled) onEnd(isStdErr);
}

asio::awaitable<void> ChildProcess::Impl::waitForExit() {
  // A cancelled wait ends quietly (the status stays unknown): run() then
  // reports the first real error instead of a bundle of follow-up aborts.
  bool waited = false;
  if (handle) {
    error_code ec;
    int status = co_await handle->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (!ec) {
      waitStatus = status;
      waited = true;
    }
  }
  if (!waited) {
    asio::steady_timer poll(executor);
    for (;;) {
      int status = 0;
      pid_t result = ::waitpid(pid, &status, WNOHANG);
      if (result == pid) {
        waitStatus = status;
        break;
      }
      if (result < 0 && errno != EINTR) {
        throw std::system_error(errno, std::system_category(), "waitpid");
      }
      poll.expires_after(std::chrono::milliseconds(20));
      error_code ec;
      co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
    }
  }
  reaped = true;

  if (openStreams > 0) {
    grace.expires_after(pipeGraceAfterExit);
    error_code ec;
    co_await grace.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Aborted with streams still open: not by the last reader, but because
    // run() was cancelled; the readers stop on their own then.
    if (ec == asio::error::operation_aborted && openStreams > 0) co_return;
    if (openStreams > 0) {
      stopReading = true;
      error_code ignored;
      out.cancel(ignored);
      err.cancel(ignored);
    }
  }
}

asio::awaitable<int> ChildProcess::Impl::pump(const ChunkHandler& onChunk,
                                              const EndHandler& onEnd) {
  if (runStarted) throw std::logic_error("ChildProcess::run called twice");
  runStarted = true;
  openStreams = 2;
  try {
    co_await (readStream(out, false, onChunk, onEnd) && readStream(err, true, onChunk, onEnd) &&
              waitForExit());
  } catch (...) {
    runFinished = true;
    throw;
  }
  runFinished = true;
  if (!reaped) throw boost::system::system_error(asio::error::operation_aborted);
  co_return exitCodeOf(waitStatus);
}

void ChildProcess::Impl::killAndReap() {
  if (reaped || pid <= 0) return;
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped = true;
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() { impl_->killAndReap(); }

std::unique_ptr<ChildProcess> ChildProcess::start(asio::any_io_executor executor,
                                                  const ProcessSpec& spec) {
  if (spec.standardInput.size() > ProcessSpec::kMaxStandardInput) {
    throw std::length_error("standard input of " + spec.executable + " too large");
  }
  Fd outRead, outWrite, errRead, errWrite, inRead;
  makePipe(outRead, outWrite);
  makePipe(errRead, errWrite);
  if (!spec.standardInput.empty()) {
    // Written before the child exists, while we hold the reading end: the
    // write can neither block nor meet a closed pipe (no SIGPIPE), whatever
    // the child does later.
    Fd inWrite;
    makePipe(inRead, inWrite);
    writeWhole(inWrite.get(), spec.standardInput);
  }

  SpawnFileActions files;
  if (inRead.get() >= 0) {
    check(posix_spawn_file_actions_adddup2(&files.actions, inRead.get(), STDIN_FILENO),
          "posix_spawn_file_actions_adddup2");
  } else {
    check(posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
  }
  check(posix_spawn_file_actions_adddup2(&files.actions, outWrite.get(), STDOUT_FILENO),
        "posix_spawn_file_actions_adddup2");
  check(posix_spawn_file_actions_adddup2(&files.actions, errWrite.get(), STDERR_FILENO),
        "posix_spawn_file_actions_adddup2");
  // Before the descriptors are closed below, which would take this one too.
  if (spec.workingDirectoryFd >= 0) {
    check(posix_spawn_file_actions_addfchdir_np(&files.actions, spec.workingDirectoryFd),
          "posix_spawn_file_actions_addfchdir_np");
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec (sockets, log files)
  // must not leak into tools that may outlive us.
  check(posix_spawn_file_actions_addclosefrom_np(&files.actions, 3),
        "posix_spawn_file_actions_addclosefrom_np");
#endif
  if (!spec.workingDirectory.empty() && spec.workingDirectoryFd < 0) {
    check(posix_spawn_file_actions_addchdir_np(&files.actions, spec.workingDirectory.c_str()),
          "posix_spawn_file_actions_addchdir_np");
  }

  SpawnAttributes attributes;
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
  // A child fed on standard input gets a session of its own (which also
  // leads a new group named by its pid): without a controlling terminal, a
  // tool that prompts reads its answer from the pipe, not from the terminal
  // we may have been started from.
  if (inRead.get() >= 0) flags = (flags & ~POSIX_SPAWN_SETPGROUP) | POSIX_SPAWN_SETSID;
#endif
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  check(posix_spawnattr_setflags(&attributes.attributes, flags), "posix_spawnattr_setflags");
  // Group id 0: the child leads a new group named by its own pid.
  check(posix_spawnattr_setpgroup(&attributes.attributes, 0), "posix_spawnattr_setpgroup");
  // A server commonly ignores SIGPIPE; the tools we start must not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  }
  check(posix_spawnattr_setsigdefault(&attributes.attributes, &defaults),
        "posix_spawnattr_setsigdefault");
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  check(posix_spawnattr_setsigmask(&attributes.attributes, &noneBlocked),
        "posix_spawnattr_setsigmask");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.executable.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  envStrings.reserve(spec.environment.size());
  for (const auto& [name, value] : spec.environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  bool searchPath = spec.executable.find('/') == std::string::npos;
  int result = searchPath ? posix_spawnp(&pid, spec.executable.c_str(), &files.actions,
                                         &attributes.attributes, argv.data(), envp.data())
                          : posix_spawn(&pid, spec.executable.c_str(), &files.actions,
                                        &attributes.attributes, argv.data(), envp.data());
  if (result != 0) {
    std::string what = spec.executable;
    if (!spec.workingDirectory.empty()) what += " in " + spec.workingDirectory.string();
    throw std::system_error(result, std::system_category(), what);
  }
  outWrite.reset();
  errWrite.reset();

  auto impl = std::make_unique<Impl>(executor);
  impl->pid = pid;
  std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
  // From here on the destructor reaps the child should anything below throw.
  child->impl_->out.assign(outRead.release());
  child->impl_->err.assign(errRead.release());
  try {
    child->impl_->handle.emplace(executor, pid);
  } catch (const std::system_error&) {
    // No pidfd (old kernel, sandbox): waitForExit polls instead.
  }
  return child;
}

int ChildProcess::pid() const { return impl_->pid; }

bool ChildProcess::exited() const { return impl_->reaped; }

asio::awaitable<int> ChildProcess::run(LineHandler onLine) {
  // The same lines as runLines gives, already valid UTF-8, as strings.
  LineViewHandler toString = [&onLine](bool isStdErr, std::string_view line, bool) {
    onLine(isStdErr, std::string(line));
  };
  co_return co_await runLines(std::move(toString));
}

asio::awaitable<int> ChildProcess::runLines(LineViewHandler onLine,
                                            ChunkStartHandler onChunkStart) {
  // The lines of each chunk one by one.
  LinesHandler onLines = [&](bool isStdErr, std::span<const OutputLine> lines, bool read) {
    if (read && onChunkStart) onChunkStart(isStdErr);
    for (const OutputLine& line : lines) onLine(isStdErr, line.text, line.plain);
  };
  co_return co_await runLineBatches(std::move(onLines));
}

asio::awaitable<int> ChildProcess::runLineBatches(LinesHandler onLines) {
  LineSplitter outLines;
  LineSplitter errLines;
  // Storage reused from chunk to chunk, so that splitting allocates nothing
  // per line: the views of the chunk's lines, the offsets of its ESC and high
  // bytes, in order (a line of the chunk without one needs no UTF-8 check),
  // and the repaired lines, in a deque, whose strings stay where they are as
  // it grows.
  std::vector<std::string_view> texts;
  std::vector<OutputLine> lines;
  std::vector<size_t> unplainAt;
  std::deque<std::string> repaired;
  auto hand = [&](bool isStdErr, std::string_view chunk) {
    lines.clear();
    size_t nextUnplain = 0;
    size_t repairs = 0;
    for (std::string_view text : texts) {
      bool plain = false;
      if (!chunk.empty() && text.data() >= chunk.data() &&
          text.data() < chunk.data() + chunk.size()) {
        // The lines of a chunk come in order, so the look goes on from the last.
        const auto begin = static_cast<size_t>(text.data() - chunk.data());
        while (nextUnplain < unplainAt.size() && unplainAt[nextUnplain] < begin) ++nextUnplain;
        plain = nextUnplain == unplainAt.size() || unplainAt[nextUnplain] >= begin + text.size();
      } else {
        // Begun in an earlier chunk: a look of its own.
        plain = traitsOf(text).plain;
      }
      if (plain || isValidUtf8(text)) {
        lines.push_back({text, plain});
        continue;
      }
      if (repairs == repaired.size()) repaired.emplace_back();
      repaired[repairs] = toValidUtf8(text);
      lines.push_back({repaired[repairs], false});
      ++repairs;
    }
    onLines(isStdErr, lines, !chunk.empty());
  };
  ChunkHandler onChunk = [&](bool isStdErr, std::string_view bytes) {
    unplainAt.clear();
    texts.clear();
    const ChunkTraits traits = traitsOf(bytes, &unplainAt);
    LineSplitter& splitter = isStdErr ? errLines : outLines;
    splitter.feed(bytes, texts, traits.carriageReturns);
    hand(isStdErr, bytes);
  };
  Impl::EndHandler onEnd = [&](bool isStdErr) {
    LineSplitter& splitter = isStdErr ? errLines : outLines;
    texts.clear();
    std::string_view last;
    if (!splitter.finish(last)) return;
    unplainAt.clear();
    texts.push_back(last);
    hand(isStdErr, {});
  };
  co_return co_await impl_->pump(onChunk, onEnd);
}

asio::awaitable<int> ChildProcess::runRaw(ChunkHandler onChunk) {
  const Impl::EndHandler ignoreEnd = [](bool) {};
  co_return co_await impl_->pump(onChunk, ignoreEnd);
}

void ChildProcess::signalGroup(int signal) {
  if (impl_->pid <= 0) return;
  // Once run() returned, the child is reaped; an empty group's id is free for
  // reuse, but while a member is left the system keeps it ours.
  if (impl_->runFinished && !groupExists(impl_->pid)) return;
  ::kill(-impl_->pid, signal);
}

bool ChildProcess::groupAlive() const { return impl_->pid > 0 && groupHasLiveMember(impl_->pid); }

asio::awaitable<bool> ChildProcess::waitForGroupEnd(
    std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer poll(impl_->executor);
  for (;;) {
    if (!groupAlive()) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    poll.expires_after(std::min<std::chrono::steady_clock::duration>(kGroupPoll, deadline - now));
    co_await poll.async_wait(asio::use_awaitable);
  }
}

void ChildProcess::signal(int signal) {
  if (impl_->reaped || impl_->pid <= 0) return;
  ::kill(impl_->pid, signal);
}

}  // namespace anvilo
