#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/loop_backlog.h"
#include "models/log_batch.h"
#include "models/log_line.h"
#include "server/api_server.h"
#include "server/streaming_log_store.h"
#include "server/test_server.h"
#include "server/tls_context.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;

// The file's line `i`, Gradle-like, long enough that few lines make megabytes.
std::string lineText(int i) {
  return "> Task :app:compileReleaseKotlin UP-TO-DATE Zeile " + std::to_string(i) + " " +
         std::string(150, '.');
}

// A build that prints as fast as it can: `cat` of a generated file, read by a
// real child process on the server's loop into the log store, whose "log"
// events go out over the server's event sockets. The sockets' queue bound is
// small, so that a writer that falls behind shows within a few megabytes.
class EventSocketBurst : public ::testing::Test {
 protected:
  static constexpr int kLines = 60000;
  static constexpr size_t kQueueBound = size_t{4} << 20;

  void SetUp() override {
    std::string text;
    for (int i = 0; i < kLines; ++i) text += lineText(i) + "\n";
    file = dir.write("ausgabe.txt", text);
    server.options.limits.maxQueuedEventBytes = kQueueBound;
  }

  void TearDown() override {
    server.onLoop([this] { store.reset(); });
  }

  void start(bool secure) {
    if (secure) {
      writeSelfSignedCertificate(dir / "cert.pem", dir / "key.pem", "127.0.0.1");
      server.start(0, TlsContext::fromFiles(dir / "cert.pem", dir / "key.pem"));
    } else {
      server.start();
    }
    server.onLoop(
        [this] { store = StreamingLogStore::create(server.context.get_executor(), server.hub); });
  }

  std::unique_ptr<WebSocketClient> listen(bool secure) const {
    const std::string target = "/api/v1/events?token=" + std::string(TestServer::kToken);
    auto socket = secure ? WebSocketClient::connectSecure(server.port, target)
                         : WebSocketClient::connect(server.port, target);
    if (!socket) ADD_FAILURE() << "upgrade refused";
    return socket;
  }

  // Starts the child on the server's loop; the future gives its exit code
  // once every line went to the store and the last batch was published,
  // followed by a "fertig" event.
  std::future<int> build() {
    auto run = [](std::filesystem::path file, std::shared_ptr<LogBuffer> buffer,
                  std::shared_ptr<StreamingLogStore> store, EventHub& hub) -> asio::awaitable<int> {
      auto executor = co_await asio::this_coro::executor;
      ProcessSpec spec;
      spec.executable = "cat";
      spec.args = {file.string()};
      std::unique_ptr<ChildProcess> child = ChildProcess::start(executor, spec);
      ChildProcess::LinesHandler onLines =
          [&buffer](bool, std::span<const ChildProcess::OutputLine> lines, bool) {
            for (const ChildProcess::OutputLine& line : lines) {
              buffer->add(LogLine(LogStream::stdOut, std::string(line.text)));
            }
          };
      const int code = co_await child->runLineBatches(std::move(onLines));
      store->flushPending();
      hub.publish("fertig", nullptr);
      co_return code;
    };
    auto buffer = server.onLoop([this] { return store->of("r1"); });
    return asio::co_spawn(server.context, run(file, buffer, store, server.hub), asio::use_future);
  }

  size_t backlog() {
    return server.onLoop([this] { return LoopBacklog::of(server.context.get_executor()).bytes(); });
  }

  TempDir dir;
  std::filesystem::path file;
  TestServer server;
  std::shared_ptr<StreamingLogStore> store;
};

// Reads frames as fast as it can until the closing event; the frames are
// looked at afterwards, so that the reading keeps pace.
std::vector<std::string> readUntilDone(WebSocketClient& socket) {
  std::vector<std::string> frames;
  for (;;) {
    std::optional<std::string> frame = socket.read(std::chrono::seconds(30));
    if (!frame || *frame == R"({"topic":"fertig","data":null})") break;
    frames.push_back(std::move(*frame));
  }
  return frames;
}

TEST_F(EventSocketBurst, AClientThatReadsAsFastAsItCanKeepsPaceWithTheBuild) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    if (secure) {
      // A fresh server for the secure socket, the same file.
      server.onLoop([this] {
        store.reset();
        server.server.reset();
      });
    }
    start(secure);
    auto socket = listen(secure);
    ASSERT_TRUE(socket);
    std::future<int> done = build();
    std::vector<std::string> frames = readUntilDone(*socket);
    EXPECT_EQ(done.get(), 0);

    EXPECT_FALSE(socket->closed()) << "closed with " << socket->closeCode().value_or(0);
    // Every line once, in order, each batch starting where the last ended.
    LogBatchReader reader;
    int next = 0;
    size_t events = 0;
    for (const std::string& frame : frames) {
      std::optional<LogBatch> batch = reader.readFrame(frame);
      ASSERT_TRUE(batch) << frame.substr(0, 200);
      ++events;
      EXPECT_EQ(batch->runId, "r1");
      ASSERT_EQ(batch->start, next);
      for (const LogLine& line : batch->lines) {
        ASSERT_EQ(line.text(), lineText(next));
        ++next;
      }
    }
    EXPECT_EQ(next, kLines);
    // Batches, not one event for everything.
    EXPECT_GT(events, 100u);
  }
}

TEST_F(EventSocketBurst, AClientThatDoesNotReadIsDroppedAtTheBoundAndTheBuildEnds) {
  start(false);
  auto stuck = listen(false);
  auto reader = listen(false);
  ASSERT_TRUE(stuck && reader);
  std::future<int> done = build();
  std::vector<std::string> frames = readUntilDone(*reader);
  EXPECT_EQ(done.get(), 0);
  EXPECT_FALSE(reader->closed());
  EXPECT_GT(frames.size(), 100u);

  // Whatever made it into the system's buffers comes, then the close.
  EXPECT_TRUE(stuck->waitClosed(std::chrono::seconds(30)));
  EXPECT_EQ(stuck->closeCode(), 1013);
  // Its dropped frames left the loop's backlog.
  EXPECT_EQ(backlog(), 0u);
}

}  // namespace
}  // namespace anvilo::test
