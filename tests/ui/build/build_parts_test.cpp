// The parts of the build tab: preset cards, git state line, last upload line,
// the card of a project without presets and the per-run overrides.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/mirror_transport.h"
#include "client/settle.h"
#include "core/date_time.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/build/git_status_row.h"
#include "ui/build/last_upload_row.h"
#include "ui/build/no_presets_card.h"
#include "ui/build/preset_selector.h"
#include "ui/build/run_config_section.h"
#include "ui/common/formatting.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/editors/editor_input.h"
#include "ui/editors/key_value_table.h"
#include "ui/log/toggle_chip.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

using mirrors::MirrorTransport;
using mirrors::SentRequest;

// The search goes through the whole subtree and returns null when nothing matches, so the same
// call serves to test for presence and absence. Names such as presetCardName repeat in several
// cards; pass the card as the parent there, not the selector, to reach the right one.
template <typename T = QWidget>
T* child(const QWidget* parent, const QString& name) {
  return parent->findChild<T*>(name);
}

// A missing label yields a marker text instead of null, so that a comparison fails with a readable
// message and a label that is absent can be told from one that is empty.
QString labelText(const QWidget* parent, const QString& name) {
  auto* label = child<QLabel>(parent, name);
  return label ? label->text() : QStringLiteral("<none>");
}

