#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// The processes whose parent is `parent`, read from /proc.
std::set<pid_t> childrenOf(pid_t parent) {
  std::set<pid_t> children;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid …"; comm may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent) children.insert(pid_t(std::stoi(name)));
  }
  return children;
}

// The host program as a child of the test, with its standard input and
// standard error on pipes. The test process is made a subreaper, so any
// process the program leaves behind becomes the test's child and can be
// found after the program has ended.
class HostProcess {
 public:
  HostProcess(const fs::path& program, const fs::path& home) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int in[2];
    int err[2];
    if (::pipe(in) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::close(in[1]);
      ::close(err[0]);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" ANVILO_OFFSCREEN_SCREEN, 1);
      ::unsetenv("ANVILO_WEB_ROOT");
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    stdin_ = in[1];
    stderr_ = err[0];
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
  }

  ~HostProcess() {
    if (!exitCode_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stderr_ >= 0) ::close(stderr_);
  }

  pid_t pid() const { return pid_; }
  const std::string& errors() const { return errors_; }

  // Reads standard error until it holds `needle` or the program ends; true
  // when it came. The limit only guards against a hang.
  bool waitFor(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = steady_clock::now() + limit;
    while (errors_.find(needle) == std::string::npos) {
      if (steady_clock::now() > deadline || !readSome()) return false;
    }
    return true;
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size()));
  }

  // Waits for the exit; the exit code, 128 + signal for a killed program, or
  // nothing when it is still running at the limit.
  std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = steady_clock::now() + limit;
    while (!exitCode_ && steady_clock::now() < deadline) {
      readSome();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    drain();
    return exitCode_;
  }

 private:
  // Reads what standard error has within a short wait; false at its end.
  bool readSome() {
    pollfd fd{stderr_, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(stderr_, buffer, sizeof buffer);
    if (got <= 0) return got < 0 && errno == EAGAIN;
    errors_.append(buffer, size_t(got));
    return true;
  }

  // Takes what is left in the pipe without waiting for its end: a process
  // left behind would hold it open.
  void drain() {
    pollfd fd{stderr_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&fd, 1, 0) > 0) {
      const ssize_t got = ::read(stderr_, buffer, sizeof buffer);
      if (got <= 0) return;
      errors_.append(buffer, size_t(got));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stderr_ = -1;
  std::string errors_;
  std::optional<int> exitCode_;
};

// A home whose support folder says the first-start notice was accepted, so
// the main view owns closing.
void acceptNotice(const TempDir& home) {
  home.write("Library/Application Support/com.qv.anvilo/settings.json",
             R"({"acceptedDisclaimerVersion": 3})");
}

constexpr const char* kReady = "qv Anvilo: bereit";

// The probe's answer to "frame", read from the output.
struct FrameAnswer {
  int shown[4] = {};
  int before[4] = {};
  int now[4] = {};
  int content = -1;
};

std::optional<FrameAnswer> frameAnswer(const std::string& errors) {
  const size_t at = errors.rfind("probe: frame ");
  if (at == std::string::npos) return std::nullopt;
  FrameAnswer a;
  const int read = std::sscanf(
      errors.c_str() + at,
      "probe: frame shown=%d,%d %dx%d before=%d,%d %dx%d now=%d,%d %dx%d content=%d", &a.shown[0],
      &a.shown[1], &a.shown[2], &a.shown[3], &a.before[0], &a.before[1], &a.before[2], &a.before[3],
      &a.now[0], &a.now[1], &a.now[2], &a.now[3], &a.content);
  if (read != 13) return std::nullopt;
  return a;
}

// Nothing the program started outlives it: no process is left that was
// handed to the test when its parent went.
void expectNoChildLeft(pid_t program) {
  std::set<pid_t> left = childrenOf(::getpid());
  left.erase(program);
  EXPECT_TRUE(left.empty()) << left.size() << " Prozesse blieben zurück, der erste "
                            << (left.empty() ? 0 : *left.begin());
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

// The application executable as built, started as a user starts it: it comes
// up, and a quit request (SIGTERM, as the system's logout sends it) ends it
// with exit code 0 and no process behind it.
TEST(HostProgram, TheExecutableStartsAndEndsWithoutLeavingAProcess) {
  TempDir home;
  acceptNotice(home);
  HostProcess app(ANVILO_APP_EXECUTABLE, home.path());
  ASSERT_TRUE(app.waitFor(kReady)) << app.errors();
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0) << app.errors();
  expectNoChildLeft(app.pid());
}

// The window opens with the frame the resource gives (1280×820 fits the
// test screen) and keeps it once the root view is in; closing it through
// its own close path ends the process and the worker with exit code 0.
TEST(HostProgram, ClosingTheWindowEndsTheProcessAndTheWorker) {
  TempDir home;
  acceptNotice(home);
  HostProcess app(ANVILO_CLOSE_PROBE, home.path());
  ASSERT_TRUE(app.waitFor(kReady)) << app.errors();
  app.send("frame");
  ASSERT_TRUE(app.waitFor("content=")) << app.errors();
  const std::optional<FrameAnswer> frame = frameAnswer(app.errors());
  ASSERT_TRUE(frame) << app.errors();
  EXPECT_EQ(frame->shown[2], 1280);
  EXPECT_EQ(frame->shown[3], 820);
  EXPECT_EQ(std::vector<int>(frame->now, frame->now + 4),
            std::vector<int>(frame->before, frame->before + 4));
  EXPECT_EQ(frame->before[2], 1280);
  EXPECT_EQ(frame->before[3], 820);
  EXPECT_EQ(frame->content, 1);

  app.send("close");
  EXPECT_EQ(app.waitForExit(), 0) << app.errors();
  EXPECT_EQ(app.errors().find("ERROR: AddressSanitizer"), std::string::npos) << app.errors();
  expectNoChildLeft(app.pid());
}

// While the first-start notice shows, the window's close button does nothing:
// the program keeps running and still answers.
TEST(HostProgram, WhileTheNoticeShowsClosingTheWindowDoesNothing) {
  TempDir home;
  HostProcess app(ANVILO_CLOSE_PROBE, home.path());
  ASSERT_TRUE(app.waitFor(kReady)) << app.errors();
  app.send("close");
  app.send("frame");
  ASSERT_TRUE(app.waitFor("content=")) << app.errors();
  EXPECT_TRUE(app.waitFor("probe: close asked")) << app.errors();
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0) << app.errors();
  expectNoChildLeft(app.pid());
}

}  // namespace
}  // namespace anvilo::test
