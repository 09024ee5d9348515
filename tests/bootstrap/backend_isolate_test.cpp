/*
 * Tests the start of a backend worker on two levels: the channel that takes the worker's messages,
 * fed with hand-made JSON arrays, and whole spawns with a real worker. The channel tests record
 * what the callbacks deliver. The spawn tests share a coroutine that stores either the isolate or
 * the error text, while the event loop is spun until it reports the end. Each spawn gets a
 * temporary folder of its own.
 */
#include "bootstrap/backend_isolate.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

struct Heard {
  std::vector<std::pair<std::string, std::string>> notifications;
  int selfUpdates = 0;
};

// The callbacks keep a reference to the record, so it must outlive the channel; the tests declare
// it first for that reason.
WorkerChannel::Callbacks recording(Heard& heard) {
  return {[&heard](std::string title, std::string body) {
            heard.notifications.emplace_back(std::move(title), std::move(body));
          },
          [&heard] { ++heard.selfUpdates; }};
}

TEST(WorkerChannel, OnlyTheFirstReadyOrFailedSettlesTheStart) {
  struct Case {
    const char* name;
    std::vector<Json> messages;
    std::optional<Json> settlement;
  };
  const Json ready = Json::array({"ready", 4100, "tok"});
  const Json failed = Json::array({"failed", "kaputt", "trace"});
  // A settlement is the whole first valid message, so a second ready with port 4200 must leave the
  // one with 4100 in place. A ready without its token does not use up the chance: the complete one
  // after it still counts. Null, an empty array, a number in first place and an unknown word
  // settle nothing.
  const std::vector<Case> cases = {
      {"ready then failed", {ready, failed}, ready},
      {"second ready ignored", {ready, Json::array({"ready", 4200, "other"})}, ready},
      {"failed then ready", {failed, ready}, failed},
      {"ready without token is no ready", {Json::array({"ready", 4100}), ready}, ready},
      {"junk", {Json(), Json::array(), Json::array({42}), Json::array({"hello"})}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    WorkerChannel channel(recording(heard));
    int settled = 0;
    // The count is read right after the loop without running any events, so the signal has to be
    // emitted inside handle().
    QObject::connect(&channel, &WorkerChannel::settled, [&] { ++settled; });
    for (const Json& message : c.messages) channel.handle(message);
    EXPECT_EQ(channel.settlement(), c.settlement);
    EXPECT_EQ(settled, c.settlement ? 1 : 0);
  }
}

TEST(WorkerChannel, NotifyAndSelfUpdateArriveAfterTheStartOnTheChannelsThread) {
  Heard heard;
  WorkerChannel channel(recording(heard));
  channel.handle(Json::array({"ready", 4100, "tok"}));
  std::thread worker([&] {
    channel.post(Json::array({"notify", "Build erfolgreich", "Demo · Android"}));
    channel.post(Json::array({"self-update"}));
  });
  // After the join both messages are posted and the other thread is gone, so the record can be
  // read here without a lock.
  worker.join();
  // Posted, so nothing has happened yet on this thread.
  EXPECT_TRUE(heard.notifications.empty());
  // Waiting for the self-update covers the notification too, because that was posted first and
  // messages are expected in the order of posting.
  ASSERT_TRUE(waitUntil([&] { return heard.selfUpdates == 1; }));
  ASSERT_EQ(heard.notifications.size(), 1u);
  EXPECT_EQ(heard.notifications[0].first, "Build erfolgreich");
  EXPECT_EQ(heard.notifications[0].second, "Demo · Android");
}

// Runs the spawn to its end on the Qt loop.
struct SpawnOutcome {
  std::unique_ptr<BackendIsolate> isolate;
  std::optional<std::string> error;
  // Set last on both paths, so true means that the isolate or the error is already in place.
  bool done = false;
};

// The options are taken by value and so live in the coroutine across its suspension. The outcome
// is only a reference and has to stay alive until done is set.
QCoro::Task<void> runSpawn(BackendIsolate::Options options, SpawnOutcome& outcome) {
  try {
    outcome.isolate = co_await BackendIsolate::spawn(std::move(options));
  } catch (const BackendStartError& error) {
    outcome.error = error.what();
  }
  outcome.done = true;
}

SpawnOutcome spawnNow(BackendIsolate::Options options) {
  SpawnOutcome outcome;
  // A QCoro task starts at once and runs on when its task object is dropped; the end is seen
  // through done.
  runSpawn(std::move(options), outcome);
  EXPECT_TRUE(waitUntil([&] { return outcome.done; }, 30000));
  return outcome;
}

TEST(BackendIsolate, SpawnYieldsTheServingPortAndToken) {
  TempDir home;
  BackendIsolate::Options options;
  options.paths = AppPaths(home / "support");
  options.preferredPort = 0;
  SpawnOutcome outcome = spawnNow(std::move(options));
  ASSERT_TRUE(outcome.isolate) << outcome.error.value_or("");
  EXPECT_GT(outcome.isolate->port(), 0);
  EXPECT_GE(outcome.isolate->token().size(), 32u);

  ClientRequest request = ClientRequest::get("/api/v1/");
  request.bearer(outcome.isolate->token());
  // Port and token are used together, so a 200 shows that they belong to the same running server.
  ClientResponse answer = httpRequest(outcome.isolate->port(), request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["name"], "qv Anvilo");
}

TEST(BackendIsolate, TakenPreferredPortFallsBackToAFreeOne) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens from its construction to the end
  // of the test, so that port stays taken during the spawn.
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t busy = taken.local_endpoint().port();

  TempDir home;
  BackendIsolate::Options options;
  options.paths = AppPaths(home / "support");
  options.preferredPort = busy;
  SpawnOutcome outcome = spawnNow(std::move(options));
  ASSERT_TRUE(outcome.isolate) << outcome.error.value_or("");
  EXPECT_NE(outcome.isolate->port(), busy);
}

TEST(BackendIsolate, AFailedWorkerStartIsThrownWithItsText) {
  TempDir home;
  // A file where the support folder must go: the worker cannot prepare it.
  home.write("support", "kein Ordner");
  BackendIsolate::Options options;
  options.paths = AppPaths(home / "support");
  options.preferredPort = 0;
  SpawnOutcome outcome = spawnNow(std::move(options));
  // The exception leaves the co_await before the assignment, so no isolate may be there beside the
  // error.
  EXPECT_FALSE(outcome.isolate);
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.error->empty());
}

}  // namespace
}  // namespace anvilo::test
