/*
 * Starts the whole application session against temporary folders and checks what its window shows:
 * the notice on a first start, the main window once it is accepted, an error box when the start
 * fails. A second group loads the client state from a live backend without any window. Nearly
 * everything happens asynchronously, so the tests wait for a condition with a time limit before
 * they check results.
 */
#include "bootstrap/app_session.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/disclaimer_gate.h"
#include "bootstrap/load_client_state.h"
#include "client/client_state.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/shell/app_shell.h"

namespace anvilo::test {
namespace {

// Starts a session and records which signal it answered with. The home folder is declared before
// the session, so it is destroyed after it and outlasts everything that uses its files.
struct Session {
  TempDir home;
  std::unique_ptr<AppSession> session;
  bool started = false;
  std::optional<QString> failed;

  // Given paths replace the default ones; their folder belongs to the test and must outlive this
  // object.
  explicit Session(std::optional<AppPaths> paths = std::nullopt) {
    AppSession::Options options;
    options.paths = paths.value_or(AppPaths(home / "support"));
    options.preferredPort = 0;
    session = std::make_unique<AppSession>(std::move(options));
    // Connected before start(), so a signal sent during that call is not missed. The lambdas hold
    // `this`, so the object must stay where it was built.
    QObject::connect(session.get(), &AppSession::started, [this] { started = true; });
    QObject::connect(session.get(), &AppSession::startFailed,
                     [this](const QString& message) { failed = message; });
    session->start();
  }

  ~Session() {
    // The screens ask the backend as soon as they are shown; their answers
    // come back before the client goes, so no request is left waiting.
    spinFor(500);
  }

  // Null when the central widget is no AnviloApp, as after a failed start.
  AnviloApp* root() { return qobject_cast<AnviloApp*>(session->window().centralWidget()); }
};

TEST(AppSession, FirstStartShowsTheNoticeAndAcceptingItShowsTheMainWindow) {
  Session s;
  // Either signal ends the wait, so a failed start shows its message in the next check and does
  // not run into the time limit.
  ASSERT_TRUE(waitUntil([&] { return s.started || s.failed; }, 30000));
  ASSERT_TRUE(s.started) << s.failed.value_or(QString()).toStdString();
  AnviloApp* root = s.root();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->gate().showsNotice());
  EXPECT_EQ(root->shell(), nullptr);
  s.session->window().resize(1280, 820);
  saveSnapshot(s.session->window(), QStringLiteral("first_start_notice"));

  // The close button does nothing while the notice shows.
  EXPECT_FALSE(s.session->window().close());
  EXPECT_TRUE(s.session->window().isVisible());

  auto* tick = root->findChild<QCheckBox*>(QStringLiteral("disclaimerTick"));
  auto* accept = root->findChild<QPushButton*>(QStringLiteral("disclaimerAccept"));
  ASSERT_NE(tick, nullptr);
  ASSERT_NE(accept, nullptr);
  // The tick is what unlocks the button; clicking it disabled would do nothing.
  EXPECT_FALSE(accept->isEnabled());
  tick->setChecked(true);
  ASSERT_TRUE(accept->isEnabled());
  // The mirror changes twice: at once, then with the backend's answer.
  int settingsChanges = 0;
  QObject::connect(&s.session->state()->settings(), &client::SettingsNotifier::changed,
                   [&] { ++settingsChanges; });
  // The counter is connected by now, so the change made at once is counted too.
  accept->click();

