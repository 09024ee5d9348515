// The Flutter update section against a real backend and the release list
// of a fake server: the hotfix card, the switch and the release card of a
// project on 3.35.2, an update applied to ".fvmrc" with its commands queued,
// and the automatic hotfix the build tab asks for.
#include "ui/toolchain/flutter_update_section.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "ui/common/snapshot.h"
#include "ui/toolchain/toolchain_live.h"

namespace anvilo::test {
namespace {

class FlutterUpdateLive : public ToolchainLive {
 protected:
  FlutterUpdateSection* place(const Project& project) {
    delete section;
    section = new FlutterUpdateSection(*state, project);
    auto* column = window->layout() ? static_cast<QVBoxLayout*>(window->layout())
                                    : new QVBoxLayout(window.get());
    column->addWidget(section);
    section->show();
    return section;
  }

  std::vector<QWidget*> cards() { return shownAll(section, "updateCard"); }

  QPointer<FlutterUpdateSection> section;
};

TEST_F(FlutterUpdateLive, ShowsTheHotfixTheSwitchAndTheNewerLineInThatOrder) {
  const Project project = storeProject("kunde", writeProject("kunde", true));
  place(project);
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 2; }, 30000));
  const std::vector<QWidget*> shownCards = cards();
  EXPECT_EQ(shownCards[0]->property("kind").toString(), QStringLiteral("hotfix"));
  EXPECT_EQ(shownCards[1]->property("kind").toString(), QStringLiteral("release"));
  auto title = [](QWidget* card) {
    return card->findChild<QLabel*>(QStringLiteral("updateTitle"))->text();
  };
  EXPECT_EQ(title(shownCards[0]), QStringLiteral("Hotfix: Flutter 3.35.7"));
  EXPECT_EQ(title(shownCards[1]), QStringLiteral("Flutter 3.38.5 (Release 3.38)"));
  auto* toggle = shown<QCheckBox>(section, "autoHotfixSwitch");
  ASSERT_TRUE(toggle);
  // The switch stands between the two cards.
  EXPECT_GT(toggle->mapTo(section, QPoint()).y(), shownCards[0]->mapTo(section, QPoint()).y());
  EXPECT_LT(toggle->mapTo(section, QPoint()).y(), shownCards[1]->mapTo(section, QPoint()).y());
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(shownCards[0]->findChild<QPushButton*>(QStringLiteral("updateReleaseNotes")), nullptr);
  EXPECT_TRUE(shownCards[1]->findChild<QPushButton*>(QStringLiteral("updateReleaseNotes")));
  EXPECT_EQ(shownCards[0]->findChild<QPushButton*>(QStringLiteral("updateApply"))->text(),
            QStringLiteral("Auf 3.35.7 aktualisieren"));
  EXPECT_EQ(shownCards[1]->findChild<QPushButton*>(QStringLiteral("updateApply"))->text(),
            QStringLiteral("Auf 3.38.5 umstellen"));
  // The project's setting names the pinned version: the card says it moves.
  EXPECT_EQ(
      shownCards[0]->findChild<QLabel*>(QStringLiteral("updateSettingLine"))->text(),
      QStringLiteral("Dazu die Flutter-Version in den Projekt-Einstellungen: 3.35.2 → 3.35.7"));
  inEachScheme([&](const QString& suffix) {
    place(project);
    ASSERT_TRUE(waitUntil([&] { return cards().size() == 2; }));
    saveSnapshot(*section, QStringLiteral("flutter_update_section_%1").arg(suffix));
  });

  // The switch saves the project at once.
  place(project);
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 2; }));
  shown<QCheckBox>(section, "autoHotfixSwitch")->click();
  ASSERT_TRUE(waitUntil([&] { return storedProject("kunde").autoFlutterHotfix; }));
}

TEST_F(FlutterUpdateLive, AppliesAnUpdateToTheFilesAndQueuesFvmInstall) {
  const auto folder = writeProject("web", false);
  const Project project = storeProject("web", folder);
  place(project);
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 2; }, 30000));
  cards()[0]->findChild<QPushButton*>(QStringLiteral("updateApply"))->click();
  const auto [title, message] = acceptConfirmation();
  EXPECT_EQ(title, QStringLiteral("Auf Flutter 3.35.7 umstellen?"));
  EXPECT_TRUE(
      message.startsWith(QStringLiteral("Geändert wird .fvmrc – genau die gezeigten Zeilen.")))
      << message.toStdString();
  EXPECT_EQ(toastIn(window.get()),
            QStringLiteral("Flutter 3.35.7 eingetragen, fvm install ist eingereiht."));
  EXPECT_EQ(readFile(folder / ".fvmrc"), "{\n  \"flutter\": \"3.35.7\"\n}\n");
  // The setting followed the pin; the commands run as one job.
  ASSERT_TRUE(waitUntil(
      [&] { return storedProject("web").flutterVersion == std::optional<std::string>("3.35.7"); }));
  ASSERT_TRUE(waitUntil([&] { return !runs().empty(); }));
  EXPECT_EQ(runs().front()["presetName"], "Flutter-Update");
  EXPECT_EQ(runs().front()["projectId"], "web");
  // The plan read anew: 3.35.7 has no hotfix left.
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 1; }, 30000));
  EXPECT_EQ(cards()[0]->property("kind").toString(), QStringLiteral("release"));
}

TEST_F(FlutterUpdateLive, TheAutomaticHotfixTouchesOnlyProjectsThatAskAndNeedNoAndroidRaise) {
  struct Case {
    const char* id;
    bool android;
    bool asks;
    bool applied;
  } const cases[] = {
      {"ohne", false, false, false},
      // Its Gradle must be raised with the hotfix: never without asking.
      {"android", true, true, false},
      {"web", false, true, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.id);
    const auto folder = writeProject(each.id, each.android);
    const Project project = storeProject(each.id, folder, each.asks);
    const std::optional<FlutterUpdate> applied =
        settledValue(autoApplyFlutterHotfix(*state, project), 30000);
    EXPECT_EQ(applied.has_value(), each.applied);
    EXPECT_EQ(readFile(folder / ".fvmrc").find("3.35.7") != std::string::npos, each.applied);
    if (applied) {
      EXPECT_EQ(applied->release.version, "3.35.7");
      EXPECT_EQ(applied->from, "3.35.2");
    }
  }
  ASSERT_TRUE(waitUntil([&] { return runs().size() == 1; }));
  EXPECT_EQ(runs().front()["projectId"], "web");
}

}  // namespace
}  // namespace anvilo::test
