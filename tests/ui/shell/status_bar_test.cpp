// The status bar over the queue and run mirrors, fed by the backend's events
// through a transport the test scripts.
#include "ui/shell/status_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/common/status_dot.h"
#include "ui/shell/shell_harness.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// A shown bar in a window (the confirmation needs one) with a fixed clock.
struct Bar {
  explicit Bar(ScriptedClient& backend) {
    window = std::make_unique<QWidget>();
    window->resize(900, 34);
    // The window owns the bar. The clock reads `now` through `this` at each call, so a Bar must
    // stay where it was built.
    bar = new StatusBar(backend.queue, backend.state.runs(), window.get(), [this] { return now; });
    bar->resize(900, 34);
    window->show();
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  // Asks for visibility relative to the bar, so the state of the window around it does not count.
  // A part that does not exist counts as not shown.
  bool shows(const char* name) const {
    QWidget* part = find(name);
    return part && part->isVisibleTo(bar);
  }
  // Tries the plain label first, then the eliding one; the result is empty when the name fits
  // neither.
  QString text(const char* name) const {
    if (auto* label = find<QLabel>(name)) return label->text();
    if (auto* elided = find<ElidedLabel>(name)) return elided->text();
    return {};
  }
  QDialog* openConfirm() const {
    // A closed dialog remains a child until it is deleted, so the name alone is not enough and
    // hidden ones are skipped.
    for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  // Declared before `window` and so destroyed after it: the bar's clock stays valid while the
  // window takes the bar down.
  TimePoint now = std::chrono::system_clock::now();
  std::unique_ptr<QWidget> window;
  StatusBar* bar;
};

TEST(StatusBar, IsAThinChromeBar) {
  ScriptedClient backend;
  Bar ui(backend);
  EXPECT_EQ(ui.bar->height(), 34);
  EXPECT_EQ(ui.bar->palette().color(QPalette::Window), kChromeTheme().colors().surface);
  EXPECT_TRUE(ui.shows("statusReady"));
  EXPECT_FALSE(ui.shows("statusRunning"));
  EXPECT_FALSE(ui.shows("statusQueued"));
  EXPECT_FALSE(ui.shows("statusCancelAll"));
  EXPECT_FALSE(ui.shows("statusLastRun")) << "no run at all: no summary";
}

TEST(StatusBar, OneWaitingAndNoneRunningIsReadyWithTheCountAndTheCancelButton) {
  ScriptedClient backend;
  Bar ui(backend);
  // A finished run comes first so that the summary is really on show. Its absence at the end is
  // then the work of the waiting entry and not of an empty history.
  backend.publishRuns({makeRun("old", "alpha", RunStatus::success)});
  ASSERT_TRUE(ui.shows("statusLastRun"));
  backend.publishQueue({makeRun("q1", "alpha", RunStatus::queued)});

  EXPECT_TRUE(ui.shows("statusReady"));
  EXPECT_FALSE(ui.shows("statusRunning"));
  EXPECT_TRUE(ui.shows("statusQueued"));
  EXPECT_EQ(ui.text("statusQueued"), "1 in der Warteschlange");
  EXPECT_TRUE(ui.shows("statusCancelAll"));
  EXPECT_EQ(ui.find<QPushButton>("statusCancelAll")->text(), "Abbrechen (⌘.)");
  EXPECT_FALSE(ui.shows("statusLastRun"));
}

TEST(StatusBar, ShowsTheFirstRunningEntryWithNamesOrIdsAndItsElapsedTime) {
  ScriptedClient backend;
  Bar ui(backend);
  BuildRun first = makeRun("r1", "alpha", RunStatus::running);
  // Set against the test's clock, which stands still, so the elapsed time is exact: 63 seconds
  // read "1m 3s".
  first.startedAt = ui.now - 63s;  // no names, no version
  BuildRun second = makeRun("r2", "beta", RunStatus::running);
  second.projectName = "Beta";
  second.presetName = "Web";
  second.versionName = "2.0.0";
  second.buildNumber = 4;
  // A queued entry leads the list, so the bar has to look past it for the first running one. The
  // failed entry counts as neither running nor waiting, which leaves q1 and q2 for the "2".
  backend.publishQueue({makeRun("q1", "gamma", RunStatus::queued), first, second,
                        makeRun("q2", "beta", RunStatus::queued),
                        makeRun("done", "beta", RunStatus::failed)});

  EXPECT_FALSE(ui.shows("statusReady"));
  ASSERT_TRUE(ui.shows("statusRunning"));
  // Without names the ids stand in: "alpha" for the project and makeRun's "release" for the
  // preset. The missing version becomes a dash.
  EXPECT_EQ(ui.text("statusRunningText"), "alpha · release · –");
  EXPECT_EQ(ui.text("statusElapsed"), "1m 3s");
  EXPECT_EQ(ui.text("statusQueued"), "2 in der Warteschlange") << "queued entries only";
  EXPECT_TRUE(ui.shows("statusCancelAll"));
  EXPECT_FALSE(ui.shows("statusLastRun"));

  // The first one finishes: the second is shown, with its own start.
  second.startedAt = ui.now - 5s;
  backend.publishQueue({second});
  EXPECT_EQ(ui.text("statusRunningText"), "Beta · Web · 2.0.0+4");
  EXPECT_EQ(ui.text("statusElapsed"), "5s");
  EXPECT_FALSE(ui.shows("statusQueued"));

  // A long line is cut, the button stays in the bar.
  second.projectName = std::string(300, 'x');
  // The queue has one entry before and after this event, so the size check in publishQueue can
  // already be met by the old entry. The wait for the cut text below is what makes sure the new
  // name has arrived.
  backend.publishQueue({second});
  auto* line = ui.find<ElidedLabel>("statusRunningText");
  // 0x2026 is the ellipsis character "…".
  EXPECT_TRUE(waitUntil([&] { return line->shownText().endsWith(QChar(0x2026)); }));
  auto* cancel = ui.find<QPushButton>("statusCancelAll");
  EXPECT_LE(cancel->geometry().right(), ui.bar->width());
}

TEST(StatusBar, SummarisesTheLastRun) {
  struct Case {
    const char* name;
    RunStatus status;
    // Without a preset name the summary falls back to the preset id, "release". Without `took` the
    // run gets no end and the duration is a dash.
    std::optional<std::string> presetName;
    std::optional<std::chrono::seconds> took;
    const char* text;
    QColor dot;
  };
  const ColorScheme& chrome = kChromeTheme().colors();
  // The durations are written out, for example 187 s = 3 × 60 + 7, "3m 7s". In these rows only
  // success and failure have a dot colour of their own; the other two states share the outline
  // colour.
  const std::vector<Case> cases = {
      {"success", RunStatus::success, "Android Release", 187s,
       "Zuletzt: Android Release · Erfolgreich · 3m 7s", QColor(0x43, 0xA0, 0x47)},
      {"failed without preset name", RunStatus::failed, std::nullopt, 42s,
       "Zuletzt: release · Fehlgeschlagen · 42s", chrome.error},
      {"cancelled without end", RunStatus::cancelled, "iOS", std::nullopt,
       "Zuletzt: iOS · Abgebrochen · –", chrome.outline},
      {"running (a run not in the queue)", RunStatus::running, "iOS", std::nullopt,
       "Zuletzt: iOS · Läuft · –", chrome.outline},
  };
  ScriptedClient backend;
  Bar ui(backend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id differs per case, so each event adds a run instead of updating an earlier one.
    BuildRun run = makeRun(std::string("run-") + c.name, "alpha", c.status);
    run.presetName = c.presetName;
    if (c.took) run.finishedAt = run.startedAt + *c.took;
    const size_t before = backend.state.runs().state().size();
    // Published directly because publishRuns waits until the history is as long as the list it was
    // given. Here the history grows by one per case, so a list of one would match in the first
    // round only.
    backend.transport->publish("run", run.toJson());
    ASSERT_TRUE(waitUntil([&] { return backend.state.runs().state().size() == before + 1; }));

    ASSERT_TRUE(ui.shows("statusLastRun"));
    EXPECT_EQ(ui.text("statusLastRunText"), QString::fromUtf8(c.text));
    auto* dot = ui.find<StatusDot>("statusLastRunDot");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->color(), c.dot);
    EXPECT_EQ(dot->width(), 9);
  }
}

TEST(StatusBar, AsksBeforeCancellingEverything) {
  struct Case {
    // The message counts running and waiting entries: r1, q1 and q2 make 3, while the finished d1
    // is left out.
    std::vector<BuildRun> queue;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{makeRun("q1", "alpha", RunStatus::queued)}, "1 Build wird abgebrochen."},
      {{makeRun("r1", "alpha", RunStatus::running), makeRun("q1", "alpha", RunStatus::queued),
        makeRun("q2", "beta", RunStatus::queued), makeRun("d1", "beta", RunStatus::success)},
       "3 Builds werden abgebrochen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool confirmed : {false, true}) {
      // A new client and bar for each answer, so the list of sent requests starts empty and no
      // dialog is left from the round before.
      ScriptedClient backend;
      Bar ui(backend);
      backend.publishQueue(c.queue);
      // click() has to return with the dialog still open. A dialog that ran its own event loop
      // here would keep the test from reaching the answer below.
      ui.find<QPushButton>("statusCancelAll")->click();

      QDialog* dialog = ui.openConfirm();
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), "Alle Builds abbrechen?");
      EXPECT_EQ(dialog->findChild<QLabel*>("confirmMessage")->text(), c.message);
      auto* accept = dialog->findChild<QPushButton*>("confirmAccept");
      EXPECT_EQ(accept->text(), "Alle abbrechen");
      EXPECT_TRUE(backend.sent().empty()) << "nothing before the answer";
      dialog->findChild<QPushButton*>(confirmed ? "confirmAccept" : "confirmCancel")->click();
      if (confirmed) {
        ASSERT_TRUE(waitUntil([&] { return !backend.sent().empty(); }));
        EXPECT_EQ(backend.sent(), std::vector<std::string>{"POST /queue/cancel-all"});
      } else {
        // There is no condition to wait for when nothing should happen, so events run for a moment
        // to let a wrongly sent request show up.
        spinFor(20);
        EXPECT_TRUE(backend.sent().empty());
      }
    }
  }
}

