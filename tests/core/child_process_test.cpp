#include "core/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/loop_backlog.h"
#include "core/shell.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Captured {
  int exitCode = 0;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Runs the child to its end on the context; `onLine` may act on the child
// (signal it) as lines arrive.
Captured runToEnd(asio::io_context& context, ChildProcess& child,
                  std::function<void(const std::string&)> onLine = {}) {
  Captured captured;
  auto future = asio::co_spawn(context, child.run([&](bool isStdErr, std::string line) {
    if (onLine) onLine(line);
    (isStdErr ? captured.err : captured.out).push_back(std::move(line));
  }),
                               asio::use_future);
  context.run();
  context.restart();
  captured.exitCode = future.get();
  return captured;
}

ProcessSpec shellSpec(const std::string& script) {
  ProcessSpec spec;
  spec.executable = "/bin/sh";
  spec.args = {"-c", script};
  spec.environment = currentEnvironment();
  return spec;
}

using Lines = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  Lines lines;
};

TEST(LineSplitter, SplitsAtLineFeedsCarriageReturnPairsAndLoneCarriageReturns) {
  const SplitCase cases[] = {
      {"line feeds", {"a\nb\n"}, {"a", "b"}},
      {"last line without terminator", {"a\nb"}, {"a", "b"}},
      {"pair counts once", {"a\r\nb\r\n"}, {"a", "b"}},
      {"pair split across chunks", {"a\r", "\nb"}, {"a", "b"}},
      {"lone carriage returns of progress output", {"10%\r50%\r100%\n"}, {"10%", "50%", "100%"}},
      {"empty lines stay", {"\n\n"}, {"", ""}},
      {"carriage return then line feed then line feed", {"x\r\n\n"}, {"x", ""}},
      {"two carriage returns", {"\r\r"}, {"", ""}},
      {"line across chunks", {"he", "llo", "\n"}, {"hello"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter;
    Lines lines;
    LineSplitter::Sink sink = [&lines](std::string_view line) { lines.emplace_back(line); };
    for (const auto& chunk : c.chunks) splitter.feed(chunk, sink);
    splitter.finish(sink);
    EXPECT_EQ(lines, c.lines);

    // Chunks known to hold no "\r" split alike without looking for one.
    const bool noCarriageReturns = std::none_of(c.chunks.begin(), c.chunks.end(), [](auto& chunk) {
      return chunk.find('\r') != std::string::npos;
    });
    if (!noCarriageReturns) continue;
    LineSplitter quick;
    lines.clear();
    for (const auto& chunk : c.chunks) quick.feed(chunk, sink, false);
    quick.finish(sink);
    EXPECT_EQ(lines, c.lines);
  }
}

// Lines collected per chunk are the lines the sink hears, however the bytes
// are cut into chunks: every view is read only after its chunk was split and
// before the next one is fed.
TEST(LineSplitter, LinesCollectedPerChunkAreTheLinesTheSinkHears) {
  const std::string bytes = "first\nsecond line\r\nprogress 10%\rprogress 100%\n\n\r\rlong " +
                            std::string(300, 'x') + "\nx\r\n\ny\r\r\nlast without end";
  for (size_t step : {1, 2, 3, 5, 7, 16, 64, 1000}) {
    SCOPED_TRACE(step);
    LineSplitter bySink;
    Lines expected;
    const LineSplitter::Sink sink = [&expected](std::string_view line) {
      expected.emplace_back(line);
    };
    LineSplitter byChunk;
    Lines collected;
    std::vector<std::string_view> views;
    for (size_t at = 0; at < bytes.size(); at += step) {
      // A chunk of its own that goes away after the split, as a read buffer's
      // bytes are overwritten by the next read.
      std::string chunk = bytes.substr(at, step);
      bySink.feed(chunk, sink);
      views.clear();
      byChunk.feed(chunk, views);
      collected.insert(collected.end(), views.begin(), views.end());
      chunk.assign(chunk.size(), '#');
    }
    bySink.finish(sink);
    std::string_view last;
    ASSERT_TRUE(byChunk.finish(last));
    collected.emplace_back(last);
    EXPECT_FALSE(byChunk.finish(last));
    EXPECT_EQ(collected, expected);
    EXPECT_EQ(expected.back(), "last without end");
  }
}

TEST(ChildProcess, StreamsBothOutputsAsLinesAndReturnsTheExitCode) {
  asio::io_context context;
  auto child = ChildProcess::start(
      context.get_executor(),
      shellSpec("printf 'a\\r\\nb\\rc\\n'; printf 'e1\\ne2' >&2; printf 'x\\377y\\ntail'; exit 3"));
  EXPECT_GT(child->pid(), 0);
  Captured captured = runToEnd(context, *child);
  EXPECT_EQ(captured.exitCode, 3);
  EXPECT_EQ(captured.out, (Lines{"a", "b", "c", "x\xEF\xBF\xBDy", "tail"}));
  EXPECT_EQ(captured.err, (Lines{"e1", "e2"}));
  EXPECT_TRUE(child->exited());
}

// The same child's output through runLines, which hands views into its read
// chunks, as through run, which makes a string of every line.
TEST(ChildProcess, RunLinesGivesTheLinesOfRun) {
  // A line longer than one read, pieces written apart so that lines, a
  // "\r\n" pair and a malformed sequence straddle reads, malformed bytes in a
  // chunk of their own and in an otherwise plain one, a last line without
  // line break.
  const std::string script =
      "head -c 700000 /dev/zero | tr '\\0' x; echo; "
      "printf 'a\\r'; sleep 0.05; printf '\\nb'; sleep 0.05; printf 'c\\n\\342\\202'; "
      "sleep 0.05; printf '\\254 Euro\\nplain\\377\\n'; sleep 0.05; printf '\\303'; "
      "sleep 0.05; printf '\\nx\\r\\n\\ny\\033[0m'; printf 'e1\\ne\\377' >&2";
  asio::io_context context;
  auto viaRun = ChildProcess::start(context.get_executor(), shellSpec(script));
  Captured expected = runToEnd(context, *viaRun);
  auto viaRunLines = ChildProcess::start(context.get_executor(), shellSpec(script));
  Captured captured;
  // A line handed out as plain must be so.
  const ChildProcess::LineViewHandler onLine = [&](bool isStdErr, std::string_view line,
                                                   bool plain) {
    (isStdErr ? captured.err : captured.out).emplace_back(line);
    const bool clean = std::all_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && c != '\x1b';
    });
    if (plain) {
      EXPECT_TRUE(clean) << line;
    }
  };
  auto future = asio::co_spawn(context, viaRunLines->runLines(onLine), asio::use_future);
  context.run();
  EXPECT_EQ(future.get(), 0);
  ASSERT_EQ(expected.out.size(), 9u);
  EXPECT_EQ(expected.out[0], std::string(700000, 'x'));
  EXPECT_EQ(Lines(expected.out.begin() + 1, expected.out.end()),
            (Lines{"a", "bc", "\u20ac Euro", "plain\uFFFD", "\uFFFD", "x", "", "y\x1b[0m"}));
  EXPECT_EQ(captured.out, expected.out);
  EXPECT_EQ(expected.err, (Lines{"e1", "e\uFFFD"}));
  EXPECT_EQ(captured.err, expected.err);
}

