// The build tab's banners: the analysis banner against analysis events of a
// scripted transport (what it shows per state, the forced analyses it asks
// for, the section that stays open), and the message banners and the Flutter
// strip over tables of inputs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/gated_transport.h"
#include "core/date_time.h"
#include "ui/build/analysis_banner.h"
#include "ui/build/android_sdk_banner.h"
#include "ui/build/flutter_update_banner.h"
#include "ui/build/toolchain_banner.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// Tests the build tab's banners in shown windows, by reading named child widgets and clicking them
// with mouse events. The analysis banner gets its data the long way: publish() sends an event
// through the transport, the client state takes it over, and the banner follows, which is why its
// tests wait for a widget or a text before they check. The other banners are fed by direct setter
// calls, and most of their checks follow at once. The small builders fix times and locations, so
// expected texts can be written out in full.
Project project(std::string id) {
  Project made;
  made.id = std::move(id);
  made.name = "App";
  made.path = "/work/" + made.id;
  return made;
}

// The default location serves the tests in which only severity and text matter.
AnalysisIssue issue(AnalysisSeverity severity, std::string message,
                    std::string location = "lib/main.dart:1:1") {
  return AnalysisIssue{severity, std::move(message), std::move(location), std::nullopt};
}

AnalysisResult result(std::vector<AnalysisIssue> issues, int64_t exitCode = 0) {
  AnalysisResult made;
  made.issues = std::move(issues);
  made.checkedAt = parseIsoDateTime("2025-03-05T14:07:00.000");
  made.duration = std::chrono::milliseconds(3400);
  made.exitCode = exitCode;
  return made;
}

// A left click as the user makes it: press and release inside the widget.
void click(QWidget* widget) {
  // A mouse event at the centre also works on widgets that are no buttons, such as the title label
  // in the header.
  leftClick(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0));
}

// Searches all levels below parent and gives null when nothing has the name; many checks here use
// that null to show that a part is absent.
template <typename T = QWidget>
T* child(QWidget* parent, const char* name) {
  return parent->findChild<T*>(QString::fromLatin1(name));
}

QString labelText(QWidget* parent, const char* name) {
  auto* label = child<QLabel>(parent, name);
  return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// The analysis banner of the project "app" in a shown window, over a
// transport whose analysis events the test sends.
class AnalysisBannerTest : public ::testing::Test {
 protected:
  // The banner is made before any event was sent, so the first test sees it with no entry for its
  // project.
  void SetUp() override {
    window.resize(900, 400);
    auto* column = new QVBoxLayout(&window);
    banner = new AnalysisBanner(state, project("app"));
    column->addWidget(banner);
    column->addStretch(1);
    window.show();
  }

  // The analysis event of the backend with these entries.
  void publish(const AnalysisStates& states) {
    transport->publish("analysis", analysisStatesToJson(states));
    // Waits for the client state only. The banner may follow later, so tests wait for its widgets
    // separately. The comparison covers the whole map: projects not named in the event are gone
    // from the state afterwards.
    ASSERT_TRUE(waitUntil([&] { return state.analysis().state() == states; }));
  }
  void publishApp(std::optional<AnalysisResult> last, bool running) {
    publish({{"app", AnalysisState{std::move(last), running}}});
  }

  // The forced analyses sent for "app".
  int forcedAnalyses() const {
    int count = 0;
    for (const auto& request : transport->requestsTo("POST", "/analysis/app")) {
      // A request without a body or without force set to true does not count, so a plain analysis
      // request cannot satisfy the tests.
      if (request.body && (*request.body)["force"] == true) ++count;
    }
    return count;
  }

  // Members are destroyed in reverse order: first the window with the banner in it, then the state
  // the banner reads. Declaring the window before the state would leave the banner alive without
  // its state.
  std::shared_ptr<GatedTransport> transport = std::make_shared<GatedTransport>();
  client::ClientState state{std::make_shared<ApiClient>(transport)};
  QWidget window;
  AnalysisBanner* banner = nullptr;
};

TEST_F(AnalysisBannerTest, WithoutResultTellsWhetherItRunsAndStartsAForcedAnalysis) {
  // No entry at all: not run, with the button that starts it.
  ASSERT_TRUE(banner->isVisible());
  ASSERT_NE(child(banner, "analysisNotRun"), nullptr);
  EXPECT_EQ(labelText(banner, "analysisNotRunText"), "Analyse noch nicht gelaufen");
  // The icon's name is kept as a property of the widget, so the test can compare it without
  // looking at pixels.
  EXPECT_EQ(child(banner, "analysisNotRunIcon")->property("icon"), "help_outline");
  auto* start = child<QPushButton>(banner, "analysisStart");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), "Jetzt prüfen");
  click(start);
  ASSERT_TRUE(waitUntil([&] { return forcedAnalyses() == 1; }));

  publishApp(std::nullopt, true);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisRunning") != nullptr; }));
  EXPECT_EQ(labelText(banner, "analysisRunningText"), "flutter analyze läuft …");
  EXPECT_NE(child(banner, "analysisSpinner"), nullptr);
  // While an analysis runs there is no button to start a second one.
  EXPECT_EQ(child(banner, "analysisStart"), nullptr);

  // An entry that neither runs nor has a result reads as not run.
  publishApp(std::nullopt, false);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisNotRun") != nullptr; }));
}

