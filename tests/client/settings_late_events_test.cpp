// The settings mirror when the events of a burst of own changes come after
// the answers: a field that saves on every keystroke must not jump back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/mirror_transport.h"
#include "client/settings_notifier.h"

namespace anvilo::test {
namespace {

using client::SettingsNotifier;
using mirrors::follow;
using mirrors::MirrorTransport;
using mirrors::Outcome;
using mirrors::SignalCount;
using Paths = std::vector<std::string>;

Json withPath(const std::string& path) {
  AppSettings settings;
  settings.extraPath = {path};
  return settings.toJson();
}

TEST(SettingsLateEventsTest, EventsOfOlderOwnChangesAreLeftOutAfterTheAnswers) {
  auto transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  SettingsNotifier settings(api);
  transport->holding = true;

  const std::vector<std::string> typed{"/o", "/op", "/opt", "/op"};
  std::vector<std::shared_ptr<Outcome<void>>> updates;
  AppSettings value;
  for (const std::string& path : typed) {
    value.extraPath = {path};
    updates.push_back(follow(settings.update(value)));
  }
  for (const std::string& path : typed) transport->release(withPath(path));
  ASSERT_TRUE(waitUntil([&] { return updates.back()->done; }));
  EXPECT_EQ(settings.state().extraPath, (Paths{"/op"}));

  // The backend's events, in its order, all after the answers.
  SignalCount changed(&settings, &SettingsNotifier::changed);
  for (size_t i = 0; i + 1 < typed.size(); ++i) {
    transport->publish("settings", withPath(typed[i]));
  }
  spinFor(50);
  EXPECT_EQ(settings.state().extraPath, (Paths{"/op"}));
  EXPECT_EQ(changed.count(), 0);
  transport->publish("settings", withPath("/op"));
  ASSERT_TRUE(changed.wait());
  EXPECT_EQ(settings.state().extraPath, (Paths{"/op"}));

  // Then another client's change, also one that equals an earlier own value.
  for (const std::string path : {"/anders", "/o"}) {
    transport->publish("settings", withPath(path));
    ASSERT_TRUE(changed.wait());
    EXPECT_EQ(settings.state().extraPath, (Paths{path}));
  }
}

TEST(SettingsLateEventsTest, ARefusedChangeAwaitsNoEvent) {
  auto transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  SettingsNotifier settings(api);
  transport->holding = true;

  AppSettings value;
  value.extraPath = {"/ok"};
  auto accepted = follow(settings.update(value));
  value.extraPath = {"/abgelehnt"};
  auto refused = follow(settings.update(value));
  transport->release(withPath("/ok"));
  transport->fail(std::make_exception_ptr(ApiException(400, "Nein.")));
  ASSERT_TRUE(waitUntil([&] { return accepted->done && refused->done; }));

  // The event of the accepted change is the newest own one: it counts.
  SignalCount changed(&settings, &SettingsNotifier::changed);
  transport->publish("settings", withPath("/ok"));
  ASSERT_TRUE(changed.wait());
  EXPECT_EQ(settings.state().extraPath, (Paths{"/ok"}));
}

}  // namespace
}  // namespace anvilo::test
