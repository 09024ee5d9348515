// The toolchain parts of other screens against a real backend: the tool
// list of the settings with a required tool that goes missing, and the
// build tab's three banners from the backend's view of a project on disk.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <string>

#include "ui/build/build_tab.h"
#include "ui/common/snapshot.h"
#include "ui/settings/toolchain_section.h"
#include "ui/toolchain/build_tab_sources.h"
#include "ui/toolchain/toolchain_live.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

class ToolchainScreensLive : public ToolchainLive {
 protected:
  template <typename T>
  T* place(T* widget) {
    if (window->layout() == nullptr) new QVBoxLayout(window.get());
    window->layout()->addWidget(widget);
    widget->show();
    return widget;
  }

  // The row of a tool: its mark and its text.
  std::pair<QString, QString> tool(QWidget* section, const char* name) {
    for (QWidget* row : shownAll(section, "toolchainEntry")) {
      if (row->property("tool").toString() == QLatin1String(name)) {
        return {row->findChild<QLabel*>(QStringLiteral("toolchainEntryIcon"))
                    ->property("mark")
                    .toString(),
                row->findChild<ElidedLabel*>(QStringLiteral("toolchainEntryText"))->text()};
      }
    }
    return {};
  }

  // Whether some label below `root` reads `text`.
  static bool says(QWidget* root, const QString& text) {
    if (root == nullptr) return false;
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (label->isVisibleTo(root) && label->text() == text) return true;
    }
    return false;
  }
};

TEST_F(ToolchainScreensLive, TheToolListShowsVersionsAndAMissingRequiredTool) {
  auto* section = place(new ToolchainSection(*state));
  ASSERT_TRUE(waitUntil([&] { return !shownAll(section, "toolchainEntry").empty(); }, 30000));
  EXPECT_EQ(tool(section, "fvm"), std::make_pair(QStringLiteral("found"), QStringLiteral("3.2.1")));
  EXPECT_EQ(tool(section, "java").first, QStringLiteral("found"));
  EXPECT_EQ(tool(section, "java").second, QStringLiteral("openjdk version \"21.0.3\" 2024-04-16"));
  EXPECT_EQ(shown(section, "toolchainProblems"), nullptr);
  inEachScheme([&](const QString& suffix) {
    auto* fresh = place(new ToolchainSection(*state));
    ASSERT_TRUE(waitUntil([&] { return !shownAll(fresh, "toolchainEntry").empty(); }));
    saveSnapshot(*fresh, QStringLiteral("toolchain_section_%1").arg(suffix));
    delete fresh;
  });

  // Without fvm the check names it and the section warns.
  std::filesystem::remove(tools.binDir() / "fvm");
  shown<QPushButton>(section, "toolchainRecheck")->click();
  ASSERT_TRUE(await(section, "toolchainProblems"));
  EXPECT_EQ(tool(section, "fvm"),
            std::make_pair(QStringLiteral("missing"), QStringLiteral("nicht gefunden")));
  // An optional tool that is missing is grey and says so.
  for (QWidget* row : shownAll(section, "toolchainEntry")) {
    const QString name = row->property("tool").toString();
    const auto [mark, text] = tool(section, name.toLatin1().constData());
    if (mark == QStringLiteral("optional")) {
      EXPECT_EQ(text, QStringLiteral("nicht gefunden (optional)")) << name.toStdString();
    }
  }
}

TEST_F(ToolchainScreensLive, TheBuildTabShowsTheThreeBannersOfTheProject) {
  const Project project = storeProject("kunde", writeProject("kunde", true));
  BuildTabServices services;
  services.androidSdkStatus = androidSdkBannerInput;
  services.toolchainFindings = toolchainBannerFindings;
  services.flutterUpdatePlan = flutterBannerPlan;
  services.autoApplyFlutterHotfix = autoHotfixForBuildTab;
  window->resize(1100, 900);
  auto* tab = place(new BuildTab(*state, services));
  state->selection().setSelectedProjectId(project.id);
  ASSERT_TRUE(waitUntil([&] { return !tab->preparing(); }, 20000));

  ASSERT_TRUE(waitUntil(
      [&] {
        return says(shown(tab, "androidSdkBanner"),
                    QStringLiteral("Android: targetSdk 34. Der Play Store nimmt Updates nur noch "
                                   "mit 36 an."));
      },
      30000));
  // Gradle 8.3 is too old for AGP 8.7.0: one finding of the project's files.
  ASSERT_TRUE(waitUntil([&] { return shown(tab, "toolchainWarning") != nullptr; }, 30000));
  EXPECT_TRUE(shown(tab, "toolchainCheck"));
  ASSERT_TRUE(waitUntil(
      [&] {
        return says(shown(tab, "flutterUpdateBanner"),
                    QStringLiteral("Flutter-Hotfix 3.35.7 verfügbar – das Projekt steht auf "
                                   "3.35.2."));
      },
      30000));
  inEachScheme([&](const QString& suffix) {
    auto* fresh = place(new BuildTab(*state, services));
    ASSERT_TRUE(waitUntil([&] { return !fresh->preparing(); }, 20000));
    waitUntil([&] {
      return shown(fresh, "androidSdkWarning") && shown(fresh, "toolchainWarning") &&
             shown(fresh, "flutterUpdateStrip");
    });
    saveSnapshot(*fresh, QStringLiteral("build_tab_toolchain_banners_%1").arg(suffix));
    delete fresh;
  });
}

}  // namespace
}  // namespace anvilo::test
