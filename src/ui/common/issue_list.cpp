/*
 * Shows findings as lines of icon and text, and condenses the errors among them into a tooltip
 * text. IssueList builds its lines once, in the constructor, so changed findings need a new
 * widget. blockingErrorsText works on the same issues without any widget and leaves warnings out.
 */
#include "ui/common/issue_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/visuals.h"

// Control names: issueLine (one per shown issue, with issueIcon and
// issueText inside), issueMore.

namespace anvilo {

namespace {

// The warning colours are the same in every theme, whereas errors take the error colour of the
// theme.
const QColor kWarningIcon(0xB4, 0x78, 0x00);
const QColor kWarningText(0x8A, 0x5E, 0x00);
// The small body style.
constexpr int kBodySmallPixels = 12;

QWidget* issueLine(const Theme& theme, const ConfigIssue& issue) {
  const bool error = issue.isError();
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("issueLine"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 3);
  row->setSpacing(0);

  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("issueIcon"));
  icon->setPixmap(error ? glyphPixmap(Glyph::errorOutline, theme.colors().error, 15)
                        : glyphPixmap(Glyph::warningOutline, kWarningIcon, 15));
  icon->setFixedSize(15, 15);
  // Top alignment keeps the icon beside the first line when a long message wraps.
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addSpacing(6);

  auto* text = new QLabel(QString::fromStdString(issue.path + ": " + issue.message));
  text->setObjectName(QStringLiteral("issueText"));
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                          .arg(cssColor(error ? theme.colors().error : kWarningText))
                          .arg(kBodySmallPixels));
  // The stretch gives the text all the width the icon leaves, which decides where it wraps.
  row->addWidget(text, 1);
  return line;
}

}  // namespace

IssueList::IssueList(const Theme& theme, const std::vector<ConfigIssue>& issues, int max,
                     QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (issues.empty()) {
    // An explicit hide holds when the parent is shown later, so an empty list takes no room in the
    // layout around it.
    hide();
    return;
  }
  // A negative `max` becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // number. With 15 issues and a `max` of 12, twelve lines and "… und 3 weitere" appear; with 0,
  // just the line for the rest.
  const auto shown = static_cast<std::size_t>(std::max(0, max));
  for (std::size_t i = 0; i < issues.size() && i < shown; ++i)
    column->addWidget(issueLine(theme, issues[i]));
  if (issues.size() > shown) {
    auto* more = new QLabel(QStringLiteral("… und %1 weitere").arg(issues.size() - shown));
    more->setObjectName(QStringLiteral("issueMore"));
    more->setStyleSheet(QStringLiteral("font-size: %1px;").arg(kBodySmallPixels));
    column->addWidget(more);
  }
}

QString blockingErrorsText(const std::vector<ConfigIssue>& issues) {
  constexpr int kShown = 3;
  QStringList lines;
  for (const ConfigIssue& issue : issues) {
    // Warnings are passed over before the limit is tested, so they use up none of the three
    // places.
    if (!issue.isError()) continue;
    if (lines.size() == kShown) break;
    lines << QString::fromStdString(issue.message);
  }
  if (lines.isEmpty()) return {};
  // The heading is added after the loop, so it neither counts toward the limit nor hides that
  // there were no errors.
  lines.prepend(QStringLiteral("Vor dem Speichern zu beheben:"));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace anvilo
