// The once-per-run notice about expiring signing credentials: its text, and
// against a real backend worker the shell sending it through "/mac/notify"
// from the credential-expiry list of the projects' Partner Center secrets.
#include "ui/shell/credential_expiry_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/credential_expiry_notifier.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/live_backend.h"
#include "ui/shell/shell_harness.h"

namespace anvilo {

// GoogleTest finds this function by argument-dependent lookup, so it has to stand in the namespace
// of the notice class and not in the unnamed one below. A failed comparison then prints title and
// body as text instead of raw bytes.
void PrintTo(const CredentialExpiryNotice::Text& text, std::ostream* out) {
  *out << '"' << text.title << "\" / \"" << text.body << '"';
}

namespace test {
namespace {

using namespace std::chrono_literals;
using Text = CredentialExpiryNotice::Text;

// The name the live tests expect in the body for a project's secret. They store just an expiry
// date, so the name itself comes from the list the backend builds.
constexpr std::string_view kSecretName = "Geheimer Schlüssel der Entra-App";

// `days` whole days after `now` (an hour more, so that truncation cannot
// take a day off); before `now` for negative days.
TimePoint daysFrom(TimePoint now, int days) {
  // With 5 days the result is 5 days and 1 hour ahead, which still counts as 5 whole days when it
  // is read a moment later. With 0 it is one hour ahead and so not yet expired; with -1 it lies
  // exactly 24 hours back.
  return days >= 0 ? now + days * 24h + 1h : now + days * 24h;
}

// Without a number of days the expiry date stays unset, which stands for a credential whose date
// is not known.
CredentialExpiry entry(CredentialKind kind, std::string name, std::optional<int> days,
                       TimePoint now) {
  CredentialExpiry credential{.kind = kind, .name = std::move(name)};
  if (days) credential.expiresAt = daysFrom(now, *days);
  return credential;
}

TEST(CredentialExpiryNoticeText, NamesTheCriticalAndExpiredCredentials) {
  // One point in time serves both the entries and the call under test, so the limit between 13 and
  // 14 days cannot shift while the test runs.
  const TimePoint now = std::chrono::system_clock::now();
  using K = CredentialKind;
  struct Case {
    const char* name;
    std::vector<CredentialExpiry> entries;
    std::optional<Text> text;
  };
  // In the case with five qualifying entries A, B, C, D and E have 1, -2, 13, 0 and 7 days left,
  // while "ok" with 100 is passed over. The title counts all five and the body names the first
  // three in list order: B has already expired but still stands after A. A single entry gets the
  // label of its kind as title instead of a count.
  const std::vector<Case> cases = {
      {"one critical: the label of its kind",
       {entry(K::msClientSecret, "Entra", 5, now)},
       Text{"Partner-Center-Schlüssel läuft ab", "Entra"}},
      {"expired yesterday",
       {entry(K::androidKeystore, "upload", -1, now)},
       Text{"Android-Upload-Schlüssel läuft ab", "upload"}},
      {"two: the plural with the count",
       {entry(K::iosCertificate, "Apple Distribution: Q", 3, now),
        entry(K::provisioningProfile, "App Store", -10, now)},
       Text{"2 Zugänge laufen bald ab", "Apple Distribution: Q, App Store"}},
      {"five qualifying: only the first three names",
       {entry(K::iosCertificate, "A", 1, now), entry(K::iosCertificate, "ok", 100, now),
        entry(K::developerIdCertificate, "B", -2, now), entry(K::androidKeystore, "C", 13, now),
        entry(K::msClientSecret, "D", 0, now), entry(K::provisioningProfile, "E", 7, now)},
       Text{"5 Zugänge laufen bald ab", "A, B, C"}},
      {"13 days is critical, 14 days only soon",
       {entry(K::androidKeystore, "14", 14, now),
        entry(K::developerIdCertificate, "Developer ID Application: Q", 13, now)},
       Text{"Developer-ID-Zertifikat läuft ab", "Developer ID Application: Q"}},
      {"soon in 20 days: nothing", {entry(K::msClientSecret, "Entra", 20, now)}, std::nullopt},
      {"ok and without date: nothing",
       {entry(K::iosCertificate, "kein iOS-Distribution-Zertifikat im Schlüsselbund", std::nullopt,
              now),
        entry(K::androidKeystore, "upload", 60, now)},
       std::nullopt},
      {"no credentials", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CredentialExpiryNotice::textFor(c.entries, now), c.text);
  }
}

// The live backend's transport with every request written down, and whether
// the backend answered it, so that a test sees the notification the notice
// sends as well as the backend taking it.
class RecordingTransport : public ApiTransport {
 public:
  struct Sent {
    std::string method;
    std::string path;
    std::optional<Json> body;
    bool answered = false;
  };