TEST_F(AnalysisBannerTest, AFailedAnalysisIsAWarningWithItsReasonAndARetry) {
  publishApp(AnalysisResult::failed("flutter nicht gefunden"), false);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisFailed") != nullptr; }));
  EXPECT_EQ(labelText(banner, "bannerMessage"), "Analyse nicht möglich: flutter nicht gefunden");
  auto* retry = child<QPushButton>(banner, "analysisRetry");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text(), "Erneut");
  click(retry);
  ASSERT_TRUE(waitUntil([&] { return forcedAnalyses() == 1; }));
  // A failed analysis has no result to unfold, so the section with header and body must be missing
  // altogether.
  EXPECT_EQ(child(banner, "analysisSection"), nullptr);
}

// Each case replaces the result of the one before in the same banner, so a title, colour or weight
// left over from an earlier verdict would be noticed.
TEST_F(AnalysisBannerTest, VerdictIconAndTitleFollowTheResult) {
  struct Case {
    const char* name;
    AnalysisResult result;
    const char* icon;
    QString title;
    bool errorTitle;
  };
  // Errors push the other counts out of the title: one warning and two errors give only "2
  // Fehler". An exit code other than 0 is enough for the error verdict, so an empty list with code
  // 1 reads "0 Fehler" and not "Keine Befunde".
  const std::vector<Case> cases = {
      {"clean", result({}), "check_circle", "Analyse: Keine Befunde", false},
      {"warnings only",
       result({issue(AnalysisSeverity::warning, "a"), issue(AnalysisSeverity::info, "b"),
               issue(AnalysisSeverity::warning, "c")}),
       "info_outline", "Analyse: 2 Warnungen · 1 Hinweis", false},
      {"errors",
       result({issue(AnalysisSeverity::warning, "a"), issue(AnalysisSeverity::error, "b"),
               issue(AnalysisSeverity::error, "c")},
              3),
       "error_outline", "Analyse: 2 Fehler – der Build wird voraussichtlich scheitern", true},
      {"failing exit code alone", result({}, 1), "error_outline",
       "Analyse: 0 Fehler – der Build wird voraussichtlich scheitern", true},
  };
  const QString errorColor = cssColor(themeOfApplication().colors().error);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publishApp(c.result, false);
    // The widgets of the previous case are still there at first, so the wait is for the new title
    // and not just for any title.
    ASSERT_TRUE(waitUntil([&] { return labelText(banner, "analysisTitle") == c.title; }))
        << labelText(banner, "analysisTitle").toStdString();
    EXPECT_EQ(child(banner, "analysisIcon")->property("icon"), c.icon);
    auto* title = child<QLabel>(banner, "analysisTitle");
    // The colour is looked for in the label's style sheet, which must hold it for an error title
    // and must not hold it otherwise.
    EXPECT_EQ(title->styleSheet().contains(errorColor), c.errorTitle);
    EXPECT_EQ(title->font().weight() == QFont::DemiBold, c.errorTitle);
    EXPECT_EQ(labelText(banner, "analysisSubtitle"), "geprüft 05.03.2025 14:07 · 3s");
    auto* rerun = child<QToolButton>(banner, "analysisRerun");
    ASSERT_NE(rerun, nullptr);
    EXPECT_EQ(rerun->toolTip(), "Erneut prüfen");
    EXPECT_FALSE(child(banner, "analysisBody")->isVisible()) << "starts closed";
  }
}

