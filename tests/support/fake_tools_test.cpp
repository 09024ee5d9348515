#include "support/fake_tools.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/async.h"
#include "support/free_port.h"

namespace anvilo::test {
namespace {

int runShell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FakeTools, RecordsEveryArgumentExactlyAndRunsTheBody) {
  FakeTools tools;
  tools.add("flutter", "echo \"Flutter 3.22.0\" > \"$(dirname \"$0\")/out.txt\"\nexit 3");

  std::string path = tools.pathWithSystem();
  EXPECT_EQ(runShell("PATH='" + path + "' flutter --version 'a b' '' 'x\\y'"), 3);
  EXPECT_EQ(runShell("PATH='" + path + "' flutter \"$(printf 'two\\nlines')\""), 3);

  auto calls = tools.calls("flutter");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--version", "a b", "", "x\\y"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"two\nlines"}));
  EXPECT_EQ(readFile(tools.binDir() / "out.txt"), "Flutter 3.22.0\n");
  EXPECT_TRUE(tools.calls("git").empty());
}

TEST(TempDir, RemovesItselfEvenWhenPartsAreReadOnly) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    dir.write("locked/inner/file.txt", "x");
    std::filesystem::permissions(
        dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(dir.read("locked/inner/file.txt"), "x");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(FreeLoopbackPort, GivesAPortThatCanBeBound) {
  uint16_t port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

boost::asio::awaitable<int> answer(int value) { co_return value * 2; }

boost::asio::awaitable<void> fail() {
  throw std::runtime_error("kaputt");
  co_return;
}

TEST(RunAsync, GivesTheResultOrTheException) {
  EXPECT_EQ(runAsync([](auto) { return answer(21); }), 42);
  EXPECT_THROW(runAsync([](auto) { return fail(); }), std::runtime_error);
}

}  // namespace
}  // namespace anvilo::test