// In a chunk that holds coloured and non-ASCII lines among plain ones, each
// line is handed out as plain exactly when it holds neither an ESC nor a byte
// above 0x7F, whatever its length and place in the chunk.
TEST(ChildProcess, RunLinesCallsExactlyTheCleanLinesOfAMixedChunkPlain) {
  test::TempDir dir;
  std::string output;
  Lines written;
  const char* pieces[] = {"\x1b[33mwarn\x1b[0m", "\xE2\x82\xAC", "x"};
  for (int i = 0; i < 400; ++i) {
    std::string line(static_cast<size_t>(i * 13 % 57), static_cast<char>('a' + i % 26));
    if (i % 5 == 0) line.insert(line.size() / 2, pieces[(i / 5) % 3]);
    written.push_back(line);
    output += line + "\n";
  }
  const std::filesystem::path file = dir.path() / "output.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << output;
  }
  asio::io_context context;
  auto child =
      ChildProcess::start(context.get_executor(), shellSpec("cat '" + file.string() + "'"));
  Lines seen;
  int wrong = 0;
  const ChildProcess::LineViewHandler onLine = [&](bool, std::string_view line, bool plain) {
    seen.emplace_back(line);
    const bool clean = std::all_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && c != '\x1b';
    });
    if (plain != clean) ++wrong;
  };
  auto future = asio::co_spawn(context, child->runLines(onLine), asio::use_future);
  context.run();
  EXPECT_EQ(future.get(), 0);
  EXPECT_EQ(seen, written);
  EXPECT_EQ(wrong, 0);
}