// 45 issues against a limit of 40 rows. The errors stand last in the input, so cutting the list
// before sorting it would lose all five of them.
TEST_F(AnalysisBannerTest, OpenedListsFortyIssuesErrorsFirstAndCountsTheRest) {
  // 40 warnings first, then 5 errors at the end of the analyzer's list.
  std::vector<AnalysisIssue> issues;
  for (int i = 0; i < 40; ++i) {
    issues.push_back(issue(AnalysisSeverity::warning, "w" + std::to_string(i),
                           "lib/w.dart:" + std::to_string(i) + ":1"));
  }
  for (int i = 0; i < 5; ++i) {
    issues.push_back(issue(AnalysisSeverity::error, "e" + std::to_string(i),
                           "lib/e.dart:" + std::to_string(i) + ":1"));
  }
  publishApp(result(issues, 3), false);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisHeader") != nullptr; }));
  EXPECT_EQ(labelText(banner, "analysisTitle"),
            "Analyse: 5 Fehler – der Build wird voraussichtlich scheitern");

  // A click on the header's text opens it, as one on the arrow does.
  click(child(banner, "analysisTitle"));
  ASSERT_TRUE(banner->isOpen());
  QWidget* body = child(banner, "analysisBody");
  ASSERT_TRUE(body->isVisible());
  // Only direct children, so the list holds the rows themselves in the order in which the body has
  // them.
  const QList<QWidget*> rows =
      body->findChildren<QWidget*>(QStringLiteral("analysisIssue"), Qt::FindDirectChildrenOnly);
  // Must stop the test on a wrong number, since rowText() below indexes up to row 39.
  ASSERT_EQ(rows.size(), 40);
  const auto rowText = [&](int row, const char* name) { return labelText(rows[row], name); };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rowText(i, "analysisIssueSeverity"), "Fehler");
    EXPECT_EQ(rowText(i, "analysisIssueMessage"), QStringLiteral("e%1").arg(i));
    EXPECT_EQ(rowText(i, "analysisIssueLocation"), QStringLiteral("lib/e.dart:%1:1").arg(i));
  }
  // After the five errors the warnings keep their order: row 5 is w0, so row 39 is w34, and w35 to
  // w39 are the five that the last line counts.
  EXPECT_EQ(rowText(5, "analysisIssueSeverity"), "Warnung");
  EXPECT_EQ(rowText(5, "analysisIssueMessage"), "w0");
  EXPECT_EQ(rowText(39, "analysisIssueMessage"), "w34");
  EXPECT_TRUE(child<QLabel>(rows[0], "analysisIssueLocation")->textInteractionFlags() &
              Qt::TextSelectableByMouse);
  EXPECT_EQ(labelText(body, "analysisMore"), "… und 5 weitere");

  // The arrow closes it again.
  click(child(banner, "analysisToggle"));
  EXPECT_FALSE(banner->isOpen());
  EXPECT_FALSE(child(banner, "analysisBody")->isVisible());
}