  // Keeps a reference to the wrapped transport and does not own it, so the live backend has to
  // outlive this object. The tests declare the backend first.
  explicit RecordingTransport(ApiTransport& inner) : inner_(inner) {}

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    // The record outlives the transport: an answer may come after it went.
    std::shared_ptr<std::vector<Sent>> sent = sent_;
    // The position is kept instead of a reference to the entry, because further requests may be
    // recorded while this one waits, and a growing vector moves its elements.
    const size_t index = sent->size();
    // The entry takes copies before the arguments are moved into the inner request below; the
    // other way round it would record emptied strings.
    sent->push_back(Sent{method, path, body});
    QCoro::Task<Json> request =
        inner_.send(std::move(method), std::move(path), std::move(body), std::move(query));
    // If the request fails, the exception leaves the coroutine here and the entry stays marked as
    // unanswered. That is what lets a test tell a notification that was taken from one that was
    // merely sent.
    Json answer = co_await std::move(request);
    (*sent)[index].answered = true;
    co_return answer;
  }

  [[nodiscard]] EventSubscription events(EventBroadcaster::Listener listener) override {
    return inner_.events(std::move(listener));
  }

  // The bodies of the "/mac/notify" requests, in order.
  std::vector<Json> notifications() const {
    std::vector<Json> bodies;
    for (const Sent& request : *sent_) {
      if (request.method == "POST" && request.path == "/mac/notify") {
        // A request without a body is recorded as a null value, so it still counts as a
        // notification and makes a comparison fail instead of going unnoticed.
        bodies.push_back(request.body.value_or(Json()));
      }
    }
    return bodies;
  }
  bool notificationAnswered() const {
    for (const Sent& request : *sent_) {
      if (request.path == "/mac/notify" && request.answered) return true;
    }
    return false;
  }
  size_t count(const std::string& method, const std::string& path) const {
    size_t found = 0;
    for (const Sent& request : *sent_) found += request.method == method && request.path == path;
    return found;
  }

