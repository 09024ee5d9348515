/*
 * Draws one project's card in a single pass from a ProjectCardInput snapshot. The constructor
 * stacks the head row, one StoreLine for each store that listedStores() returns, and the last
 * build if there is one. For each store it pairs the known last upload with the newest record of
 * the own history and leaves the wording to the line. The card itself listens to no signal, so new
 * data shows only when a new card is made; the commit counts it passes on are the store lines'
 * concern.
 */
#include "ui/overview/project_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "ui/common/formatting.h"
#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/overview/expiry_texts.h"
#include "ui/overview/store_line.h"

// Control names: projectCard_<project id>, projectCardName, projectCardBranch,
// projectCardCredentials (its dot and text: projectCardCredentialDot,
// projectCardCredentialText), projectCardNoUpload, projectCardLastBuild,
// projectCardLastBuildText; the store lines name their own.

namespace anvilo {

namespace {

using history_style::smallFont;
using history_style::text;

// A QRgb carries its alpha in the top byte; FF makes the dot opaque, and fromRgba() in
// statusColor() keeps that byte.
constexpr QRgb kSuccessGreen = 0xFF43A047;
constexpr int kCredentialDot = 9;
constexpr int kRunDot = 7;

// `name` goes through QLatin1String and so has to be Latin-1, while `shown` may hold any Unicode
// text.
QLabel* smallGrey(const Theme& theme, const QString& shown, const char* name) {
  auto* label = new QLabel(shown);
  label->setObjectName(QLatin1String(name));
  label->setFont(smallFont(label->font()));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.colors().onSurfaceVariant)));
  return label;
}

}  // namespace

ProjectCard::ProjectCard(const Theme& theme, const ProjectCardInput& input, CommitCounts& counts,
                         QWidget* parent)
    : QFrame(parent) {
  const Project& project = input.project;
  setObjectName(QStringLiteral("projectCard_") + text(project.id));
  setProperty(kRoleProperty, QStringLiteral("card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  column->addWidget(headRow(theme, input));

  const std::vector<StoreTarget> stores = listedStores(project, input.lastUploads);
  for (StoreTarget store : stores) {
    // A configured store may have no upload yet. `upload` then stays empty, and the line shows a
    // dash and "noch nie hochgeladen".
    const auto found = input.lastUploads.find(store);
    std::optional<LastUpload> upload;
    if (found != input.lastUploads.end()) upload = found->second;
    std::optional<UploadRecord> record;
    // Looked up apart from `upload`, so a line can have one without the other. Without a history
    // pointer the record stays empty and the line names no commit or tag.
    if (input.uploadHistory) record = latestUploadOf(*input.uploadHistory, project.id, store);
    column->addWidget(new StoreLine(theme, project, store, upload, record, counts));
  }
  if (stores.empty()) {
    column->addWidget(
        smallGrey(theme, QStringLiteral("Kein Upload eingerichtet."), "projectCardNoUpload"));
  }
  if (input.lastBuild) column->addWidget(lastBuildLine(theme, *input.lastBuild));
}

// The enum's order sets the order of the lines, and the single pass lists a store once even if
// both conditions hold. A store that is no longer configured but has an upload stays listed.
std::vector<StoreTarget> ProjectCard::listedStores(const Project& project,
                                                   const client::LastUploads& uploads) {
  std::vector<StoreTarget> listed;
  for (StoreTarget store : enumValues<StoreTarget>()) {
    if (isConfigured(store, project.uploadConfig) || uploads.contains(store)) {
      listed.push_back(store);
    }
  }
  return listed;
}

// The four texts go into one arg() call, which fills all placeholders in one pass. With chained
// calls a preset named "%2" would be taken for a placeholder and replaced by the version. The
// preset's id stands in when the run has no preset name.
QString ProjectCard::lastBuildText(const BuildRun& run) {
  const std::string preset = run.presetName.value_or(run.presetId);
  return QStringLiteral("Letzter Build: %1 %2 · %3 · %4")
      .arg(text(preset), text(run.versionLabel()), text(label(run.status)),
           formatDateTime(localTime(run.startedAt)));
}

// The switch has no default, so a compiler can warn when a new status is not handled. Cancelled
// leaves the switch and gets the outline colour.
QColor ProjectCard::statusColor(RunStatus status, const ColorScheme& colors) {
  switch (status) {
    case RunStatus::success:
      return QColor::fromRgba(kSuccessGreen);
    case RunStatus::failed:
      return colors.error;
    case RunStatus::running:
    case RunStatus::queued:
      return colors.primary;
    case RunStatus::cancelled:
      break;
  }
  return colors.outline;
}

QWidget* ProjectCard::headRow(const Theme& theme, const ProjectCardInput& input) {
  auto* head = new QWidget;
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* name = new QLabel(text(input.project.name));
  name->setObjectName(QStringLiteral("projectCardName"));
  QFont bold = name->font();
  bold.setWeight(QFont::DemiBold);
  name->setFont(bold);
  row->addWidget(name);
  if (input.project.gitBranch) {
    row->addWidget(smallGrey(theme, QStringLiteral("⑂ ") + text(*input.project.gitBranch),
                             "projectCardBranch"));
  }
  row->addStretch(1);

  // Null when the project has no entries. Known entries win over the loading flag, so a reload
  // keeps the present status visible; the waiting text appears only without entries, and with
  // neither the corner stays empty.
  const CredentialExpiry* worst = worstExpiry(input.expiries, input.now);
  if (worst) {
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("projectCardCredentials"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    const ExpiryLevel level = worst->level(input.now);
    auto* dot = new StatusDot(expiryColor(level, theme.colors()), kCredentialDot);
    dot->setObjectName(QStringLiteral("projectCardCredentialDot"));
    statusRow->addWidget(dot);
    // The caption speaks for the worst entry alone: its kind and level, or a general text without
    // a kind when that level is ok.
    const QString shown = level == ExpiryLevel::ok
                              ? QStringLiteral("Zugangsdaten gültig")
                              : text(label(worst->kind)) + QLatin1Char(' ') + text(label(level));
    auto* caption = new QLabel(shown);
    caption->setObjectName(QStringLiteral("projectCardCredentialText"));
    caption->setFont(smallFont(caption->font()));
    statusRow->addWidget(caption);
    QStringList lines;
    // The tooltip makes up for the short caption: it lists every entry of the project, one per
    // line, in the list's order.
    for (const CredentialExpiry& entry : input.expiries) {
      lines << text(label(entry.kind)) + QStringLiteral(": ") + expiryText(entry, input.now);
    }
    status->setToolTip(lines.join(QLatin1Char('\n')));
    row->addWidget(status);
  } else if (input.expiriesLoading) {
    row->addWidget(
        smallGrey(theme, QStringLiteral("prüfe Zugangsdaten …"), "projectCardCredentials"));
  }
  return head;
}

QWidget* ProjectCard::lastBuildLine(const Theme& theme, const BuildRun& run) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("projectCardLastBuild"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(6);
  row->addWidget(new StatusDot(statusColor(run.status, theme.colors()), kRunDot));
  // The stretch goes to the text, which keeps the dot at the left edge.
  row->addWidget(smallGrey(theme, lastBuildText(run), "projectCardLastBuildText"), 1);
  return line;
}

}  // namespace anvilo
