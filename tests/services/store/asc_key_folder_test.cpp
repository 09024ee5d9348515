#include "services/store/asc_key_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr std::string_view kKey = "-----BEGIN PRIVATE KEY-----\nMIGT\n-----END PRIVATE KEY-----\n";

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(AscKeyFolderTest, PrivateFolderAndFileGoWithTheObject) {
  TempDir root;
  const mode_t previous = ::umask(0);  // the modes hold whatever the umask says
  std::optional<AscKeyFolder> folder = AscKeyFolder::create(root / "tmp", " ABC123XYZ\n", kKey);
  ::umask(previous);

  EXPECT_EQ(folder->folder().parent_path(), root / "tmp");
  EXPECT_TRUE(folder->folder().filename().string().starts_with("asc-key-"));
  EXPECT_EQ(folder->keyFile(), folder->folder() / "AuthKey_ABC123XYZ.p8");
  EXPECT_EQ(modeOf(folder->folder()), 0700u);
  EXPECT_EQ(modeOf(folder->keyFile()), 0600u);
  EXPECT_EQ(test::readFile(folder->keyFile()), kKey);
  EXPECT_EQ(folder->environment(),
            (StringMap{{"ASC_KEY_PATH", folder->keyFile().string()},
                       {"API_PRIVATE_KEYS_DIR", folder->folder().string()}}));

  // Moving hands the folder on; only the last owner removes it.
  const fs::path path = folder->folder();
  AscKeyFolder moved = std::move(*folder);
  folder.reset();
  EXPECT_TRUE(fs::exists(moved.keyFile()));
  moved.remove();
  EXPECT_FALSE(fs::exists(path));
  moved.remove();

  { AscKeyFolder scoped = AscKeyFolder::create(root / "tmp", "K1", kKey); }
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST(AscKeyFolderTest, RefusesKeyIdsThatAreNoPlainName) {
  TempDir root;
  for (const std::string id : {"", "   ", "../K1", "K1/x", "K 1", "K1'", "K1$(x)", "Ä1"}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(AscKeyFolder::create(root.path(), id, kKey), std::invalid_argument);
  }
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(AscKeyFolderTest, UnusableRootThrows) {
  TempDir root;
  root.write("tmp", "a file where the folder should be");
  EXPECT_THROW(AscKeyFolder::create(root / "tmp", "K1", kKey), std::system_error);
  EXPECT_THROW(AscKeyFolder::create(root / "tmp/below", "K1", kKey), std::system_error);
}

// A job that holds the key while its tool runs and is cancelled meanwhile.
TEST(AscKeyFolderTest, CancelledJobRemovesTheKey) {
  TempDir root;
  asio::io_context context;
  asio::cancellation_signal cancel;
  std::optional<fs::path> seen;
  std::exception_ptr outcome;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        const AscKeyFolder key = AscKeyFolder::create(root.path(), "K1", kKey);
        seen = key.keyFile();
        asio::steady_timer tool(co_await asio::this_coro::executor, 1h);
        co_await tool.async_wait(asio::use_awaitable);
      },
      asio::bind_cancellation_slot(cancel.slot(),
                                   [&](std::exception_ptr error) { outcome = error; }));
  context.run_one();  // up to the wait
  ASSERT_TRUE(seen);
  EXPECT_TRUE(fs::exists(*seen));
  cancel.emit(asio::cancellation_type::terminal);
  context.run();

  EXPECT_TRUE(outcome);
  EXPECT_FALSE(fs::exists(*seen));
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(AscKeyFolderTest, SweepRemovesOnlyLeftOverKeyFolders) {
  TempDir root;
  root.write("asc-key-a1b2c3/AuthKey_K1.p8", "old key");
  root.write("asc-key-zzzzzz/AuthKey_K2.p8", "old key");
  root.write("asc-key-file", "a file of that name stays");
  root.write("run-1/output.txt", "a run's temporary folder stays");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "asc-key-link");

  EXPECT_EQ(AscKeyFolder::sweep(root.path()), 2u);

  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(root.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"asc-key-file", "asc-key-link", "elsewhere", "run-1"}));
  EXPECT_EQ(AscKeyFolder::sweep(root / "missing"), 0u);
}

}  // namespace
}  // namespace anvilo
