// The packages section against a real backend whose fake flutter prints a
// "pub outdated" report: the check on demand, the summary, the lines of new
// major versions, a raise proposed and applied to the pubspec, and a package
// that is no direct dependency.
#include "ui/toolchain/packages_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "ui/common/snapshot.h"
#include "ui/toolchain/toolchain_live.h"

namespace anvilo::test {
namespace {

// http is a direct dependency with a new major version; kamera comes in
// indirectly and applies its own Kotlin Gradle plugin; alt is discontinued.
constexpr char kOutdated[] = R"(Resolving dependencies...
{"packages": [
  {"package": "http", "kind": "direct", "current": {"version": "0.13.6"},
   "resolvable": {"version": "0.13.6"}, "latest": {"version": "1.2.0"}},
  {"package": "alt", "kind": "direct", "current": {"version": "1.0.0"},
   "latest": {"version": "2.0.0"}, "isDiscontinued": true},
  {"package": "pfad", "kind": "transitive", "current": {"version": "1.8.0"},
   "latest": {"version": "2.0.0"}}
]})";

class PackagesLive : public ToolchainLive {
 protected:
  PackagesSection* place(const Project& project) {
    delete section;
    section = new PackagesSection(*state, project);
    if (window->layout() == nullptr) new QVBoxLayout(window.get());
    window->layout()->addWidget(section);
    section->show();
    return section;
  }

  QPointer<PackagesSection> section;
};

TEST_F(PackagesLive, ChecksOnDemandAndRaisesADirectDependency) {
  control.write("outdated.json", kOutdated);
  const auto folder = writeProject("kunde", false);
  projects.write("kunde/pubspec.yaml",
                 "name: kunde\nversion: 1.0.0+1\ndependencies:\n  http: ^0.13.0\n  alt: ^1.0.0\n");
  const Project project = storeProject("kunde", folder);
  place(project);
  // Nothing runs before the button.
  auto* check = shown<QPushButton>(section, "packagesCheck");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->text(), QStringLiteral("Pakete prüfen (flutter pub outdated)"));
  spinFor(200);
  EXPECT_TRUE(tools.calls("flutter").empty());
  check->click();

  auto* summary = await<QLabel>(section, "packagesSummary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text(), QStringLiteral("2 direkte Abhängigkeiten · 1 eingestellt · 0 mit "
                                            "eigenem KGP · 1 mit neuer Hauptversion"));
  // The discontinued package is no raise; the transitive one is not direct.
  const std::vector<QWidget*> lines = shownAll(section, "majorLine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->findChild<QLabel*>(QStringLiteral("majorText"))->text(),
            QStringLiteral("http  0.13.6 → 1.2.0  (auflösbar: 0.13.6)"));
  EXPECT_EQ(shown(section, "packagesNothing"), nullptr);
  // The section is drawn anew when the proposals come; a new view shows a turn
  // of the event loop after it was placed, so wait for its button.
  QPushButton* raise = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    QWidget* line = shown(section, "packagesProposalsLoading") == nullptr
                        ? shown(section, "majorLine")
                        : nullptr;
    raise = line != nullptr ? shown<QPushButton>(line, "majorRaise") : nullptr;
    return raise != nullptr;
  }));
  raise->click();
  QWidget* upgrade = await(section, "packagesUpgrade");
  ASSERT_TRUE(upgrade);
  QPushButton* apply = nullptr;
  for (QPushButton* button : upgrade->findChildren<QPushButton*>()) {
    if (button->isVisibleTo(upgrade) && button->text() == QStringLiteral("Anwenden"))
      apply = button;
  }
  ASSERT_TRUE(apply);
  apply->click();
  EXPECT_EQ(toastIn(window.get()),
            QStringLiteral("1 Datei(en) geändert. pub get ist eingereiht – danach „Neu prüfen\"."));
  EXPECT_NE(readFile(folder / "pubspec.yaml").find("http: ^1.2.0"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return shown(section, "packagesUpgrade") == nullptr; }));

  inEachScheme([&](const QString& suffix) {
    place(project);
    shown<QPushButton>(section, "packagesCheck")->click();
    ASSERT_TRUE(await(section, "packagesSummary"));
    waitUntil([&] { return shown(section, "packagesProposalsLoading") == nullptr; });
    saveSnapshot(*section, QStringLiteral("packages_section_%1").arg(suffix));
  });
}

TEST_F(PackagesLive, ATransitivePackageHasNoProposalAndAnEmptyReportHasNothingToDo) {
  const auto folder = writeProject("kunde", false);
  const Project project = storeProject("kunde", folder);
  place(project);
  shown<QPushButton>(section, "packagesCheck")->click();
  auto* nothing = await<QLabel>(section, "packagesNothing");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->text(), QStringLiteral("Nichts zu tun."));
  EXPECT_EQ(shown<QLabel>(section, "packagesSummary")->text(),
            QStringLiteral("0 direkte Abhängigkeiten · 0 eingestellt · 0 mit eigenem KGP · 0 mit "
                           "neuer Hauptversion"));
  section->propose(PackageStatus{.name = "pfad",
                                 .kind = "transitive",
                                 .current = "1.8.0",
                                 .upgradable = std::nullopt,
                                 .resolvable = std::nullopt,
                                 .latest = "2.0.0"});
  EXPECT_EQ(toastIn(window.get()), QStringLiteral("pfad steht nicht direkt im pubspec.yaml."));

  // "Neu prüfen" runs the check again.
  const size_t calls = tools.calls("flutter").size();
  shown<QPushButton>(section, "packagesRecheck")->click();
  ASSERT_TRUE(await(section, "packagesNothing"));
  EXPECT_GT(tools.calls("flutter").size(), calls);
}

}  // namespace
}  // namespace anvilo::test