// A left click as the user makes it, at the middle of `widget` (or of the
// child there).
void click(QWidget* widget) {
  // sendEvent delivers at once, without the event queue. A widget that ignores a mouse event lets
  // Qt hand it to its parent, which is how a click on a label can reach the card or header around
  // it. The widget has to survive the press, since the release goes to the same pointer.
  const QPointF at = QRectF(widget->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  // The release names the left button as its cause but no button as still held, as Qt reports it
  // after a real click.
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// Builds a release-ready Android bundle unless told otherwise. The output type does not follow the
// platform: a test that wants an iOS preset to build an IPA sets outputType itself.
BuildPreset preset(std::string id, std::string name,
                   BuildPlatform platform = BuildPlatform::android) {
  BuildPreset made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.platform = platform;
  made.outputType = OutputType::appbundle;
  return made;
}

// ---- preset cards ---------------------------------------------------------------

TEST(PresetSelector, CardsShowNameAndWhatThePresetBuildsInTheProjectsOrder) {
  Project project;
  BuildPreset bundle = preset("bundle", "Play Store");
  BuildPreset apk = preset("apk", "Testversion");
  apk.outputType = OutputType::apk;
  apk.buildMode = BuildModeOption::debug;
  apk.flavor = "staging";
  // A custom script has no output type or mode worth showing. The flavor is set here to prove that
  // it stays out of the detail line as well.
  BuildPreset script = preset("script", "Eigenes Deployment");
  script.commandMode = CommandMode::custom;
  script.flavor = "ignored";
  BuildPreset ipa = preset("ipa", "App Store", BuildPlatform::ios);
  ipa.outputType = OutputType::ipa;
  ipa.buildMode = BuildModeOption::profile;
  project.presets = {bundle, apk, script, ipa};

  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* selector = new PresetSelector;
  column->addWidget(selector);
  // The current preset is the second one, so the checks below would notice if the selector moved
  // it to the front.
  selector->setPresets(project, std::string("apk"));
  // Two cards and the gap take 568 of the 600 pixels; a third card would need 856 and has to wrap.
  window.resize(600, 300);
  window.show();
  spinFor(20);

  struct Case {
    const char* id;
    const char* name;
    const char* detail;
    const char* icon;
    bool current;
  };
  // The detail joins output type, mode and, if there is one, the flavor: "APK (.apk) · Debug ·
  // staging" with it, "App Bundle (.aab) · Release" without.
  const std::vector<Case> cases{
      {"bundle", "Play Store", "App Bundle (.aab) · Release", "terminal", false},
      {"apk", "Testversion", "APK (.apk) · Debug · staging", "terminal", true},
      {"script", "Eigenes Deployment", "Eigenes Script", "code", false},
      {"ipa", "App Store", "IPA (.ipa) · Profile", "terminal", false},
  };
  // The expected fill comes from a theme built for the brightness the application has now, so the
  // test holds in light and dark alike.
  const QColor highlight =
      buildBrandTheme(themeOfApplication().brightness()).colors().primaryContainer;
  std::vector<QWidget*> cards;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto* card = child(selector, QStringLiteral("presetCard:") + c.id);
    ASSERT_TRUE(card);
    cards.push_back(card);
    EXPECT_EQ(card->width(), 280);
    auto* name = child<ElidedLabel>(card, QStringLiteral("presetCardName"));
    EXPECT_EQ(name->text(), c.name);
    // Comparing with the flag checks both directions: the current card must be semibold and the
    // others must not be.
    EXPECT_EQ(name->font().weight() >= QFont::DemiBold, c.current)
        << "the current name is semibold";
    EXPECT_EQ(child<ElidedLabel>(card, QStringLiteral("presetCardDetail"))->text(), c.detail);
    EXPECT_EQ(child(card, QStringLiteral("presetCardIcon"))->property("iconName").toString(),
              c.icon);
    // The colour is read from the painted card, not from a property. The sampled pixel, x = 272
    // and y = 4 on a card 280 wide, has to lie on bare fill; text or an icon drawn there would
    // break the check.
    const QImage shown = card->grab().toImage();
    const QColor fill = shown.pixelColor(shown.width() - 8, 4);
    EXPECT_EQ(fill == highlight, c.current) << fill.name().toStdString();
  }
  // 280 + 8 + 280 fit into 600: two cards a line, in the project's order.
  EXPECT_EQ(cards[0]->y(), cards[1]->y());
  EXPECT_LT(cards[0]->x(), cards[1]->x());
  // 280 for the card plus 8 for the gap.
  EXPECT_EQ(cards[1]->x() - cards[0]->x(), 288);
  // The third card starts a new line at the left edge, below the first.
  EXPECT_GT(cards[2]->y(), cards[0]->y());
  EXPECT_EQ(cards[2]->x(), cards[0]->x());
}

TEST(PresetSelector, AClickReportsThePresetAlsoTheCurrentOneAndTheOwnerMayRedraw) {
  Project project;
  project.presets = {preset("a", "A"), preset("b", "B")};
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* selector = new PresetSelector;
  column->addWidget(selector);
  std::vector<QString> picked;
  // The owner redraws at once with the picked preset as the current one.
  QObject::connect(selector, &PresetSelector::presetSelected, selector, [&](const QString& id) {
    picked.push_back(id);
    // This redraw runs inside the signal, while the clicked card may still be handling its mouse
    // event. The selector therefore must not destroy that card before the event handler has
    // returned.
    selector->setPresets(project, id.toStdString());
  });
  selector->setPresets(project, std::string("a"));
  window.show();
  spinFor(20);

  click(child(selector, QStringLiteral("presetCard:b")));
  // The redraw may have replaced the cards, so the next click looks its target up by name again
  // instead of keeping a pointer.
  spinFor(20);
  // On the name inside the card, on the now current card.
  click(child(child(selector, QStringLiteral("presetCard:b")), QStringLiteral("presetCardName")));
  spinFor(20);
  // The second entry comes from clicking the preset that was already current: the selector reports
  // it too and leaves the decision to its owner.
  EXPECT_EQ(picked, (std::vector<QString>{"b", "b"}));
  EXPECT_GE(child<ElidedLabel>(child(selector, QStringLiteral("presetCard:b")),
                               QStringLiteral("presetCardName"))
                ->font()
                .weight(),
            QFont::DemiBold);
  // Old cards must be gone after a redraw. Three fills with two presets would otherwise leave 6
  // cards.
  EXPECT_EQ(selector->findChildren<QFrame*>(QRegularExpression("^presetCard:")).size(), 2);

  project.presets.clear();
  selector->setPresets(project, std::nullopt);
  spinFor(20);
  EXPECT_TRUE(selector->findChildren<QFrame*>(QRegularExpression("^presetCard:")).isEmpty());
}

// ---- git state line -------------------------------------------------------------

GitContext gitContext(std::optional<std::string> branch, bool dirty) {
  // Keeps the file count in step with the flag, 3 when dirty and 0 when clean, so the context's
  // label does not contradict the warning text.
  GitContext context;
  context.isRepository = true;
  context.branch = std::move(branch);
  context.commit = "ab12cd3";
  context.dirty = dirty;
  context.changedFiles = dirty ? 3 : 0;
  return context;
}

// Two independent inputs decide what the row shows. The dirty flag picks the icon and the
// reproducibility warning; the pinned branch brings the chip, and a banner if it differs from the
// branch checked out. Both together change the banner's wording, because switching branches is
// then expected to fail.
TEST(GitStatusRow, ShowsTheStateThePinnedBranchAndWhetherTheBuildSwitchesBranches) {
  struct Case {
    const char* name;
    std::optional<GitContext> context;
    std::optional<std::string> pinned;
    const char* icon;
    std::optional<QString> chip;
    bool dirtyText;
    std::optional<QString> banner;
  };
  // Pins are trimmed before use: " main " still equals the branch main, so it gets a chip but no
  // banner, and a pin of two blanks counts as no pin.
  const std::vector<Case> cases{
      {"clean, nothing pinned", gitContext("main", false), std::nullopt, "commit", std::nullopt,
       false, std::nullopt},
      {"clean, pinned the checked-out branch", gitContext("main", false), " main ", "commit",
       "main", false, std::nullopt},
      {"blank pin counts as none", gitContext("main", true), "  ", "warning", std::nullopt, true,
       std::nullopt},
      {"clean, another branch pinned", gitContext("main", false), " release ", "commit", "release",
       false, QStringLiteral("Der Build wechselt vorher auf „release\".")},
      {"dirty, another branch pinned", gitContext("feature/x", true), "release", "warning",
       "release", true,
       QStringLiteral("Der Build wechselt auf „release\" – das schlägt bei ungespeicherten "
                      "Änderungen fehl. Erst committen oder verwerfen.")},
  };
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* row = new GitStatusRow;
  column->addWidget(row);
  window.show();
  // Before the first setState the row already says that the state is being determined, so it is
  // not blank while the owner waits.
  EXPECT_EQ(labelText(row, QStringLiteral("gitStatusPending")), "Git-Status wird ermittelt …");

  // One row goes through the cases in turn, so parts of the previous case have to disappear: the
  // chip "main" of the second case must be gone in the third, which has none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row->setState(c.context, c.pinned);
    EXPECT_FALSE(child(row, QStringLiteral("gitStatusPending")));
    EXPECT_EQ(child(row, QStringLiteral("gitStatusIcon"))->property("iconName").toString(), c.icon);
    auto* label = child<QLabel>(row, QStringLiteral("gitStatusLabel"));
    // The wording is taken from the context itself; the row has to show it unchanged.
    EXPECT_EQ(label->text().toStdString(), c.context->label());
    EXPECT_EQ(label->font().family(), Theme::monospaceFont().family());
    QWidget* chip = child(row, QStringLiteral("gitStatusPinnedBranch"));
    // An ASSERT, because the optional is dereferenced below and must hold a value whenever the
    // chip exists.
    ASSERT_EQ(chip != nullptr, c.chip.has_value());
    if (chip) {
      EXPECT_EQ(labelText(chip, QStringLiteral("smallChipText")), *c.chip);
    }
    EXPECT_EQ(
        labelText(row, QStringLiteral("gitStatusDirty")),
        c.dirtyText
            ? QStringLiteral("Working Tree nicht sauber – dieser Build ist nicht reproduzierbar.")
            : QStringLiteral("<none>"));
    QWidget* banner = child(row, QStringLiteral("gitStatusBanner"));
    ASSERT_EQ(banner != nullptr, c.banner.has_value());
    if (banner) {
      EXPECT_EQ(labelText(banner, QStringLiteral("bannerMessage")), *c.banner);
    }
  }
  // The state can become unknown again. The last case left a banner behind, and it has to go
  // although the pin is still set, since without a checked-out branch there is nothing to compare.
  row->setState(std::nullopt, "release");
  EXPECT_TRUE(child(row, QStringLiteral("gitStatusPending")));
  EXPECT_FALSE(child(row, QStringLiteral("gitStatusBanner")));
}

