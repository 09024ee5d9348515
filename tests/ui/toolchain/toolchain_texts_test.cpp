// The texts the toolchain screens make from records: paths, dates, gap
// lines, the update questions, the package lines and the tool lines.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "ui/settings/toolchain_section.h"
#include "ui/toolchain/flutter_update_section.h"
#include "ui/toolchain/packages_section.h"
#include "ui/toolchain/toolchain_dialog.h"
#include "ui/toolchain/toolchain_parts.h"

namespace anvilo::test {
namespace {

TEST(ToolchainTexts, DisplayPathIsRelativeInsideTheProjectAndTildedOutside) {
  struct Case {
    std::string path;
    QString shown;
  } const cases[] = {
      {"/Users/ana/kunde/android/app/build.gradle", "android/app/build.gradle"},
      {"/Users/ana/kunde/./.fvmrc", ".fvmrc"},
      {"/Users/ana/.gradle/gradle.properties", "~/.gradle/gradle.properties"},
      // A sibling whose name begins like the project's is outside.
      {"/Users/ana/kunde-alt/.fvmrc", "~/kunde-alt/.fvmrc"},
      {"/opt/flutter/bin/flutter", "/opt/flutter/bin/flutter"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(toolchainDisplayPath("/Users/ana/kunde", each.path, "/Users/ana"), each.shown)
        << each.path;
  }
  const std::vector<MigrationEdit> edits = {
      {.filePath = "/Users/ana/kunde/android/settings.gradle", .lineNumber = 3},
      {.filePath = "/Users/ana/kunde/.fvmrc", .lineNumber = 1},
      {.filePath = "/Users/ana/kunde/android/settings.gradle", .lineNumber = 9}};
  EXPECT_EQ(ToolchainCompatDialog::editedFiles(edits, "/Users/ana/kunde", "/Users/ana"),
            QStringLiteral("android/settings.gradle, .fvmrc"));
}

TEST(ToolchainTexts, DatesHaveTwoDigitDaysAndMonths) {
  const TimePoint time = *parseIsoDateTime("2026-03-07T10:15:00");
  EXPECT_EQ(toolchainDate(time), QStringLiteral("07.03.2026"));
}

TEST(ToolchainTexts, GapLinesNameTheBlocker) {
  EXPECT_EQ(FlutterUpdateSection::gapLine(
                {.component = "Gradle", .current = "8.3", .target = "8.7", .required = true}),
            QStringLiteral("• Gradle 8.3 → 8.7"));
  EXPECT_EQ(FlutterUpdateSection::gapLine({.component = "Gradle",
                                           .current = "8.3",
                                           .target = "8.7",
                                           .required = true,
                                           .blocker = "Prüfsumme"}),
            QStringLiteral("• Gradle 8.3 → 8.7 – nicht automatisch: Prüfsumme"));
}

TEST(ToolchainTexts, UpdateDescriptionsAndQuestion) {
  FlutterUpdate hotfix;
  hotfix.kind = FlutterUpdateKind::hotfix;
  hotfix.release.version = "3.35.7";
  EXPECT_EQ(FlutterUpdateSection::description(hotfix),
            QStringLiteral("Neuester Hotfix der Release-Linie 3.35 – nur Fehlerbehebungen, keine "
                           "Breaking Changes."));
  FlutterUpdate release;
  release.kind = FlutterUpdateKind::release;
  release.release.version = "3.38.5";
  release.release.dartVersion = "3.10.4";
  release.release.releaseDate = *parseIsoDateTime("2026-01-09T12:00:00");
  EXPECT_EQ(FlutterUpdateSection::description(release),
            QStringLiteral("Neueste Version der Release-Linie 3.38. Ein Sprung über "
                           "Release-Linien kann Breaking Changes bringen – die Release Notes "
                           "lohnen einen Blick. veröffentlicht am 09.01.2026 · Dart 3.10.4."));

  const QString plain = FlutterUpdateSection::confirmation(hotfix, QStringLiteral(".fvmrc"));
  EXPECT_EQ(plain, QStringLiteral("Geändert wird .fvmrc – genau die gezeigten Zeilen. Hat sich "
                                  "eine Datei seit der Prüfung geändert, bleibt sie "
                                  "unangetastet. Danach reiht die App „fvm install\" und „pub "
                                  "get\" ein; der Fortschritt steht im Tab „Warteschlange\". "
                                  "Committet wird nichts."));
  hotfix.gaps = {{.component = "Gradle",
                  .current = "8.3",
                  .target = "8.7",
                  .required = true,
                  .blocker = "Prüfsumme"},
                 {.component = "Kotlin", .current = "1.9.0", .target = "2.1.0", .required = false}};
  EXPECT_EQ(FlutterUpdateSection::confirmation(hotfix, QStringLiteral(".fvmrc")),
            plain + QStringLiteral("\n\nNicht automatisch angehoben: Gradle (Prüfsumme) Ohne diese "
                                   "Anhebung bricht der Android-Build ab."));
}

TEST(ToolchainTexts, PackageTargetsSummaryAndLines) {
  struct Case {
    std::optional<std::string> current, resolvable, latest;
    std::string target;
  } const cases[] = {
      {"2.1.0", "2.1.0", "3.0.1", "3.0.1"},
      {"1.4.0", "2.0.0", "3.0.1", "2.0.0"},
      {"1.4.0", std::nullopt, "3.0.1", "3.0.1"},
  };
  for (const Case& each : cases) {
    PackageStatus status{.name = "http", .kind = "direct"};
    status.current = each.current;
    status.resolvable = each.resolvable;
    status.latest = each.latest;
    EXPECT_EQ(PackagesSection::targetVersion(status), each.target);
  }
  PackageStatus one{.name = "http", .kind = "direct"};
  one.current = "2.1.0";
  one.resolvable = "2.1.0";
  one.latest = "3.0.1";
  EXPECT_EQ(PackagesSection::majorLine(one),
            QStringLiteral("http  2.1.0 → 3.0.1  (auflösbar: 2.1.0)"));
  one.resolvable = "3.0.1";
  EXPECT_EQ(PackagesSection::majorLine(one), QStringLiteral("http  2.1.0 → 3.0.1"));

  PackageHealthReport report;
  EXPECT_EQ(PackagesSection::summary(report),
            QStringLiteral("0 direkte Abhängigkeiten · 0 eingestellt · 0 mit eigenem KGP · 0 mit "
                           "neuer Hauptversion"));
  PackageStatus gone{.name = "alt", .kind = "direct"};
  gone.discontinued = true;
  PackageStatus plugin{.name = "kamera", .kind = "transitive"};
  plugin.appliesKotlinGradlePlugin = true;
  report.packages = {one, gone, plugin};
  EXPECT_EQ(PackagesSection::summary(report),
            QStringLiteral("2 direkte Abhängigkeiten · 1 eingestellt · 1 mit eigenem KGP · 1 mit "
                           "neuer Hauptversion"));
  report.packages = {gone};
  EXPECT_EQ(PackagesSection::summary(report),
            QStringLiteral("1 direkte Abhängigkeit · 1 eingestellt · 0 mit eigenem KGP · 0 mit "
                           "neuer Hauptversion"));
}

TEST(ToolchainTexts, ToolLinesShowTheFirstNonBlankOutputLine) {
  EXPECT_EQ(
      ToolchainSection::entryText(
          {.name = "fvm", .found = true, .output = "\n  \n  3.2.1  \nweiter", .required = true}),
      QStringLiteral("3.2.1"));
  EXPECT_EQ(
      ToolchainSection::entryText({.name = "pod", .found = true, .output = "", .required = true}),
      QString());
  EXPECT_EQ(ToolchainSection::entryText({.name = "fvm", .found = false, .required = true}),
            QStringLiteral("nicht gefunden"));
  EXPECT_EQ(ToolchainSection::entryText({.name = "pod", .found = false, .required = false}),
            QStringLiteral("nicht gefunden (optional)"));
}

}  // namespace
}  // namespace anvilo::test