// runLineBatches hands out the lines of run, per chunk read, the last line
// without terminator after the last read; each batch's views hold until the
// handler returns.
TEST(ChildProcess, RunLineBatchesGivesTheLinesOfRunPerRead) {
  const std::string script =
      "printf 'a\\nb\\n'; sleep 0.1; printf 'c\\n\\342\\202'; sleep 0.05; "
      "printf '\\254 Euro\\n\\033[1mfett\\033[0m\\nplain\\377\\nend'; printf 'e1\\ne\\377' >&2";
  asio::io_context context;
  auto viaRun = ChildProcess::start(context.get_executor(), shellSpec(script));
  Captured expected = runToEnd(context, *viaRun);
  auto child = ChildProcess::start(context.get_executor(), shellSpec(script));
  Captured captured;
  std::vector<std::string> reads;
  int wrong = 0;
  const ChildProcess::LinesHandler onLines =
      [&](bool isStdErr, std::span<const ChildProcess::OutputLine> lines, bool read) {
        std::string batch = read ? "read:" : "end:";
        for (const ChildProcess::OutputLine& line : lines) {
          (isStdErr ? captured.err : captured.out).emplace_back(line.text);
          const bool clean = std::all_of(line.text.begin(), line.text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && c != '\x1b';
          });
          if (line.plain != clean) ++wrong;
          batch += " " + std::string(line.text);
        }
        if (!isStdErr) reads.push_back(batch);
      };
  auto future = asio::co_spawn(context, child->runLineBatches(onLines), asio::use_future);
  context.run();
  EXPECT_EQ(future.get(), 0);
  EXPECT_EQ(captured.out, expected.out);
  EXPECT_EQ(captured.err, expected.err);
  EXPECT_EQ(expected.out,
            (Lines{"a", "b", "c", "\u20ac Euro", "\x1b[1mfett\x1b[0m", "plain\uFFFD", "end"}));
  EXPECT_EQ(wrong, 0);
  // The two lines written at once come in one batch, the last one at the end.
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads.front(), "read: a b");
  EXPECT_EQ(reads.back(), "end: end");
}

// A chunk's lines may queue many messages for the loop's writers (event
// sockets), which write one per round: before the next chunk the reader gives
// them rounds until their backlog is below its mark, and when nobody writes it
// still reads on to the end.
TEST(ChildProcess, ReadsTheNextChunkOnlyOnceTheLoopsWritersCaughtUp) {
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "Zeile " + std::to_string(i) + " ........\n";
  const std::filesystem::path file = dir.write("ausgabe.txt", text);
  ProcessSpec spec;
  spec.executable = "cat";
  spec.args = {file.string()};
  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "writer" : "stuck writer");
    asio::io_context context;
    LoopBacklog& backlog = LoopBacklog::of(context.get_executor());
    // A writer hands 64 KiB to the system each round; a stuck one nothing.
    bool running = true;
    std::function<void()> write = [&] {
      if (!running) return;
      if (writing) backlog.done(std::min(backlog.bytes(), size_t{64} * 1024), true);
      asio::post(context, write);
    };
    asio::post(context, write);
    size_t lines = 0;
    size_t chunks = 0;
    size_t highest = 0;
    const ChildProcess::LinesHandler onLines =
        [&](bool, std::span<const ChildProcess::OutputLine> batch, bool read) {
          highest = std::max(highest, backlog.bytes());
          lines += batch.size();
          // As if the chunk made a megabyte of messages.
          if (read) backlog.queued(LoopBacklog::kHighMark);
          if (read) ++chunks;
        };
    auto child = ChildProcess::start(context.get_executor(), spec);
    auto run = [&]() -> asio::awaitable<int> {
      const int code = co_await child->runLineBatches(onLines);
      running = false;
      co_return code;
    };
    auto future = asio::co_spawn(context, run(), asio::use_future);
    context.run();
    EXPECT_EQ(future.get(), 0);
    EXPECT_EQ(lines, 100000u);
    EXPECT_GT(chunks, 2u);
    if (writing) {
      EXPECT_LE(highest, LoopBacklog::kHighMark);
    } else {
      EXPECT_GE(highest, (chunks - 1) * LoopBacklog::kHighMark);
    }
  }
}

