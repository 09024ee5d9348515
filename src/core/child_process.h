#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.h"

namespace anvilo {

// What to start: the program, its arguments (without the program itself), the
// child's complete environment and its working folder (empty: this process's).
// A program name without a slash is looked up on this process's PATH.
//
// `standardInput`: what the child reads on its standard input before end of
// file (empty: nothing, as from /dev/null). Meant for a secret that must not
// show on the command line; it is put into the pipe whole before the child
// starts, so it may hold at most kMaxStandardInput bytes.
struct ProcessSpec {
  std::string executable;
  std::vector<std::string> args;
  StringMap environment;
  std::filesystem::path workingDirectory;
  // An open folder to start in, in place of workingDirectory, so that no path
  // is looked up again (a folder on the way swapped for a link meanwhile).
  // The descriptor stays the caller's; the child does not keep it open.
  int workingDirectoryFd = -1;
  std::string standardInput;

  // What every system's pipe holds without a reader (macOS: 16 KiB).
  static constexpr size_t kMaxStandardInput = size_t{16} * 1024;
};

// Splits a byte stream into lines at "\n", "\r\n" or a lone "\r" (progress
// output redraws with "\r"); a pair split across two chunks still counts once.
// A line that lies whole in one chunk is handed out as a view into it; only
// the start of a line cut by the chunk's end is kept (in a buffer reused from
// line to line), so splitting allocates nothing per line. A view is valid only
// during the sink's call.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // `mayHoldCarriageReturns` false promises that the bytes hold no "\r",
  // which spares looking for one in every line.
  void feed(std::string_view bytes, const Sink& sink, bool mayHoldCarriageReturns = true);
  // The same, the lines appended to `lines` for the caller to take in one
  // loop. A line begun in an earlier chunk is a view into the splitter's own
  // storage, valid until the next feed or finish.
  void feed(std::string_view bytes, std::vector<std::string_view>& lines,
            bool mayHoldCarriageReturns = true);
  // Hands out a last line that had no terminator.
  void finish(const Sink& sink);
  // The same as a view valid until the next feed or finish; false when no
  // line was left.
  bool finish(std::string_view& line);
  // The start of the current line, kept from earlier chunks.
  std::string_view pending() const { return pending_; }

 private:
  template <typename Take>
  void split(std::string_view bytes, bool mayHoldCarriageReturns, Take take);
  void hand(std::string_view tail, const Sink& sink);

  std::string pending_;
  // The line that an earlier chunk began and the last one ended, once the
  // pending start and its end came together.
  std::string completed_;
  bool afterCarriageReturn_ = false;
};

// A running child process with its standard output and standard error piped
// to us. The child runs in a process group of its own (so that a time-out or a
// cancel reaches every grandchild; with a standardInput, in a session of its
// own as well), with standard input at end of file after the given
// standardInput, all signal dispositions at their defaults and no descriptors
// of ours but 0-2.
//
// All members are meant for one thread: the executor's (the backend worker is
// single-threaded). The object must outlive a pending run(). Destroying it
// before the child was waited for kills the child's group and reaps the child.
class ChildProcess {
 public:
  using LineHandler = std::function<void(bool isStdErr, std::string line)>;
  // A line as a view, valid only during the call. `plain`: the line holds
  // neither ESC nor a byte above 0x7F, so it needs no cleaning whatsoever.
  using LineViewHandler = std::function<void(bool isStdErr, std::string_view line, bool plain)>;
  using ChunkHandler = std::function<void(bool isStdErr, std::string_view bytes)>;
  // Told before the lines of each chunk read, so that one reading of the
  // clock can stamp them all.
  using ChunkStartHandler = std::function<void(bool isStdErr)>;
  // A line of output as runLineBatches hands it out; `plain` as above.
  struct OutputLine {
    std::string_view text;
    bool plain = false;
  };
  // The lines completed by one chunk read (maybe none), in order, valid only
  // during the call. `read` is false for a stream's last line without a
  // terminator, handed out at the stream's end: its bytes came with an
  // earlier read.
  using LinesHandler =
      std::function<void(bool isStdErr, std::span<const OutputLine> lines, bool read)>;

  // After the child has exited, pipes still held open by a grandchild that
  // lives on (a daemon, "cmd &") are read only this much longer; then what is
  // buffered is taken and reading stops, so such a grandchild cannot hang a run.
  static constexpr std::chrono::milliseconds pipeGraceAfterExit{250};

  // Throws std::system_error when the system refuses (missing program or
  // working folder, no permission, out of processes), std::length_error for
  // a standardInput above kMaxStandardInput.
  static std::unique_ptr<ChildProcess> start(boost::asio::any_io_executor executor,
                                             const ProcessSpec& spec);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;
  // True once the exit status has been collected.
  bool exited() const;

  // Reads both streams at once and waits for the exit. Each line (split as
  // LineSplitter does) comes decoded as UTF-8 with malformed bytes replaced by
  // U+FFFD; the lines of one stream keep their order. Returns the exit code; a
  // child ended by a signal gives 128 + the signal number. Call once. An
  // exception of the handler ends the run at once and is passed on; a run
  // cancelled from outside throws operation_aborted. Either way the child is
  // left running until it is signalled or this object goes.
  boost::asio::awaitable<int> run(LineHandler onLine);
  // The same without a string per line: for output too large to copy line by
  // line (build logs). Reads in large chunks; the lines of a chunk without
  // ESC and without bytes above 0x7F skip the UTF-8 check and come as plain.
  // `onChunkStart`, when given, is called before the lines of each chunk.
  boost::asio::awaitable<int> runLines(LineViewHandler onLine, ChunkStartHandler onChunkStart = {});
  // The same lines handed out per chunk read: once for every chunk, and once
  // more for a stream's last line without a terminator. A consumer fills its
  // own storage in one loop per chunk.
  boost::asio::awaitable<int> runLineBatches(LinesHandler onLines);
  // The same with the raw bytes as they arrive.
  boost::asio::awaitable<int> runRaw(ChunkHandler onChunk);

  // Sends the signal to the child's whole process group (the child and every
  // descendant that stayed in it). Once run() has returned, only while some
  // process of the group is left: the child's pid cannot name another group
  // before the last member of this one is gone.
  void signalGroup(int signal);
  // True while a process of the child's group still runs: the child until it
  // ends, or a descendant that stayed in the group. On Linux a zombie, which
  // has ended and only waits to be reaped, does not count; elsewhere the
  // system cannot tell it apart, but there the init process reaps at once.
  bool groupAlive() const;
  // After run() has returned: waits until no process of the group runs, at
  // most until `deadline`; true when the group has ended. Polls, since the end
  // of a process that is not our child gives no event.
  boost::asio::awaitable<bool> waitForGroupEnd(std::chrono::steady_clock::time_point deadline);
  // Sends the signal to the child alone; ignored once it has been waited for.
  void signal(int signal);

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace anvilo