  ASSERT_TRUE(waitUntil([&] { return root->shell() != nullptr; }));
  EXPECT_FALSE(root->gate().showsNotice());
  EXPECT_EQ(s.session->state()->settings().state().acceptedDisclaimerVersion, 3);
  // The acceptance reached the backend's settings file.
  ASSERT_TRUE(waitUntil([&] {
    std::error_code error;
    // The file may be missing or half written while this polls. Neither case throws: parsing
    // without exceptions gives a value that is no object, and the next round tries again.
    if (!std::filesystem::exists(s.home / "support/settings.json", error)) return false;
    const Json saved = Json::parse(readFile(s.home / "support/settings.json"), nullptr, false);
    return saved.is_object() && saved.value("acceptedDisclaimerVersion", 0) == 3;
  }));
  ASSERT_TRUE(waitUntil([&] { return settingsChanges >= 2; }));
  // Checked a second time, as the backend's answer has replaced the mirror's state and must not
  // have undone the acceptance.
  EXPECT_EQ(s.session->state()->settings().state().acceptedDisclaimerVersion, 3);
  EXPECT_NE(s.session->window().menuBar(), nullptr);
  saveSnapshot(s.session->window(), QStringLiteral("main_window"));
}

TEST(AppSession, AcceptedNoticeGoesStraightToTheMainWindow) {
  TempDir home;
  // The same version that the first test sees stored, written before the session starts.
  home.write("support/settings.json", R"({"acceptedDisclaimerVersion": 3})");
  Session s(AppPaths(home / "support"));
  ASSERT_TRUE(waitUntil([&] { return s.started || s.failed; }, 30000));
  ASSERT_TRUE(s.started) << s.failed.value_or(QString()).toStdString();
  EXPECT_NE(s.root()->shell(), nullptr);
  EXPECT_FALSE(s.root()->gate().showsNotice());
}

TEST(AppSession, FailedStartShowsTheErrorWithBeendenInsteadOfAnEmptyWindow) {
  TempDir home;
  // A file where the support folder must go.
  home.write("support", "kein Ordner");
  Session s(AppPaths(home / "support"));
  ASSERT_TRUE(waitUntil([&] { return s.failed.has_value(); }, 30000));
  EXPECT_FALSE(s.started);
  // Only the beginning is fixed; the cause after it may differ between systems.
  EXPECT_TRUE(s.failed->startsWith(QStringLiteral("Backend startet nicht: ")))
      << s.failed->toStdString();
  auto* box = s.session->window().findChild<QMessageBox*>(QStringLiteral("startFailure"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), *s.failed);
  auto* quit = box->findChild<QPushButton*>(QStringLiteral("startFailureQuit"));
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), QStringLiteral("Beenden"));
  EXPECT_EQ(s.root(), nullptr);
}

// Written by the coroutine and read by the waiting caller.
struct LoadOutcome {
  bool done = false;
  std::optional<std::string> error;
};

// Catches the exception itself, as the caller drops the task and would not see it. Both references
// must stay valid until `done` is set.
QCoro::Task<void> runLoad(client::ClientState& state, LoadOutcome& outcome) {
  try {
    co_await loadClientState(state);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  // Set last and on both paths, so whoever sees it can already read the error.
  outcome.done = true;
}

// Runs the whole load; its failure's text, none when it succeeded.
std::optional<std::string> loadNow(client::ClientState& state) {
  LoadOutcome outcome;
  // The task starts at once and runs on in the event loop, which the wait below keeps turning.
  runLoad(state, outcome);
  EXPECT_TRUE(waitUntil([&] { return outcome.done; }, 20000));
  return outcome.error;
}

TEST(LoadClientState, TakesTheBackendsHomeAndLoadsEveryMirror) {
  LiveBackend live;
  // Stored in the backend before the client state exists, so the 3 checked below can only arrive
  // through the load.
  ASSERT_EQ(live.request("PUT", "/settings", R"({"maxParallelBuilds": 3})").status, 200);
  client::ClientState state(live.sharedClient());
  // A path that the load has to replace; the checks below would fail if it were kept.
  state.setHomeDirectory("/nirgendwo");
  std::optional<std::string> error = loadNow(state);
  ASSERT_FALSE(error) << *error;
  EXPECT_NE(state.homeDirectory(), "/nirgendwo");
  EXPECT_FALSE(state.homeDirectory().empty());
  EXPECT_EQ(state.settings().state().maxParallelBuilds, 3);
  EXPECT_FALSE(state.config().state().isLoading);
}

TEST(LoadClientState, AFailingLoadFailsTheWholeLoad) {
  LiveBackend live;
  client::ClientState state(live.sharedClient());
  // Stopped after the client was made but before the load, so the requests themselves fail and the
  // error has to come through.
  live.stop();
  std::optional<std::string> error = loadNow(state);
  EXPECT_TRUE(error.has_value());
}

}  // namespace
}  // namespace anvilo::test