// ---- last upload line -----------------------------------------------------------

Json uploadRecord(std::string projectId, std::string store, int64_t buildNumber,
                  std::string version) {
  // The time carries no zone and is read as local time; the tests build the text they expect from
  // the same local date and hour.
  return Json{{"projectId", std::move(projectId)},
              {"store", std::move(store)},
              {"uploadedAt", "2024-05-01T10:00:00.000"},
              {"versionName", std::move(version)},
              {"buildNumber", buildNumber}};
}

// The row in a shown window over a client state whose transport answers as
// the test says.
class LastUploadRowTest : public ::testing::Test {
 protected:
  // The order of these members matters. The state is built on the transport, and the window, which
  // owns the row through its layout, is destroyed before the state the row refers to.
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  client::ClientState state{std::make_shared<ApiClient>(transport)};
  QWidget window;
  LastUploadRow* row = nullptr;

  void SetUp() override {
    auto* column = new QVBoxLayout(&window);
    row = new LastUploadRow(state);
    column->addWidget(row);
    window.show();
  }

  // By default the project has no upload set up. Its id is the one used in the lookup path that
  // lookups() counts.
  static Project project(AndroidUploadMode mode = AndroidUploadMode::none,
                         bool autoUpload = false) {
    Project made;
    made.id = "kunde";
    made.uploadConfig.androidMode = mode;
    made.uploadConfig.autoUpload = autoUpload;
    return made;
  }

  QString text() const { return labelText(row, QStringLiteral("lastUploadText")); }
  QToolButton* askStore() const {
    return child<QToolButton>(row, QStringLiteral("lastUploadAskStore"));
  }
  // Asks whether the part would show once the row does, so the answer does not depend on the row
  // or the window being visible.
  bool shows(const char* name) const {
    return child(row, QString::fromLatin1(name))->isVisibleTo(row);
  }
  size_t lookups() const { return transport->count("GET /projects/kunde/store-lookup"); }
};

TEST_F(LastUploadRowTest, PlatformsWithoutAStoreShowNothingAndAskNothing) {
  transport->respond = [](const SentRequest&) { return Json::object(); };
  for (BuildPlatform platform : {BuildPlatform::web, BuildPlatform::other}) {
    // The project has uploads set up, so the platform alone is what keeps the row hidden and
    // silent.
    row->setSubject(project(AndroidUploadMode::api), preset("p", "P", platform));
    spinFor(20);
    EXPECT_FALSE(row->isVisible());
  }
  // This has to come before the Android subject below, which does send a lookup.
  EXPECT_TRUE(transport->sent.empty());
  row->setSubject(project(AndroidUploadMode::api), preset("p", "P", BuildPlatform::android));
  ASSERT_TRUE(waitUntil([&] { return row->isVisible(); }));
  row->setSubject(project(AndroidUploadMode::api), preset("p", "P", BuildPlatform::web));
  // Going back to a platform without a store hides the row at once, without a turn of the event
  // loop.
  EXPECT_FALSE(row->isVisible());
}

