/*
 * Supplies the stateless helpers that the toolchain screens share: text forms of paths, dates and
 * command output, styled labels, and two coroutines that start requests. The widget helpers build
 * on each other, lineDiff making its labels through toolchainLabel and colouring them through
 * tinted. New widgets come back without a parent, so the caller has to put them into a layout or
 * delete them.
 */
#include "ui/toolchain/toolchain_parts.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <filesystem>

#include "client/build_starter.h"
#include "client/toolchain_api.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"

namespace anvilo {

QString toolchainDisplayPath(const std::string& projectPath, const std::string& path,
                             const std::string& home) {
  namespace fs = std::filesystem;
  // Normalising works on the text alone and never reads the disk: "/w/app/../lib" becomes
  // "/w/lib", links are not resolved, and the file need not exist.
  const fs::path folder = fs::path(projectPath).lexically_normal();
  const fs::path file = fs::path(path).lexically_normal();
  if (!projectPath.empty()) {
    const fs::path relative = file.lexically_relative(folder);
    // A first part of ".." means the file lies outside: "/w/lib/a.gradle" seen from "/w/app" gives
    // "../lib/a.gradle" and falls through to the "~" form. So does the folder itself ("."), and an
    // empty result, as when only one of the two paths is absolute.
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
      return utf8Text(relative.generic_string());
    }
  }
  return utf8Text(collapseTilde(path, home));
}

QString toolchainDate(TimePoint time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString(
      QStringLiteral("dd.MM.yyyy"));
}

QStringList firstLinesOf(const std::string& text, int count) {
  // Empty text still yields one empty line, because split keeps empty parts.
  QStringList lines = utf8Text(trim(text)).split(QLatin1Char('\n'));
  if (lines.size() > count) lines = lines.mid(0, count);
  for (QString& line : lines) {
    // Splitting "a\r\nb" at the line feed leaves "a\r", so the carriage return is cut here.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  }
  return lines;
}

QColor addedColor() { return QColor(0x38, 0x8E, 0x3C); }

QColor warningColor() { return QColor(0xE0, 0x87, 0x00); }

QLabel* toolchainLabel(const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  // Without a fixed format QLabel guesses, and text holding tags could be rendered as markup
  // instead of shown literally.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* tinted(QLabel* label, const QColor& color, bool mono) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
  if (mono) label->setFont(Theme::monospaceFont());
  return label;
}

QWidget* lineDiff(const Theme& theme, const std::string& before, const std::string& after) {
  auto* box = new QWidget;
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
  auto add = [&](int row, const QString& sign, const std::string& text, const char* name,
                 const QColor& color) {
    // Top alignment keeps the sign beside the first line when a long text wraps.
    grid->addWidget(tinted(toolchainLabel(sign, QStringLiteral("diffSign")), color, true), row, 0,
                    Qt::AlignTop);
    grid->addWidget(tinted(toolchainLabel(utf8Text(trim(text)), QLatin1String(name)), color, true),
                    row, 1);
  };
  add(0, QStringLiteral("−"), before, "diffBefore", theme.colors().error);
  add(1, QStringLiteral("+"), after, "diffAfter", addedColor());
  return box;
}

QCoro::Task<std::vector<std::string>> applyEdits(const client::ToolchainCompat& compat,
                                                 std::vector<MigrationEdit> edits) {
  // The by-value edits live in this coroutine's frame until the awaited request ends, even if
  // apply only refers to them. compat is a plain reference and must outlive the task.
  QCoro::Task<std::vector<std::string>> request = compat.apply(edits);
  co_return co_await std::move(request);
}

QCoro::Task<void> queueCommands(client::BuildStarter& starter, std::vector<CommandStep> commands,
                                std::string label, std::string presetName, Project project) {
  // commands and project stay in this frame during the wait, while the two strings are moved on.
  // The resulting run is discarded, but a failure still reaches whoever awaits this task.
  QCoro::Task<BuildRun> request =
      starter.enqueueCommands(commands, std::move(label), std::move(presetName), project);
  co_await std::move(request);
}

}  // namespace anvilo