TEST(ElapsedTime, TicksEverySecondOnlyWhileShown) {
  // The test moves this clock by hand, but the label's text changes only when its real timer
  // ticks. That is why the waits below have a generous limit.
  TimePoint now = std::chrono::system_clock::now();
  QWidget window;
  auto* elapsed = new ElapsedTime(now - 42s, &window, [&] { return now; });
  EXPECT_EQ(elapsed->text(), "42s");
  EXPECT_FALSE(elapsed->ticking()) << "not on screen yet";

  window.show();
  EXPECT_TRUE(elapsed->ticking());
  // 42 + 21 = 63 seconds, "1m 3s". Another hour makes 3663 seconds, "1h 1m": from an hour on the
  // seconds are dropped.
  now += 21s;
  EXPECT_TRUE(waitUntil([&] { return elapsed->text() == "1m 3s"; }, 10000));
  now += 3600s;
  EXPECT_TRUE(waitUntil([&] { return elapsed->text() == "1h 1m"; }, 10000));

  elapsed->hide();
  EXPECT_FALSE(elapsed->ticking());
  elapsed->show();
  EXPECT_TRUE(elapsed->ticking());
  // The label itself is not hidden here; it has to stop ticking because its window goes.
  window.hide();
  EXPECT_FALSE(elapsed->ticking()) << "hidden with its window";
}

}  // namespace
}  // namespace anvilo::test