TEST_F(LastUploadRowTest, TextsFromTheHistoryAndTheStore) {
  struct Case {
    const char* name;
    Project project;
    BuildPlatform platform;
    Json lookup;
    std::optional<QString> shown;  // none: the row hides
    bool autoUpload;
  };
  // Formatted by the same function the app offers for dates, so the test pins which time is shown
  // and not how dates look.
  const QString localTime = formatDateTime(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
  const QString storeTime = formatDateTime(QDateTime(QDate(2024, 6, 2), QTime(8, 30)));
  // The higher build number wins between history and store. The history holds build 12 for this
  // project: 14 from the store replaces it and gets the "(laut Store)" suffix, while 2 does not. A
  // store build without a name shows a dash, "–+40", and a missing time drops out together with
  // its separator. An iOS project without upload settings still shows its history; with neither,
  // the row hides.
  const std::vector<Case> cases{
      {"neither set up nor uploaded", project(), BuildPlatform::android, Json::object(),
       std::nullopt, false},
      {"set up, nothing uploaded", project(AndroidUploadMode::api, true), BuildPlatform::android,
       Json::object(), "Noch nichts nach Google Play hochgeladen.", true},
      {"set up without auto upload", project(AndroidUploadMode::supply), BuildPlatform::android,
       Json::object(), "Noch nichts nach Google Play hochgeladen.", false},
      {"from the history, store not set up", project(), BuildPlatform::ios, Json::object(),
       "Zuletzt in App Store Connect: 3.0.0+12 · " + localTime, false},
      {"the store knows a newer build", project(), BuildPlatform::ios,
       Json{{"appStore", Json{{"info", Json{{"buildNumber", 14},
                                            {"versionName", "3.1.0"},
                                            {"uploadedAt", "2024-06-02T08:30:00.000"}}}}}},
       "Zuletzt in App Store Connect: 3.1.0+14 · " + storeTime + " (laut Store)", false},
      {"the store knows a build without name and time", project(AndroidUploadMode::api, true),
       BuildPlatform::android, Json{{"googlePlay", Json{{"info", Json{{"buildNumber", 40}}}}}},
       "Zuletzt in Google Play: –+40 (laut Store)", true},
      {"an older build in the store loses", project(), BuildPlatform::ios,
       Json{{"appStore", Json{{"info", Json{{"buildNumber", 2}, {"versionName", "0.1.0"}}}}}},
       "Zuletzt in App Store Connect: 3.0.0+12 · " + localTime, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own transport and client state, so a lookup or history from the case
    // before cannot leak in. The captured case lives in the vector and outlasts both.
    auto local = std::make_shared<MirrorTransport>();
    local->respond = [&c](const SentRequest& request) -> Json {
      if (request.path.ends_with("/store-lookup")) return c.lookup;
      return Json::array();
    };
    client::ClientState fresh(std::make_shared<ApiClient>(local));
    // The second record is a decoy: it belongs to another project and has the highest build
    // number, 99. If it were not filtered by project, the Google Play cases would show it.
    local->publish("uploads", Json::array({uploadRecord("kunde", "appStore", 12, "3.0.0"),
                                           uploadRecord("andere", "googlePlay", 99, "9.0.0")}));
    // The history must have arrived before the row gets its subject, or the texts would depend on
    // timing.
    ASSERT_TRUE(waitUntil([&] { return fresh.uploadHistory().state().size() == 2; }));
    QWidget shell;
    auto* column = new QVBoxLayout(&shell);
    auto* shown = new LastUploadRow(fresh);
    column->addWidget(shown);
    shell.show();
    shown->setSubject(c.project, preset("p", "P", c.platform));
    ASSERT_TRUE(waitUntil([&] { return !fresh.storeLookups().of("kunde").loading(); }));
    // The entry has settled, but the row may need another turn of the event loop to redraw from
    // it.
    spinFor(10);
    ASSERT_EQ(shown->isVisible(), c.shown.has_value());
    // A hidden row has no text worth comparing.
    if (!c.shown) continue;
    EXPECT_EQ(labelText(shown, QStringLiteral("lastUploadText")), *c.shown);
    EXPECT_EQ(child(shown, QStringLiteral("lastUploadAutoUpload"))->isVisibleTo(shown),
              c.autoUpload);
    EXPECT_TRUE(child(shown, QStringLiteral("lastUploadIcon"))->isVisibleTo(shown));
  }
}

TEST_F(LastUploadRowTest, AskingTheStoreAgainShowsTheSpinnerThenTheStoresAnswer) {
  // Requests now stay open until the test releases or fails them, which makes the state in between
  // observable.
  transport->holding = true;
  row->setSubject(project(AndroidUploadMode::api), preset("p", "P"));
  // The count is checked without running the event loop: setSubject itself starts the lookup.
  ASSERT_EQ(lookups(), 1u);
  EXPECT_TRUE(row->isVisible());
  EXPECT_EQ(text(), "Noch nichts nach Google Play hochgeladen.");
  EXPECT_TRUE(shows("lastUploadSpinner")) << "the first lookup runs";
  EXPECT_FALSE(shows("lastUploadAskStore"));

  // This is a successful reply that carries an error for the store. The row keeps its text and
  // puts the reason into the tooltip of the button, which doubles as the retry.
  transport->release(Json{{"googlePlay", Json{{"error", "Kein Dienstkonto hinterlegt."}}}});
  ASSERT_TRUE(waitUntil([&] { return shows("lastUploadAskStore"); }));
  EXPECT_FALSE(shows("lastUploadSpinner"));
  EXPECT_EQ(askStore()->property("iconName").toString(), "cloud_off");
  EXPECT_EQ(askStore()->toolTip(),
            "Store nicht erreichbar: Kein Dienstkonto hinterlegt.\nErneut nachsehen");

  // Pressing asks the backend again, with a forced refresh.
  askStore()->click();
  ASSERT_EQ(lookups(), 2u);
  // The fallback "-" would show that the parameter is missing altogether.
  EXPECT_EQ(transport->sent.back().query.valueOr("refresh", "-"), "1");
  EXPECT_TRUE(shows("lastUploadSpinner"));
  EXPECT_FALSE(shows("lastUploadAskStore"));
  // The preset is for Android, so the Google Play part of the reply counts. It has no upload time,
  // and the text accordingly ends after the build number.
  transport->release(
      Json{{"googlePlay", Json{{"info", Json{{"buildNumber", 7}, {"versionName", "1.2.0"}}}}},
           {"appStore", Json{{"error", "Anderer Store."}}}});
  ASSERT_TRUE(waitUntil([&] { return shows("lastUploadAskStore"); }));
  EXPECT_EQ(text(), "Zuletzt in Google Play: 1.2.0+7 (laut Store)");
  EXPECT_EQ(askStore()->property("iconName").toString(), "refresh")
      << "another store's error is not this one's";
  EXPECT_EQ(askStore()->toolTip(), "Im Store nachsehen");

  // A failed request keeps the last answer.
  askStore()->click();
  ASSERT_EQ(lookups(), 3u);
  // Unlike the error inside a reply above, here the request itself fails with an exception. The
  // spinner still has to end and the button has to come back, or the user could not try again.
  transport->fail(std::make_exception_ptr(ApiException(0, "weg", "offline")));
  ASSERT_TRUE(waitUntil([&] { return shows("lastUploadAskStore"); }));
  EXPECT_EQ(text(), "Zuletzt in Google Play: 1.2.0+7 (laut Store)");
}

TEST_F(LastUploadRowTest, FollowsTheHistoryAndAnotherProject) {
  transport->respond = [](const SentRequest&) { return Json::object(); };
  Project first = project(AndroidUploadMode::api);
  row->setSubject(first, preset("p", "P"));
  ASSERT_TRUE(waitUntil([&] { return shows("lastUploadAskStore"); }));
  EXPECT_EQ(text(), "Noch nichts nach Google Play hochgeladen.");
  // The row was given its subject before this record existed. It has to pick the change up by
  // itself, without another setSubject.
  transport->publish("uploads", Json::array({uploadRecord("kunde", "googlePlay", 5, "1.0.0")}));
  ASSERT_TRUE(waitUntil([&] { return text().startsWith("Zuletzt in Google Play: 1.0.0+5"); }));

  Project second = project(AndroidUploadMode::api);
  second.id = "zweites";
  row->setSubject(second, preset("p", "P"));
  // Checked without waiting: the new project must not show the build of the old one for even a
  // moment. The record in the history belongs to "kunde", so nothing is found for "zweites".
  EXPECT_EQ(text(), "Noch nichts nach Google Play hochgeladen.");
  ASSERT_EQ(transport->count("GET /projects/zweites/store-lookup"), 1u);
  // Setting the same subject again asks nothing.
  row->setSubject(second, preset("p", "P"));
  // Gives a superfluous request the time to turn up before it is counted.
  spinFor(20);
  EXPECT_EQ(transport->count("GET /projects/zweites/store-lookup"), 1u);
  // Still one for the first project: neither the published history nor the switch asked its store
  // again.
  EXPECT_EQ(lookups(), 1u);
}

// The owner may give the row its subject before placing it: no window of its
// own opens, and the layout that places it shows it only when it has
// something to show.
TEST_F(LastUploadRowTest, ARowNotPlacedYetOpensNoWindow) {
  transport->respond = [](const SentRequest&) { return Json::object(); };
  struct Case {
    BuildPlatform platform;
    bool shown;
  };
  for (const Case& c : {Case{BuildPlatform::android, true}, Case{BuildPlatform::web, false}}) {
    SCOPED_TRACE(c.shown);
    // Without a parent, a widget that is made visible becomes a window of its own. The row must
    // therefore not show itself when its subject arrives, even if it has something to say.
    auto* loose = new LastUploadRow(state);
    loose->setSubject(project(AndroidUploadMode::api), preset("p", "P", c.platform));
    spinFor(20);
    EXPECT_FALSE(loose->isVisible());
    // addWidget moves the row into the shown window and queues showing it, hence the second spin.
    // Qt leaves out widgets that were hidden explicitly, which is how the web row stays hidden.
    window.layout()->addWidget(loose);
    spinFor(20);
    EXPECT_EQ(loose->isVisible(), c.shown);
    EXPECT_FALSE(loose->isWindow());
  }
}

// Passes everything on to the live backend's transport and records each
// request as "GET <path>?<refresh query or ->".
class RecordingTransport : public ApiTransport {
 public:
  // Keeps a reference, so the wrapped transport has to outlive this one. In the test below the
  // backend that provides it is created first.
  explicit RecordingTransport(ApiTransport& inner) : inner_(inner) {}

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    // The line has to be written before the call below, which moves method, path and query away. A
    // request without a refresh parameter ends in "?-".
    lines.push_back(method + " " + path + "?" + query.valueOr("refresh", "-"));
    QCoro::Task<Json> request =
        inner_.send(std::move(method), std::move(path), std::move(body), std::move(query));
    Json answer = co_await std::move(request);
    co_return answer;
  }

  // Events are handed through without a record, so the lines hold requests alone.
  EventSubscription events(EventBroadcaster::Listener listener) override {
    return inner_.events(std::move(listener));
  }

  std::vector<std::string> lines;

 private:
  ApiTransport& inner_;
};

// The row over what the backend answers: the upload history it keeps and its
// store lookup of a configured project, asked again with a forced refresh.
TEST(LastUploadRowLive, ShowsTheBackendsHistoryAndAsksTheStoreAgain) {
  LiveBackend live;
  // Puts an upload into the backend's own history; its version 1.4.9 and build 15 come back in the
  // text checked below.
  seedPlayUpload(live, "kunde", "1.4.9", 15);
  const std::filesystem::path folder = live.home() / "projects" / "kunde";
  std::filesystem::create_directories(folder);
  Project project;
  project.id = "kunde";
  project.name = "Kunde";
  project.path = folder.string();
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.uploadConfig.autoUpload = true;
  // The backend has to know the project under this id before the row asks for its store lookup.
  // The request goes to the backend directly and so does not appear among the recorded lines.
  ASSERT_EQ(live.request("PUT", "/config/projects/kunde", project.toJson().dump()).status, 200);

  auto transport = std::make_shared<RecordingTransport>(live.transport());
  client::ClientState state(std::make_shared<ApiClient>(transport));
  // Loads the history before the row exists. That gives the row its text and makes this the first
  // recorded request.
  settledValue(state.uploadHistory().load());
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* row = new LastUploadRow(state);
  column->addWidget(row);
  window.show();
  row->setSubject(project, preset("p", "P"));
  // The same entry is watched through both lookups, the first one and the one the button starts.
  client::AsyncEntry<client::StoreLookups>& lookup = state.storeLookups().of("kunde");
  ASSERT_TRUE(waitUntil([&] { return !lookup.loading(); }, 10000));
  EXPECT_FALSE(lookup.error());
  EXPECT_EQ(labelText(row, QStringLiteral("lastUploadText")),
            "Zuletzt in Google Play: 1.4.9+15 · " +
                formatDateTime(QDateTime(QDate(2024, 5, 1), QTime(10, 0))));
  EXPECT_TRUE(child(row, QStringLiteral("lastUploadAutoUpload"))->isVisibleTo(row));
  auto* ask = child<QToolButton>(row, QStringLiteral("lastUploadAskStore"));
  EXPECT_EQ(ask->toolTip(), "Im Store nachsehen");

  ask->click();
  // Loading has to be set as soon as the click returns. Otherwise the wait below would be
  // satisfied by the first lookup's finished state.
  EXPECT_TRUE(lookup.loading());
  ASSERT_TRUE(waitUntil([&] { return !lookup.loading(); }, 10000));
  EXPECT_FALSE(lookup.error());
  // The full list also proves what was not sent: the history was fetched once, the first lookup
  // came without a refresh, and the click added a single forced one.
  EXPECT_EQ(transport->lines,
            (std::vector<std::string>{"GET /uploads?-", "GET /projects/kunde/store-lookup?-",
                                      "GET /projects/kunde/store-lookup?1"}));
  EXPECT_TRUE(ask->isVisibleTo(row));
}

// ---- no presets -----------------------------------------------------------------

TEST(NoPresetsCard, SaysSoAndAsksForANewPreset) {
  NoPresetsCard card;
  card.show();
  EXPECT_EQ(labelText(&card, QStringLiteral("noPresetsText")),
            "Für dieses Projekt ist noch kein Preset angelegt.");
  auto* create = child<QPushButton>(&card, QStringLiteral("createPreset"));
  EXPECT_EQ(create->text(), "Preset anlegen");
  EXPECT_EQ(create->property("variant").toString(), "filled");
  int requests = 0;
  QObject::connect(&card, &NoPresetsCard::createRequested, [&] { ++requests; });
  // The card just reports the wish; what happens next is up to whoever is connected to the signal.
  create->click();
  EXPECT_EQ(requests, 1);
}

// ---- per-run overrides ----------------------------------------------------------

// The section in a shown window with what it reported.
class RunConfigSectionTest : public ::testing::Test {
 protected:
  QWidget window;
  RunConfigSection* section = nullptr;
  // What the section reported, in order. An empty list is as telling as a full one: filling the
  // section from code must not look like an edit by the user.
  std::vector<RunOverrides> edits;
  std::vector<bool> expansions;

  void SetUp() override {
    auto* column = new QVBoxLayout(&window);
    section = new RunConfigSection;
    column->addWidget(section);
    // Connected before the tests fill the section, so that a report caused by filling would be
    // caught.
    QObject::connect(section, &RunConfigSection::edited, section,
                     [this](const RunOverrides& overrides) { edits.push_back(overrides); });
    QObject::connect(section, &RunConfigSection::expandedChanged, section,
                     [this](bool expanded) { expansions.push_back(expanded); });
    window.resize(700, 900);
    window.show();
  }

  QString subtitle() const { return labelText(section, QStringLiteral("runConfigSubtitle")); }
  ToggleChip* chip(const char* step) const {
    return child<ToggleChip>(section, QStringLiteral("preStepChip:") + step);
  }
  KeyValueTable* table(const char* name) const {
    return child<KeyValueTable>(section, QString::fromLatin1(name));
  }
  // The body's own state, whether or not the window is on screen.
  bool bodyShown() const {
    return child(section, QStringLiteral("runConfigBody"))->isVisibleTo(section);
  }
};

TEST_F(RunConfigSectionTest, SubtitleCountsTheOverridesWithSingularForms) {
  struct Case {
    RunOverrides overrides;
    const char* expected;
  };
  // The braces fill dart-defines, env, pre-steps and extra arguments in this order. Zero takes the
  // plural, "Env" has a single form, and the extra argument in the last case is kept but not
  // counted in the subtitle.
  const std::vector<Case> cases{
      {{}, "0 Dart-Defines · 0 Env · 0 Pre-Steps"},
      {{{{"A", "1"}, {"B", "2"}}, {}, {PreStep::pubGet}, {}},
       "2 Dart-Defines · 0 Env · 1 Pre-Step"},
      {{{{"A", "1"}}, {}, {}, {}}, "1 Dart-Define · 0 Env · 0 Pre-Steps"},
      {{{}, {{"X", "1"}}, {PreStep::clean, PreStep::pubGet}, {"--verbose"}},
       "0 Dart-Defines · 1 Env · 2 Pre-Steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    section->setOverrides(c.overrides, false);
    EXPECT_EQ(subtitle(), c.expected);
    // What was put in has to come out unchanged, including the extra arguments the subtitle leaves
    // out.
    EXPECT_EQ(section->overrides(), c.overrides);
  }
  EXPECT_TRUE(edits.empty()) << "filling reports nothing";
}

TEST_F(RunConfigSectionTest, FillingTheEditorsReportsNothingAndCustomModeHasNoExtraArgs) {
  section->setExpanded(true);
  EXPECT_TRUE(bodyShown());
  RunOverrides overrides;
  overrides.dartDefines.set("API_URL", "https://x");
  overrides.dartDefines.set("API_TOKEN", "geheim");
  overrides.env.set("FLAVOR", "prod");
  overrides.preSteps = {PreStep::clean, PreStep::buildRunner};
  overrides.extraArgs = {"--obfuscate"};
  section->setOverrides(overrides, false);
  spinFor(20);
  EXPECT_TRUE(edits.empty());
  EXPECT_TRUE(expansions.empty()) << "setExpanded reports nothing";

  // Entries are listed by name and not in the order they were set: API_TOKEN was added second but
  // takes row 0, which is why entryValue0 below is the token's field.
  EXPECT_EQ(table("runDartDefines")->currentEntries(),
            (KeyValueTable::Entries{{"API_TOKEN", "geheim"}, {"API_URL", "https://x"}}));
  EXPECT_EQ(table("runEnv")->currentEntries(), (KeyValueTable::Entries{{"FLAVOR", "prod"}}));
  auto* secret = child<QLineEdit>(table("runDartDefines"), QStringLiteral("entryValue0"));
  EXPECT_EQ(secret->text(), "geheim");
  // Masking affects the display alone; text() above still returns the plain value, so the entry is
  // not damaged when it is read back.
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password) << "a secret-looking name is masked";
  for (const char* step : {"pubGet", "clean", "buildRunner", "podInstall", "pubUpgrade"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(chip(step));
    // Matches the two steps set above; the other three chips must be off.
    const bool on = std::string(step) == "clean" || std::string(step) == "buildRunner";
    EXPECT_EQ(chip(step)->isChecked(), on);
  }
  EXPECT_EQ(chip("clean")->text(), "clean");
  EXPECT_EQ(chip("buildRunner")->text(), "build_runner");
  EXPECT_EQ(chip("clean")->toolTip(), "Löscht build/ und .dart_tool – kostet mehrere Minuten");
  EXPECT_EQ(chip("pubGet")->toolTip(), "Löst die Abhängigkeiten laut pubspec.lock auf");
  EXPECT_EQ(chip("buildRunner")->toolTip(), "Generiert Code (freezed, json_serializable …)");
  EXPECT_EQ(chip("podInstall")->toolTip(), "Aktualisiert die iOS-Pods");
  EXPECT_EQ(chip("pubUpgrade")->toolTip(),
            "Hebt Abhängigkeiten auf die neuesten erlaubten Versionen und schreibt pubspec.lock "
            "neu");
  // The chips stand in the order the steps run.
  EXPECT_LT(chip("clean")->x(), chip("pubGet")->x());
  EXPECT_TRUE(child(section, QStringLiteral("runExtraArgsBox"))->isVisibleTo(section));
  EXPECT_EQ(child<QLineEdit>(section, QStringLiteral("itemText0"))->text(), "--obfuscate");

  // Custom mode together with empty overrides: the box for extra arguments hides, and chips and
  // tables lose the values of the previous fill. Clearing them is not reported either.
  section->setOverrides(RunOverrides{}, true);
  EXPECT_FALSE(child(section, QStringLiteral("runExtraArgsBox"))->isVisibleTo(section));
  EXPECT_FALSE(chip("clean")->isChecked());
  EXPECT_TRUE(table("runEnv")->currentEntries().empty());
  EXPECT_TRUE(edits.empty());
}

TEST_F(RunConfigSectionTest, TogglingPreStepsKeepsTheOrderTheyRunIn) {
  section->setExpanded(true);
  RunOverrides start;
  start.dartDefines.set("A", "1");
  section->setOverrides(start, false);
  struct Case {
    const char* step;
    std::vector<PreStep> expected;
  };
  // Each case continues from the one before. Clicking pubGet a second time removes it, and
  // pubUpgrade, clicked last, lands between clean and buildRunner: the place in the list follows
  // the run order, not the order of the clicks.
  const std::vector<Case> cases{
      {"buildRunner", {PreStep::buildRunner}},
      {"pubGet", {PreStep::pubGet, PreStep::buildRunner}},
      {"clean", {PreStep::clean, PreStep::pubGet, PreStep::buildRunner}},
      {"pubGet", {PreStep::clean, PreStep::buildRunner}},
      {"podInstall", {PreStep::clean, PreStep::buildRunner, PreStep::podInstall}},
      {"pubUpgrade",
       {PreStep::clean, PreStep::pubUpgrade, PreStep::buildRunner, PreStep::podInstall}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].step);
    chip(cases[i].step)->click();
    // One click gives exactly one report; a second one for the same change would break the count.
    ASSERT_EQ(edits.size(), i + 1);
    EXPECT_EQ(edits.back().preSteps, cases[i].expected);
    EXPECT_EQ(edits.back().dartDefines, start.dartDefines) << "the rest stays";
    // The report and the section's own state must agree, so an owner can rely on either.
    EXPECT_EQ(section->overrides(), edits.back());
  }
  // The last case leaves four steps switched on, and the subtitle follows clicks as it follows
  // setOverrides.
  EXPECT_EQ(subtitle(), "1 Dart-Define · 0 Env · 4 Pre-Steps");
}

TEST_F(RunConfigSectionTest, EditsOfTheTablesAndArgumentsReplaceTheirPart) {
  section->setExpanded(true);
  RunOverrides start;
  start.preSteps = {PreStep::pubGet};
  section->setOverrides(start, false);

  // Adds an empty entry; its fields take index 0 because the table had none before.
  child<QPushButton>(table("runDartDefines"), QStringLiteral("addEntry"))->click();
  auto* key = child<QLineEdit>(table("runDartDefines"), QStringLiteral("entryKey0"));
  key->setFocus();
  typeText(key, QStringLiteral("API_URL"));
  auto* value = child<QLineEdit>(table("runDartDefines"), QStringLiteral("entryValue0"));
  typeText(value, QStringLiteral("x"));
  // An ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(edits.empty());
  // Typing may report half-finished states on the way, so the last report is the one that counts.
  EXPECT_EQ(edits.back().dartDefines, (StringMap{{"API_URL", "x"}}));
  EXPECT_EQ(edits.back().preSteps, start.preSteps);
  EXPECT_EQ(subtitle(), "1 Dart-Define · 0 Env · 1 Pre-Step");

  child<QPushButton>(table("runEnv"), QStringLiteral("addEntry"))->click();
  typeText(child<QLineEdit>(table("runEnv"), QStringLiteral("entryKey0")), QStringLiteral("CI"));
  // A name without a value is a complete entry with an empty value. It is reported and not held
  // back until something is typed into the value field.
  EXPECT_EQ(edits.back().env, (StringMap{{"CI", ""}}));
  // An edit in one table replaces that table's part and carries along what the others already
  // held.
  EXPECT_EQ(edits.back().dartDefines, (StringMap{{"API_URL", "x"}}));

  QWidget* args = child(section, QStringLiteral("runExtraArgs"));
  child<QPushButton>(args, QStringLiteral("addItem"))->click();
  typeText(child<QLineEdit>(args, QStringLiteral("itemText0")), QStringLiteral("--verbose"));
  EXPECT_EQ(edits.back().extraArgs, (std::vector<std::string>{"--verbose"}));
  EXPECT_EQ(section->overrides().extraArgs, (std::vector<std::string>{"--verbose"}));
  EXPECT_EQ(edits.back().env, (StringMap{{"CI", ""}}));
}

TEST_F(RunConfigSectionTest, OpeningAndClosingByTheUserIsReported) {
  EXPECT_FALSE(bodyShown()) << "closed at first";
  EXPECT_EQ(labelText(section, QStringLiteral("runConfigTitle")), "Konfiguration für diesen Lauf");
  // The title opens the section like the button does, so the user need not hit the small arrow
  // exactly.
  click(child(section, QStringLiteral("runConfigTitle")));
  EXPECT_TRUE(bodyShown());
  child<QToolButton>(section, QStringLiteral("runConfigToggle"))->click();
  EXPECT_FALSE(bodyShown());
  EXPECT_EQ(expansions, (std::vector<bool>{true, false}));
  // Opening from code changes the view but adds no report; the count stays at the two made by the
  // user.
  section->setExpanded(true);
  EXPECT_TRUE(bodyShown());
  EXPECT_EQ(expansions.size(), 2u);

  std::vector<QString> titles;
  for (QLabel* label : section->findChildren<QLabel*>(QStringLiteral("sectionTitle"))) {
    titles.push_back(label->text());
  }
  // Compared as a list, so the order of the four parts counts as well as their names.
  EXPECT_EQ(titles, (std::vector<QString>{"Dart-Defines", "Env", "Pre-Steps", "Extra-Args"}));
  EXPECT_EQ(labelText(section, QStringLiteral("sectionSubtitle")),
            "Nur für diesen Lauf – das Preset bleibt unverändert.");
  // Nothing was filled in during this test, so the table shows its placeholder text.
  EXPECT_EQ(labelText(table("runEnv"), QStringLiteral("entriesEmpty")), "Keine Einträge");
}

// ---- snapshots ------------------------------------------------------------------

TEST(BuildPartsSnapshot, AllPartsInOneColumnLightAndDark) {
  auto transport = std::make_shared<MirrorTransport>();
  // Store lookups are answered with build 42 and everything else with an empty list. The history
  // thus stays empty and the upload line shows the store's answer.
  transport->respond = [](const SentRequest& request) -> Json {
    if (request.path.ends_with("/store-lookup")) {
      return Json{{"googlePlay", Json{{"info", Json{{"buildNumber", 42},
                                                    {"versionName", "2.3.0"},
                                                    {"uploadedAt", "2024-06-02T08:30:00.000"}}}}}};
    }
    return Json::array();
  };
  client::ClientState state(std::make_shared<ApiClient>(transport));

  Project project;
  project.id = "kunde";
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.uploadConfig.autoUpload = true;
  BuildPreset bundle = preset("bundle", "Play Store Release");
  bundle.flavor = "prod";
  BuildPreset script =
      preset("script", "Deployment-Script mit sehr langem Namen, der abgeschnitten wird");
  script.commandMode = CommandMode::custom;
  BuildPreset ipa = preset("ipa", "App Store", BuildPlatform::ios);
  ipa.outputType = OutputType::ipa;
  project.presets = {bundle, script, ipa};
  RunOverrides overrides;
  overrides.dartDefines.set("API_URL", "https://api.example.com");
  overrides.dartDefines.set("API_KEY", "geheim");
  overrides.preSteps = {PreStep::clean, PreStep::pubGet};
  overrides.extraArgs = {"--obfuscate"};

  // The widgets are built anew for each scheme, while the client state outside is shared and
  // outlives them. An ASSERT in here leaves the lambda and not the test.
  inEachScheme([&](const QString& suffix) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* selector = new PresetSelector;
    selector->setPresets(project, std::string("bundle"));
    column->addWidget(selector);
    auto* git = new GitStatusRow;
    git->setState(gitContext("main", true), "release");
    column->addWidget(git);
    auto* last = new LastUploadRow(state);
    column->addWidget(last);
    last->setSubject(project, bundle);
    column->addWidget(new NoPresetsCard);
    auto* config = new RunConfigSection;
    config->setOverrides(overrides, false);
    config->setExpanded(true);
    column->addWidget(config);
    // Takes up the spare height, so the parts keep their natural size at the top instead of being
    // stretched.
    column->addStretch(1);
    window.resize(900, 1100);
    window.show();
    // While the lookup runs, the upload line would be drawn with its spinner, and the picture
    // would depend on timing.
    ASSERT_TRUE(waitUntil([&] { return !state.storeLookups().of("kunde").loading(); }));
    spinFor(50);
    EXPECT_TRUE(saveSnapshot(window, "build_parts_" + suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
