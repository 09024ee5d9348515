#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "models/command_step.h"
#include "models/project.h"
#include "models/toolchain.h"
#include "ui/theme/theme.h"

class QGridLayout;
class QLabel;
class QWidget;

namespace anvilo {

namespace client {
class BuildStarter;
class ToolchainCompat;
}  // namespace client

// The public documentation sites the toolchain screens open pages of.
struct ToolchainDocSites {
  std::string gradle = "https://docs.gradle.org";
  std::string flutter = "https://docs.flutter.dev";
  std::string android = "https://developer.android.com";

  std::string gradleCompatibility() const {
    return gradle + "/current/userguide/compatibility.html";
  }
  std::string builtInKotlin() const {
    return flutter + "/release/breaking-changes/migrate-to-built-in-kotlin/for-app-developers";
  }
  std::string releaseNotes() const { return flutter + "/release/release-notes"; }
  std::string android16Changes() const {
    return android + "/about/versions/16/behavior-changes-16";
  }
};

// A file of a project as the screens name it: relative to the project folder
// when it lies inside, else the full path with the home folder as "~".
QString toolchainDisplayPath(const std::string& projectPath, const std::string& path,
                             const std::string& home);

// Day, month and year in local time, each of two digits but the year,
// joined by "." (07.03.2026).
QString toolchainDate(TimePoint time);

// The first `count` lines of the trimmed text.
QStringList firstLinesOf(const std::string& text, int count);

// The green of added lines and found tools, and the amber of warnings.
QColor addedColor();
QColor warningColor();

// A wrapping, selectable plain-text label named `name`.
QLabel* toolchainLabel(const QString& text, const QString& name);

// `label` in `color`, in the monospaced font when `mono`.
QLabel* tinted(QLabel* label, const QColor& color, bool mono = false);

// The two lines "−" before and "+" after of a line edit, trimmed and
// monospaced, in the error colour and in green.
QWidget* lineDiff(const Theme& theme, const std::string& before, const std::string& after);

// The requests of the toolchain screens with their inputs held by the task
// itself, so that they outlive the callback that started them.
QCoro::Task<std::vector<std::string>> applyEdits(const client::ToolchainCompat& compat,
                                                 std::vector<MigrationEdit> edits);
QCoro::Task<void> queueCommands(client::BuildStarter& starter, std::vector<CommandStep> commands,
                                std::string label, std::string presetName, Project project);

}  // namespace anvilo