TEST_F(AnalysisBannerTest, ACleanResultOpensToItsShortNote) {
  publishApp(result({}), false);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisToggle") != nullptr; }));
  click(child(banner, "analysisToggle"));
  EXPECT_TRUE(child(banner, "analysisBody")->isVisible());
  EXPECT_EQ(labelText(banner, "analysisClean"), "flutter analyze meldet nichts.");
  // The note stands alone: neither a row nor a line for further issues may appear beside it.
  EXPECT_EQ(child(banner, "analysisIssue"), nullptr);
  EXPECT_EQ(child(banner, "analysisMore"), nullptr);
}

// Follows one banner through a second analysis, a change in another project and a change of its
// own project, so each part relies on the state that the part before left.
TEST_F(AnalysisBannerTest, ReanalysisKeepsTheOldResultAndTheOpenSection) {
  const AnalysisResult old = result({issue(AnalysisSeverity::warning, "alt")});
  publishApp(old, false);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisRerun") != nullptr; }));
  click(child(banner, "analysisToggle"));
  ASSERT_TRUE(banner->isOpen());

  click(child(banner, "analysisRerun"));
  ASSERT_TRUE(waitUntil([&] { return forcedAnalyses() == 1; }));
  // The same result with running set, which is how the state looks while an analysis is repeated:
  // the old findings stay readable until new ones arrive.
  publishApp(old, true);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisRerunSpinner") != nullptr; }));
  EXPECT_EQ(child(banner, "analysisRerun"), nullptr);
  EXPECT_EQ(labelText(banner, "analysisTitle"), "Analyse: 1 Warnung");
  EXPECT_TRUE(child(banner, "analysisBody")->isVisible()) << "still open after the rebuild";
  // Read after the spinner appeared, so the row belongs to the rebuilt content and not to the one
  // before the click.
  EXPECT_EQ(labelText(banner, "analysisIssueMessage"), "alt");

  publishApp(result({issue(AnalysisSeverity::info, "neu")}), false);
  ASSERT_TRUE(
      waitUntil([&] { return labelText(banner, "analysisTitle") == "Analyse: 1 Hinweis"; }));
  EXPECT_NE(child(banner, "analysisRerun"), nullptr);
  EXPECT_EQ(child(banner, "analysisRerunSpinner"), nullptr);
  EXPECT_TRUE(child(banner, "analysisBody")->isVisible());
  EXPECT_EQ(labelText(banner, "analysisIssueMessage"), "neu");

  // Another project's change leaves the content as it is.
  QWidget* before = banner->content();
  // The entry for "app" equals the one already there and only "other" is new, so the state changes
  // while the banner's own entry does not.
  publish({{"app", AnalysisState{result({issue(AnalysisSeverity::info, "neu")}), false}},
           {"other", AnalysisState{std::nullopt, true}}});
  // A rebuild that must not happen cannot be waited for, so the loop turns for a moment before the
  // comparison.
  spinFor(50);
  EXPECT_EQ(banner->content(), before);

  // Another project starts closed with its own entry.
  banner->setProject(project("other"));
  EXPECT_FALSE(banner->isOpen());
  // No wait here: setProject() has to read the entry already in the state, where "other" is
  // running.
  EXPECT_NE(child(banner, "analysisRunning"), nullptr);
  // The result for "other" must come up closed, although the section was open for "app" just
  // before.
  publish({{"other", AnalysisState{result({}), false}}});
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisBody") != nullptr; }));
  EXPECT_FALSE(child(banner, "analysisBody")->isVisible());
}

// ---- message banners and the Flutter strip ------------------------------------------

// A shown window with the three banners under each other.
class MessageBannersTest : public ::testing::Test {
 protected:
  // The banners are made without a parent and get one through the layout, so the window deletes
  // them.
  void SetUp() override {
    window.resize(900, 300);
    auto* column = new QVBoxLayout(&window);
    android = new AndroidSdkBanner;
    toolchain = new ToolchainBanner;
    flutter = new FlutterUpdateBanner;
    column->addWidget(android);
    column->addWidget(toolchain);
    column->addWidget(flutter);
    column->addStretch(1);
    window.show();
  }