 private:
  ApiTransport& inner_;
  std::shared_ptr<std::vector<Sent>> sent_ = std::make_shared<std::vector<Sent>>();
};

// One "/mac/notify" body.
std::vector<Json> notified(const std::string& title, const std::string& body) {
  return {Json{{"title", title}, {"body", body}}};
}

// A project of the live backend whose Partner Center secret expires in
// `days` whole days (expired for negative days).
void addExpiringSecret(LiveBackend& live, const std::string& id, int days) {
  Project project = addLiveProject(live, id);
  project.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter;
  project.uploadConfig.msClientSecretExpiresAt = daysFrom(std::chrono::system_clock::now(), days);
  ClientResponse stored = live.request("PUT", "/config/projects/" + id, project.toJson().dump());
  ASSERT_EQ(stored.status, 200) << stored.text();
}

// The UI side of a live backend over the recording transport.
struct RecordedClient {
  explicit RecordedClient(LiveBackend& live)
      : transport(std::make_shared<RecordingTransport>(live.transport())),
        state(std::make_shared<ApiClient>(transport)) {}
  // The order of these two members matters: they are initialised as declared, and the state is
  // built on a client that already needs the transport.
  std::shared_ptr<RecordingTransport> transport;
  client::ClientState state;
};

TEST(CredentialExpiryNoticeLive, TheShellNotifiesOnceAboutTheFirstList) {
  struct Case {
    const char* name;
    std::vector<int> days;  // one project per entry
    bool loadedBeforeTheShell;
    std::optional<Text> text;
  };
  const std::string secret(kSecretName);
  // Each project contributes one secret of the same name, so the expected bodies repeat that name
  // once per listed entry. Five projects give the count 5 in the title but three names in the
  // body.
  const std::vector<Case> cases = {
      {"one in five days", {5}, false, Text{"Partner-Center-Schlüssel läuft ab", secret}},
      {"expired yesterday and one in five days",
       {-1, 5},
       false,
       Text{"2 Zugänge laufen bald ab", secret + ", " + secret}},
      {"five: three names",
       {1, 2, 3, 4, 5},
       false,
       Text{"5 Zugänge laufen bald ab", secret + ", " + secret + ", " + secret}},
      {"a list loaded before the shell was made",
       {-1},
       true,
       Text{"Partner-Center-Schlüssel läuft ab", secret}},
      {"soon in 20 days", {20}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveBackend live;
    for (size_t i = 0; i < c.days.size(); ++i) {
      addExpiringSecret(live, "app" + std::to_string(i), c.days[i]);
    }
    RecordedClient client(live);
    client::CredentialExpiryNotifier& expiries = client.state.credentialExpiry();
    settledValue(client.state.config().load());
    // The list is loaded once, either before or after the shell is made. In the first case the
    // shell finds it already there and must still notify, although no change follows that it could
    // react to.
    if (c.loadedBeforeTheShell) settledValue(expiries.load());
    ShellWindow ui(client.state);
    if (!c.loadedBeforeTheShell) settledValue(expiries.load());
    ASSERT_EQ(expiries.state().size(), c.days.size());

    if (c.text) {
      ASSERT_TRUE(waitUntil([&] { return client.transport->notificationAnswered(); }));
      EXPECT_EQ(client.transport->notifications(), notified(c.text->title, c.text->body));
    }
    // A reload later in the run (a renewed credential) never notifies again.
    settledValue(expiries.load());
    // Leaves time for a second notification to arrive. In the case with 20 days, where there is
    // nothing to wait for, this is also the time in which a wrong first one would show.
    spinFor(200);
    EXPECT_EQ(client.transport->notifications().size(), c.text ? 1u : 0u);
  }
}

TEST(CredentialExpiryNoticeLive, AFirstListWithoutUrgentEntriesEndsTheNoticeForTheRun) {
  LiveBackend live;
  addExpiringSecret(live, "soon", 20);
  RecordedClient client(live);
  client::CredentialExpiryNotifier& expiries = client.state.credentialExpiry();
  // The event stream has to be connected before the other client makes its change, otherwise the
  // change could pass unseen and the list would not follow it.
  ASSERT_TRUE(settledValue(live.transport().waitForEvents(5s)));
  settledValue(client.state.config().load());
  ShellWindow ui(client.state);
  settledValue(expiries.load());
  EXPECT_TRUE(client.transport->notifications().empty());

  // Another client adds a project whose secret expires in three days; the
  // list follows the new project list by itself.
  addExpiringSecret(live, "urgent", 3);
  ASSERT_TRUE(waitUntil([&] { return expiries.state().size() == 2; }));
  // One request comes from the load above and at least one more from the change of the project
  // list. The exact number is left open, as storing the project takes more than one step.
  EXPECT_GE(client.transport->count("GET", "/credentials/expiry"), 2u);
  // The second entry is critical and would have raised the notice in a first list. The list with
  // 20 days has already used up the chance for this run, so nothing may be sent.
  EXPECT_EQ(expiries.state()[1].level(), ExpiryLevel::critical);
  spinFor(200);
  EXPECT_TRUE(client.transport->notifications().empty());
}

TEST(CredentialExpiryNoticeLive, AFailedLoadLeavesTheNoticeArmed) {
  LiveBackend live;
  addExpiringSecret(live, "app", 5);
  RecordedClient client(live);
  client::CredentialExpiryNotifier& expiries = client.state.credentialExpiry();
  settledValue(client.state.config().load());
  ShellWindow ui(client.state);
  int changes = 0;
  QObject::connect(&expiries, &client::CredentialExpiryNotifier::changed, [&] { ++changes; });

  live.stop();
  Settled<void> failed = settle(expiries.load());
  // Depending on how the connection breaks, the failure may arrive as an API error or as another
  // exception, and the test accepts both.
  EXPECT_TRUE(failed.apiError.has_value() || !failed.otherError.empty());
  // Once when the load starts, once for its failure.
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(expiries.loading());
  EXPECT_FALSE(expiries.hasData());
  EXPECT_TRUE(expiries.error().has_value());
  spinFor(100);
  EXPECT_TRUE(client.transport->notifications().empty());

  live.restart();
  // The failed attempt delivered no list and so did not count as the first one. This load does,
  // and its secret with 5 days left brings the notification.
  settledValue(expiries.load());
  EXPECT_TRUE(expiries.hasData());
  EXPECT_FALSE(expiries.error().has_value());
  ASSERT_TRUE(waitUntil([&] { return client.transport->notificationAnswered(); }));
  EXPECT_EQ(client.transport->notifications(),
            notified("Partner-Center-Schlüssel läuft ab", std::string(kSecretName)));
}

TEST(CredentialExpiryNoticeLive, AFailedReloadKeepsTheList) {
  LiveBackend live;
  addExpiringSecret(live, "app", 30);
  RecordedClient client(live);
  client::CredentialExpiryNotifier& expiries = client.state.credentialExpiry();
  settledValue(expiries.load());
  ASSERT_EQ(expiries.state().size(), 1u);
  // A copy, so that the comparison after the failed reload is made against the old content and not
  // against the live list itself.
  const std::vector<CredentialExpiry> loaded = expiries.state();
  EXPECT_EQ(loaded[0].kind, CredentialKind::msClientSecret);
  EXPECT_EQ(loaded[0].projectId, "app");

  live.stop();
  Settled<void> failed = settle(expiries.load());
  EXPECT_TRUE(failed.apiError.has_value() || !failed.otherError.empty());
  EXPECT_EQ(expiries.state(), loaded);
  // Unlike a failed first load, a failed reload leaves data and error side by side: the old list
  // remains usable while the error tells that it could not be renewed.
  EXPECT_TRUE(expiries.hasData());
  EXPECT_TRUE(expiries.error().has_value());
}

}  // namespace
}  // namespace test
}  // namespace anvilo
