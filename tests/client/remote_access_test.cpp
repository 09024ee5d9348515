#include "client/remote_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/live_events.h"
#include "client/mirror_transport.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using client::RemoteAccessNotifier;
using mirrors::MirrorTransport;
using mirrors::outcomeOf;
using mirrors::SentRequest;
using mirrors::SignalCount;
using mirrors::valueOf;
using Lines = std::vector<std::string>;

// The state with a password set, on another port.
RemoteAccessState changedState() {
  RemoteAccessState state;
  state.config.port = 9001;
  state.passwordSet = true;
  state.sessions = 2;
  return state;
}

// ---------------------------------------------------------------------------
// Requests, events and failures over a transport the test drives.

class RemoteAccessWireTest : public ::testing::Test {
 protected:
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  RemoteAccessNotifier notifier{api};
  SignalCount changes{&notifier, &RemoteAccessNotifier::changed};
};

TEST_F(RemoteAccessWireTest, OperationsSendTheirRequestAndTakeTheAnswer) {
  RemoteAccessConfig config;
  config.enabled = true;
  config.port = 9443;
  config.tlsCertPath = "/certs/a.pem";
  int served = 0;
  transport->respond = [&](const SentRequest&) {
    RemoteAccessState state = changedState();
    state.sessions = ++served;
    return state.toJson();
  };

  valueOf(notifier.update(config));
  EXPECT_EQ(notifier.state().sessions, 1);
  valueOf(notifier.setPassword("geheim-genug"));
  EXPECT_EQ(notifier.state().sessions, 2);
  valueOf(notifier.logoutAll());
  EXPECT_EQ(notifier.state().sessions, 3);
  EXPECT_EQ(valueOf(notifier.load()).sessions, 4);
  EXPECT_EQ(notifier.state().sessions, 4);
  EXPECT_EQ(notifier.state().config.port, 9001);
  EXPECT_EQ(changes.count(), 4);

  EXPECT_EQ(transport->lines(), (Lines{"PUT /remote-access", "PUT /remote-access/password",
                                       "POST /remote-access/logout-all", "GET /remote-access"}));
  EXPECT_EQ(transport->sent[0].body, config.toJson());
  EXPECT_EQ(transport->sent[1].body, (Json{{"password", "geheim-genug"}}));
}

TEST_F(RemoteAccessWireTest, AFailureLeavesTheStateAsItWas) {
  EXPECT_EQ(notifier.state(), RemoteAccessState());
  EXPECT_EQ(notifier.state().config.port, 8787);
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException(0, "Backend nicht erreichbar", "offline");
  };
  EXPECT_TRUE(outcomeOf(notifier.load()).apiError.has_value());
  EXPECT_TRUE(outcomeOf(notifier.update(RemoteAccessConfig{})).apiError.has_value());
  EXPECT_TRUE(outcomeOf(notifier.logoutAll()).apiError.has_value());
  EXPECT_EQ(notifier.state(), RemoteAccessState());
  EXPECT_EQ(changes.count(), 0);
}

TEST_F(RemoteAccessWireTest, FollowsItsEventButNoInvalidation) {
  transport->publish("remote-access", changedState().toJson());
  ASSERT_TRUE(waitUntil([&] { return changes.count() == 1; }));
  EXPECT_EQ(notifier.state(), changedState());

  transport->invalidate("*");
  transport->invalidate("remote-access");
  transport->publish("settings", Json{{"shellMode", "direct"}});
  spinFor(50);
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_EQ(changes.count(), 1);
}

// ---------------------------------------------------------------------------
// The real backend. Remote access stays off, so no server is started.

class RemoteAccessLiveTest : public ::testing::Test {
 protected:
  LiveBackend live;
  RemoteAccessNotifier notifier{live.client()};
  SignalCount changes{&notifier, &RemoteAccessNotifier::changed};
};

TEST_F(RemoteAccessLiveTest, PasswordAndSettingsChangeTheState) {
  const RemoteAccessState loaded = valueOf(notifier.load());
  EXPECT_EQ(loaded, notifier.state());
  EXPECT_FALSE(loaded.config.enabled);
  EXPECT_FALSE(loaded.passwordSet);
  EXPECT_FALSE(loaded.running);
  EXPECT_EQ(changes.count(), 1);

  const auto tooShort = outcomeOf(notifier.setPassword("kurz"));
  ASSERT_TRUE(tooShort.apiError.has_value());
  EXPECT_EQ(tooShort.apiError->statusCode(), 400);
  EXPECT_EQ(tooShort.apiError->message(), "Das Passwort braucht mindestens 10 Zeichen.");
  EXPECT_EQ(notifier.state(), loaded);
  EXPECT_EQ(changes.count(), 1);

  valueOf(notifier.setPassword("lang-genug-123"));
  EXPECT_TRUE(notifier.state().passwordSet);
  EXPECT_FALSE(notifier.state().running);

  RemoteAccessConfig config;
  config.port = 9123;
  valueOf(notifier.update(config));
  EXPECT_EQ(notifier.state().config.port, 9123);
  EXPECT_TRUE(notifier.state().passwordSet);

  valueOf(notifier.logoutAll());
  EXPECT_EQ(notifier.state().sessions, 0);
  EXPECT_EQ(valueOf(notifier.load()), notifier.state());
}

TEST_F(RemoteAccessLiveTest, AChangeByAnotherClientArrivesThroughTheEvent) {
  ASSERT_TRUE(waitForEventStream(live));
  const ClientResponse response =
      live.request("PUT", "/remote-access", R"({"enabled":false,"port":9124})");
  ASSERT_EQ(response.status, 200) << response.body;
  ASSERT_TRUE(waitUntil([&] { return notifier.state().config.port == 9124; }));
  EXPECT_EQ(notifier.state(), RemoteAccessState::fromJson(response.json()));
}

}  // namespace
}  // namespace anvilo::test