  QWidget window;
  AndroidSdkBanner* android = nullptr;
  ToolchainBanner* toolchain = nullptr;
  FlutterUpdateBanner* flutter = nullptr;
};

// The limit is 36: a target of 35 or 33 shows the banner, 36 and 37 do not. A missing build file
// hides it even for 30, and so does a missing target.
TEST_F(MessageBannersTest, AndroidBannerOnlyForAKnownTargetSdkBelowTheStoresMinimum) {
  EXPECT_FALSE(android->isVisible()) << "nothing before the status has loaded";
  struct Case {
    const char* name;
    std::optional<AndroidSdkBannerInput> status;
    bool shown;
  };
  const std::string file = "/work/app/android/app/build.gradle";
  // Shown and hidden cases alternate at the start, so the banner has to disappear and come back
  // and not merely keep its first state.
  const std::vector<Case> cases = {
      {"35", AndroidSdkBannerInput{file, 35}, true},
      {"loading or failed", std::nullopt, false},
      {"36", AndroidSdkBannerInput{file, 36}, false},
      {"33", AndroidSdkBannerInput{file, 33}, true},
      {"37", AndroidSdkBannerInput{file, 37}, false},
      {"no build file", AndroidSdkBannerInput{std::nullopt, 30}, false},
      {"no target SDK", AndroidSdkBannerInput{file, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    android->setStatus(c.status);
    EXPECT_EQ(android->isVisible(), c.shown);
    // A hidden banner has no message worth checking, and two of these cases have no target SDK to
    // put into the expected text.
    if (!c.shown) continue;
    EXPECT_EQ(
        labelText(android, "bannerMessage"),
        QStringLiteral("Android: targetSdk %1. Der Play Store nimmt Updates nur noch mit 36 an.")
            .arg(*c.status->targetSdk));
  }

  int migrations = 0;
  QObject::connect(android, &AndroidSdkBanner::migrateRequested, [&] { ++migrations; });
  // The last case left the banner hidden; a status below 36 brings it back so that its button can
  // be clicked.
  android->setStatus(AndroidSdkBannerInput{file, 34});
  auto* migrate = child<QPushButton>(android, "androidSdkMigrate");
  ASSERT_NE(migrate, nullptr);
  EXPECT_EQ(migrate->text(), "Umstellen …");
  click(migrate);
  EXPECT_EQ(migrations, 1);
}

TEST_F(MessageBannersTest, ToolchainBannerSumsUpTheFindingsThatAreNotOptional) {
  using Findings = std::vector<ToolchainBannerFinding>;
  // Heads each list that is not empty and is the gravest kind of finding, so it would change the
  // text, the count and the severity if the banner did not leave optional findings out.
  const ToolchainBannerFinding optionalError{true, IssueSeverity::error, "CocoaPods fehlt"};
  struct Case {
    const char* name;
    std::optional<Findings> findings;
    std::optional<QString> message;
    QString severity;
  };
  // In the last case four findings leave three after the optional one. The first of them gives the
  // text, the other two the "(und 2 weitere)". The severity is the gravest of the three, so it is
  // "error" although the text comes from a warning.
  const std::vector<Case> cases = {
      {"loading, failed or no toolchain", std::nullopt, std::nullopt, {}},
      {"none", Findings{}, std::nullopt, {}},
      {"only optional ones", Findings{optionalError}, std::nullopt, {}},
      {"one warning", Findings{optionalError, {false, IssueSeverity::warning, "Xcode veraltet"}},
       QStringLiteral("Xcode veraltet"), "warning"},
      {"three, one of them an error",
       Findings{optionalError,
                {false, IssueSeverity::warning, "Xcode veraltet"},
                {false, IssueSeverity::error, "Android SDK fehlt"},
                {false, IssueSeverity::warning, "Java 11 statt 17"}},
       QStringLiteral("Xcode veraltet (und 2 weitere)"), "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolchain->setFindings(c.findings);
    EXPECT_EQ(toolchain->isVisible(), c.message.has_value());
    if (!c.message) continue;
    EXPECT_EQ(labelText(toolchain, "bannerMessage"), *c.message);
    EXPECT_EQ(child(toolchain, "toolchainWarning")->property("severity"), c.severity);
  }

  int checks = 0;
  QObject::connect(toolchain, &ToolchainBanner::checkRequested, [&] { ++checks; });
  // The last case has findings, so the banner is still shown and its button can be clicked.
  auto* check = child<QPushButton>(toolchain, "toolchainCheck");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(), "Prüfen …");
  click(check);
  EXPECT_EQ(checks, 1);
}

TEST_F(MessageBannersTest, FlutterStripShowsTheNoticeOrTheBestUpdate) {
  // The fields are, in order, the project's version, the newest release, the hotfix and the list
  // of updates. Here the hotfix 3.22.3 must win over the newer 3.24.0.
  const FlutterUpdateBannerPlan hotfix{"3.22.1", "3.24.0", "3.22.3", {"3.24.0", "3.22.3"}};
  const FlutterUpdateBannerPlan newest{"3.22.1", "3.24.0", std::nullopt, {"3.23.0", "3.24.0"}};
  // With no newest release named, the banner falls back on the first entry of the list, 3.23.0,
  // and does not search for the highest one.
  const FlutterUpdateBannerPlan unnamed{"3.22.1", std::nullopt, std::nullopt, {"3.23.0", "3.24.0"}};
  // The project is already on the newest release and the list is empty, so there is nothing to
  // show.
  const FlutterUpdateBannerPlan current{"3.24.0", "3.24.0", std::nullopt, {}};
  struct Case {
    const char* name;
    std::optional<QString> notice;
    std::optional<FlutterUpdateBannerPlan> plan;
    std::optional<QString> text;
  };
  const std::vector<Case> cases = {
      {"loading, failed or no plan", std::nullopt, std::nullopt, std::nullopt},
      {"hotfix", std::nullopt, hotfix,
       QStringLiteral("Flutter-Hotfix 3.22.3 verfügbar – das Projekt steht auf 3.22.1.")},
      {"newest release", std::nullopt, newest,
       QStringLiteral("Neuere Flutter-Version 3.24.0 verfügbar – das Projekt steht auf 3.22.1.")},
      {"newest unknown: the first listed", std::nullopt, unnamed,
       QStringLiteral("Neuere Flutter-Version 3.23.0 verfügbar – das Projekt steht auf 3.22.1.")},
      {"no updates", std::nullopt, current, std::nullopt},
      {"a notice wins", QStringLiteral("Flutter wird aktualisiert …"), hotfix,
       QStringLiteral("Flutter wird aktualisiert …")},
      {"a notice without plan", QStringLiteral("Kein Flutter gefunden."), std::nullopt,
       QStringLiteral("Kein Flutter gefunden.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are set in each case, empty ones too, so nothing from the case before can show
    // through.
    flutter->setNotice(c.notice);
    flutter->setPlan(c.plan);
    EXPECT_EQ(flutter->isVisible(), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(labelText(flutter, "flutterUpdateText"), *c.text);
    }
  }

  int requests = 0;
  QObject::connect(flutter, &FlutterUpdateBanner::versionsRequested, [&] { ++requests; });
  // The last case shows a notice without a plan, so this also proves that the button is there and
  // works beside a mere notice.
  auto* versions = child<QPushButton>(flutter, "flutterVersions");
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(versions->text(), "Versionen …");
  click(versions);
  EXPECT_EQ(requests, 1);
  // The notice gone, the plan shows again.
  flutter->setPlan(hotfix);
  // The plan was set while the notice still covered it, so the banner has to keep it and show it
  // now without another setPlan().
  flutter->setNotice(std::nullopt);
  EXPECT_EQ(labelText(flutter, "flutterUpdateText"),
            "Flutter-Hotfix 3.22.3 verfügbar – das Projekt steht auf 3.22.1.");
}

// A widget without a parent becomes a window of its own when shown, so a banner with something to
// say must hold back until it sits in a layout. Both orders are tried: placed before the host is
// shown and after.
TEST_F(MessageBannersTest, ABannerMadeWithoutParentAppearsWhereItIsPlaced) {
  for (bool windowShown : {false, true}) {
    SCOPED_TRACE(windowShown ? "into a shown window" : "into a window shown later");
    QWidget host;
    new QVBoxLayout(&host);
    if (windowShown) host.show();
    auto* banner = new ToolchainBanner;
    banner->setFindings(std::vector{ToolchainBannerFinding{false, IssueSeverity::error, "x"}});
    EXPECT_FALSE(banner->isVisible()) << "no window of its own";
    // The layout gives the banner its parent; from here on it belongs to the host, which deletes
    // it at the end of the round.
    host.layout()->addWidget(banner);
    if (!windowShown) host.show();
    // Waits because a widget put into a window that is already shown appears only once the event
    // loop has turned.
    EXPECT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    // Once placed, the banner follows its findings directly, so hiding needs no wait.
    banner->setFindings(std::nullopt);
    EXPECT_FALSE(banner->isVisible());
  }
}

TEST_F(AnalysisBannerTest, Snapshots) {
  std::vector<AnalysisIssue> issues = {
      issue(AnalysisSeverity::warning, "Unused import: 'package:flutter/foundation.dart'.",
            "lib/main.dart:3:8"),
      issue(AnalysisSeverity::error, "The method 'fetchUser' isn't defined for the type 'Api'.",
            "lib/data/api.dart:42:17"),
      issue(AnalysisSeverity::info, "Prefer const with constant constructors.",
            "lib/widgets/card.dart:12:5"),
      issue(AnalysisSeverity::error, "Undefined name 'kTimeout'.", "lib/data/api.dart:57:9"),
  };
  publishApp(result(issues, 3), false);
  ASSERT_TRUE(waitUntil([&] { return child(banner, "analysisToggle") != nullptr; }));
  click(child(banner, "analysisToggle"));

  inEachScheme([&](const QString& suffix) {
    QWidget shot;
    shot.resize(900, 560);
    auto* column = new QVBoxLayout(&shot);
    column->setSpacing(8);
    // A second banner over the same state finds the published result while it is being built, so
    // its toggle can be clicked at once. Whether it is open is its own matter: the click on the
    // fixture's banner does not carry over.
    auto* analysis = new AnalysisBanner(state, project("app"));
    column->addWidget(analysis);
    click(child(analysis, "analysisToggle"));
    auto* android = new AndroidSdkBanner;
    // Set before the banner is placed, as are the findings and the plan below, so all of them
    // become visible together with the window.
    android->setStatus(AndroidSdkBannerInput{"android/app/build.gradle", 34});
    column->addWidget(android);
    auto* toolchain = new ToolchainBanner;
    toolchain->setFindings(std::vector<ToolchainBannerFinding>{
        {false, IssueSeverity::error, "Android SDK nicht gefunden"},
        {false, IssueSeverity::warning, "Xcode veraltet"}});
    column->addWidget(toolchain);
    auto* flutter = new FlutterUpdateBanner;
    flutter->setPlan(FlutterUpdateBannerPlan{"3.22.1", "3.24.0", std::nullopt, {"3.24.0"}});
    column->addWidget(flutter);
    column->addStretch(1);
    shot.show();
    // Leaves time for layout and painting before the picture is taken.
    spinFor(100);
    EXPECT_TRUE(saveSnapshot(shot, "build_banners_" + suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
