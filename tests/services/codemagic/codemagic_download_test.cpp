/*
 * Runs real downloads from a local fake HTTP server through the client, whose blocking work goes
 * to a two-thread pool, and compares the resulting file with the served bytes. The fixture owns
 * the pool, the served content, the server and a temporary folder, and its download helper turns
 * the coroutine call into a plain result. The tests cover a large body in many chunks, a partial
 * file that can't be opened, and a second download over an existing file.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/codemagic/codemagic_client.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;
using test::TempDir;

// Bytes that tell every position apart, so a chunk written twice, lost or out
// of order shows.
std::string pattern(size_t size) {
  std::string text(size, '\0');
  // The product alone repeats every 251 bytes; the quotient shifts the sequence by one for each
  // further 64 KiB. Byte 0 is 0, while byte 65536 is (25 * 138 + 1) % 251 = 188.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7919 + i / 65536) % 251);
  return text;
}

class CodemagicPoolDownloadTest : public ::testing::Test {
 protected:
  // Joining here lets queued pool work finish before any member, such as the temporary folder, is
  // destroyed.
  ~CodemagicPoolDownloadTest() override { pool.join(); }

  CodemagicClient client() {
    return CodemagicClient(CodemagicClient::Options{
        .token = "t",
        .baseUrl = server.url(""),
        .domain = "127.0.0.1",
        .blockingExecutor = pool.get_executor(),
    });
  }

  CodemagicClient::Res<fs::path> download(const fs::path& file,
                                          std::vector<int64_t>* progress = nullptr) {
    CodemagicClient c = client();
    // Starts empty because the result exists only once the coroutine has finished; the dereference
    // below relies on runAsync having run it to the end.
    std::optional<CodemagicClient::Res<fs::path>> out;
    test::runAsync([&](auto) -> boost::asio::awaitable<void> {
      auto pending = c.downloadArtefact(server.url("/artefact"), file,
                                        [progress](int64_t received, std::optional<int64_t>) {
                                          if (progress) progress->push_back(received);
                                        });
      out.emplace(co_await std::move(pending));
    });
    return std::move(*out);
  }

  // Two threads, so writes that were allowed to overlap could land out of order.
  boost::asio::thread_pool pool{2};
  std::string content = pattern(5 * 1024 * 1024 + 4321);
  // The handler reads content at request time, so a test can change the body between downloads.
  // Content is declared first and therefore outlives the server.
  FakeHttpServer server{[this](const FakeHttpRequest& request) {
    if (request.target != "/artefact") return FakeHttpReply::answer(404, "");
    // In small pieces, so the reads come in many sizes.
    FakeHttpReply reply;
    reply.pieces.push_back({{},
                            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                                "\r\nConnection: close\r\n\r\n"});
    // 5247201 bytes give 17 full pieces of 307200 and a last one of 24801, which substr cuts short
    // by itself.
    for (size_t at = 0; at < content.size(); at += 300 * 1024) {
      reply.pieces.push_back({{}, content.substr(at, 300 * 1024)});
    }
    return reply;
  }};
  TempDir dir;
};

TEST_F(CodemagicPoolDownloadTest, ChunksWrittenOnThePoolArriveWholeAndInOrder) {
  const fs::path target = dir / "out/app.aab";
  std::vector<int64_t> progress;
  auto result = download(target, &progress);
  ASSERT_TRUE(result.isOk()) << result.error().message;
  const std::string written = test::readFile(target);
  ASSERT_EQ(written.size(), content.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
  EXPECT_TRUE(written == content) << "the bytes differ";
  EXPECT_FALSE(fs::exists(dir / "out/app.aab.part"));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), static_cast<int64_t>(content.size()));
  // No read is larger than one chunk, so memory stays flat.
  int64_t before = 0;
  for (int64_t seen : progress) {
    // Progress values are running totals, so the difference between neighbours is the size of one
    // read.
    EXPECT_LE(seen - before, 64 * 1024);
    before = seen;
  }
}

TEST_F(CodemagicPoolDownloadTest, AFileThatCannotBeOpenedIsAFileErrorAndKeepsTheTarget) {
  const fs::path target = dir.write("out/app.aab", "old");
  // A folder where the partial file would go.
  fs::create_directories(dir / "out/app.aab.part");
  auto result = download(target);
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().kind, CodemagicErrorKind::invalid);
  EXPECT_TRUE(result.error().message.starts_with("Datei nicht schreibbar: "))
      << result.error().message;
  EXPECT_EQ(test::readFile(target), "old");
}

TEST_F(CodemagicPoolDownloadTest, ASecondDownloadReplacesTheFirst) {
  const fs::path target = dir / "app.aab";
  ASSERT_TRUE(download(target).isOk());
  // A much shorter body would expose any tail left over from the first file.
  content = pattern(100);
  ASSERT_TRUE(download(target).isOk());
  EXPECT_EQ(test::readFile(target), content);
}

}  // namespace
}  // namespace anvilo