// runLines tells of each chunk before handing out its lines: the two lines
// written at once come after one start, the line written after a pause
// after another.
TEST(ChildProcess, RunLinesTellsOfEachChunkBeforeItsLines) {
  asio::io_context context;
  auto child = ChildProcess::start(context.get_executor(),
                                   shellSpec("printf 'a\\nb\\n'; sleep 0.1; printf 'c\\n'"));
  std::vector<std::string> events;
  const ChildProcess::LineViewHandler onLine = [&](bool, std::string_view line, bool) {
    events.emplace_back(line);
  };
  const ChildProcess::ChunkStartHandler onChunkStart = [&](bool isStdErr) {
    events.emplace_back(isStdErr ? "<err>" : "<out>");
  };
  auto future = asio::co_spawn(context, child->runLines(onLine, onChunkStart), asio::use_future);
  context.run();
  EXPECT_EQ(future.get(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"<out>", "a", "b", "<out>", "c"}));
}

TEST(ChildProcess, GetsExactlyTheGivenEnvironmentAndAnEmptyStandardInput) {
  asio::io_context context;
  ProcessSpec spec;
  spec.executable = "/usr/bin/env";
  spec.environment = {{"ONLY", "wert mit ü"}, {"SECOND", "$HOME"}};
  auto env = ChildProcess::start(context.get_executor(), spec);
  EXPECT_EQ(runToEnd(context, *env).out, (Lines{"ONLY=wert mit ü", "SECOND=$HOME"}));

  // Standard input is at its end at once, so a reader of it does not wait.
  ProcessSpec catSpec;
  catSpec.executable = "cat";  // looked up on our PATH
  auto cat = ChildProcess::start(context.get_executor(), catSpec);
  Captured captured = runToEnd(context, *cat);
  EXPECT_EQ(captured.exitCode, 0);
  EXPECT_TRUE(captured.out.empty());
}

TEST(ChildProcess, ReadsTheGivenStandardInputThenItsEnd) {
  asio::io_context context;
  // Up to the bound, also when the child never reads it (no blocked write,
  // no broken pipe for us).
  const std::string large(ProcessSpec::kMaxStandardInput - 1, 'x');
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    Lines out;
    int exitCode = 0;
  };
  const Case cases[] = {
      {"two lines",
       "read a; read b; echo \"$b/$a\"; cat",
       "erste\nzweite\nrest",
       {"zweite/erste", "rest"}},
      {"largest input", "wc -c | tr -d ' '", large + "\n", {std::to_string(large.size() + 1)}},
      {"ignored by the child", "exit 3", large, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec = shellSpec(c.script);
    spec.standardInput = c.input;
    auto child = ChildProcess::start(context.get_executor(), spec);
    Captured captured = runToEnd(context, *child);
    EXPECT_EQ(captured.out, c.out);
    EXPECT_EQ(captured.exitCode, c.exitCode);
  }

#if defined(__linux__)
  // Its own session, so a prompting tool finds no terminal and reads the pipe.
  ProcessSpec session = shellSpec("[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo own");
  session.standardInput = "x";
  auto leader = ChildProcess::start(context.get_executor(), session);
  EXPECT_EQ(runToEnd(context, *leader).out, (Lines{"own"}));
#endif

  ProcessSpec tooLarge = shellSpec("cat");
  tooLarge.standardInput.assign(ProcessSpec::kMaxStandardInput + 1, 'x');
  EXPECT_THROW(ChildProcess::start(context.get_executor(), tooLarge), std::length_error);
}

TEST(ChildProcess, StartFailuresThrowTheSystemError) {
  asio::io_context context;
  test::TempDir dir;
  ProcessSpec missingFolder = shellSpec("true");
  missingFolder.workingDirectory = dir / "missing";
  try {
    ChildProcess::start(context.get_executor(), missingFolder);
    FAIL() << "started in a missing folder";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }

  ProcessSpec missingProgram;
  missingProgram.executable = (dir / "no-such-tool").string();
  EXPECT_THROW(ChildProcess::start(context.get_executor(), missingProgram), std::system_error);

  test::writeFile(dir / "not-executable", "#!/bin/sh\n");
  ProcessSpec notExecutable;
  notExecutable.executable = (dir / "not-executable").string();
  EXPECT_THROW(ChildProcess::start(context.get_executor(), notExecutable), std::system_error);
}

TEST(ChildProcess, RunsInItsOwnProcessGroupAndReportsSignalsAsNonZeroCodes) {
  asio::io_context context;
  auto child = ChildProcess::start(context.get_executor(), shellSpec("echo ready; sleep 30"));
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgid(0));
  Captured captured =
      runToEnd(context, *child, [&](const std::string&) { child->signalGroup(SIGTERM); });
  EXPECT_EQ(captured.exitCode, 128 + SIGTERM);

  auto selfKilled = ChildProcess::start(context.get_executor(), shellSpec("kill -KILL $$"));
  EXPECT_EQ(runToEnd(context, *selfKilled).exitCode, 128 + SIGKILL);
}

TEST(ChildProcess, SignalGroupReachesGrandchildrenWhileSignalReachesTheChildOnly) {
  asio::io_context context;
  test::TempDir dir;
  // Each shell starts a grandchild that would leave a file behind if it lived.
  auto script = [&](const char* name) {
    return "(sleep 0.5; echo alive > '" + (dir / name).string() + "') & echo started; wait";
  };
  auto grouped = ChildProcess::start(context.get_executor(), shellSpec(script("grouped")));
  auto single = ChildProcess::start(context.get_executor(), shellSpec(script("single")));

  auto start = Clock::now();
  Captured groupedResult =
      runToEnd(context, *grouped, [&](const std::string&) { grouped->signalGroup(SIGTERM); });
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(groupedResult.exitCode, 128 + SIGTERM);

  Captured singleResult =
      runToEnd(context, *single, [&](const std::string&) { single->signal(SIGTERM); });
  EXPECT_EQ(singleResult.exitCode, 128 + SIGTERM);

  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(std::filesystem::exists(dir / "grouped"));
  EXPECT_TRUE(std::filesystem::exists(dir / "single"));
}

TEST(ChildProcess, ABackgroundGrandchildHoldingThePipesDoesNotHangTheRun) {
  asio::io_context context;
  auto child = ChildProcess::start(context.get_executor(), shellSpec("sleep 30 & echo hi"));
  auto start = Clock::now();
  Captured captured = runToEnd(context, *child);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(captured.exitCode, 0);
  EXPECT_EQ(captured.out, (Lines{"hi"}));
  EXPECT_GE(elapsed, ChildProcess::pipeGraceAfterExit);
  EXPECT_LT(elapsed, 2s);
  // The group outlives the shell; clean up its sleeper.
  ::kill(-child->pid(), SIGKILL);
}

TEST(ChildProcess, AGroupThatOutlivesTheChildIsWaitedForAndStillReachedBySignals) {
  asio::io_context context;
  test::TempDir dir;
  const std::string pidFile = (dir / "sleeper").string();
  // The shell ends at once; its sleeper stays in the group, ignoring SIGTERM,
  // with the pipes closed.
  auto child =
      ChildProcess::start(context.get_executor(),
                          shellSpec("sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 30' '" +
                                    pidFile + "' >/dev/null 2>&1 &"));
  EXPECT_EQ(runToEnd(context, *child).exitCode, 0);
  const int sleeper = test::readPidFile(pidFile);
  ASSERT_GT(sleeper, 0);
  auto waitForEnd = [&](std::chrono::milliseconds limit) {
    auto future =
        asio::co_spawn(context, child->waitForGroupEnd(Clock::now() + limit), asio::use_future);
    context.run();
    context.restart();
    return future.get();
  };

  EXPECT_TRUE(child->groupAlive());
  EXPECT_FALSE(waitForEnd(100ms)) << "the sleeper still runs";
  child->signalGroup(SIGTERM);
  EXPECT_FALSE(waitForEnd(100ms)) << "the sleeper ignores SIGTERM";
  child->signalGroup(SIGKILL);
  EXPECT_TRUE(waitForEnd(10s));
  EXPECT_FALSE(child->groupAlive());
  EXPECT_TRUE(test::processEnded(sleeper));
  test::killLeftover(sleeper);
}

TEST(ChildProcess, AnErrorOfTheLineHandlerEndsTheRunWithoutWaitingForTheChild) {
  asio::io_context context;
  auto child = ChildProcess::start(context.get_executor(), shellSpec("echo x; exec sleep 30"));
  auto start = Clock::now();
  EXPECT_THROW(runToEnd(context, *child,
                        [](const std::string&) { throw std::runtime_error("handler failed"); }),
               std::runtime_error);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(child->exited());
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
  asio::io_context context;
  auto child = ChildProcess::start(context.get_executor(), shellSpec("sleep 30"));
  int pid = child->pid();
  child.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

#if defined(__linux__)
TEST(ChildProcess, InheritsNoDescriptorsButTheStandardThree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  asio::io_context context;
  auto child = ChildProcess::start(
      context.get_executor(),
      shellSpec("for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                "; do [ -e /proc/$$/fd/$fd ] && echo \"open $fd\"; done; echo checked"));
  Captured captured = runToEnd(context, *child);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(captured.out, (Lines{"checked"}));
}
#endif

}  // namespace
}  // namespace anvilo
