/*
 * Shows the client's tool report as a list of rows under a thin progress bar. The constructor
 * builds the fixed frame once and connects to the report entry; from then on each change runs
 * redraw(), which picks bar, failure banner or report view from the entry's loading, error and
 * value. The part on screen is held in shown_ and replaced as a whole. The flag rechecking_ links
 * recheck() to redraw(): while it is set, a load leaves the earlier report in place.
 */
#include "ui/settings/toolchain_section.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/strings.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/toolchain/toolchain_parts.h"
#include "ui/widgets/elided_label.h"

// Control names: toolchainSection, toolchainProgress, toolchainFailure,
// toolchainProblems, toolchainEntry (its "tool" property), toolchainEntryIcon
// (its "mark" property: "found", "missing", "optional"), toolchainEntryName,
// toolchainEntryText, toolchainRecheck.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;
// Every row has a layout of its own, so only a fixed name width makes the output texts line up as
// a column.
constexpr int kNameWidth = 110;

client::AsyncEntry<ToolchainReport>& reportOf(client::ClientState& state) {
  return state.toolchainReport();
}

}  // namespace

ToolchainSection::ToolchainSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("toolchainSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("toolchainProgress"));
  // An empty range puts the bar into Qt's busy mode, as no percentage is known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  column->addWidget(progress_);
  slot_ = new QVBoxLayout;
  slot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(slot_);

  client::AsyncEntry<ToolchainReport>& report = reportOf(state_);
  // With `this` as context the connection ends with the section, which matters because the entry
  // lives on in the client state.
  connect(&report, &client::FamilyEntry::changed, this, [this] { redraw(); });
  // The entry may already hold a report or be loading, and no signal would announce that.
  redraw();
}

QString ToolchainSection::entryText(const ToolchainEntry& entry) {
  if (!entry.found) {
    return entry.required ? QStringLiteral("nicht gefunden")
                          : QStringLiteral("nicht gefunden (optional)");
  }
  // Leading blank lines are skipped: "\n  git 2.4\nmore" gives "git 2.4". A found tool that
  // printed nothing gets an empty text.
  for (std::string_view line : splitViews(entry.output, '\n')) {
    const std::string_view trimmed = trim(line);
    if (!trimmed.empty()) return utf8Text(std::string(trimmed));
  }
  return {};
}

void ToolchainSection::recheck() {
  // Set before the load starts, so that a change signalled during the call already sees it.
  rechecking_ = true;
  client::startLogged(state_.toolchainReport().load(), "Werkzeuge prüfen");
}

void ToolchainSection::redraw() {
  const client::AsyncEntry<ToolchainReport>& entry = reportOf(state_);
  // The flag ends with the first redraw after loading, so a later reload for a changed shell hides
  // the old report again.
  if (!entry.loading()) rechecking_ = false;
  // A reload after "Erneut prüfen" keeps the earlier report in place.
  const bool keepShown = rechecking_ && entry.value().has_value();
  progress_->setVisible(entry.loading() && !keepShown);
  if (keepShown) return;

  QWidget* made = nullptr;
  if (entry.loading() && !entry.value()) {
    made = nullptr;
  } else if (entry.error() && !entry.loading()) {
    // The error is tested before the value, so a failed reload shows the banner even if the entry
    // still holds an earlier report.
    made = new MessageBanner(theme_,
                             QStringLiteral("Prüfung fehlgeschlagen: ") + utf8Text(*entry.error()),
                             IssueSeverity::error);
    made->setObjectName(QStringLiteral("toolchainFailure"));
  } else if (entry.value() && !entry.loading()) {
    made = reportView(*entry.value());
  }
  // Both branches that make a view need a finished entry, so nothing is made during a load.
  if (made == nullptr && entry.loading()) {
    // A reload for a changed shell keeps nothing stale on screen.
    if (shown_ != nullptr) shown_->hide();
    // The old view is only hidden here; shown_ still points to it, and the redraw after the load
    // replaces it.
    return;
  }
  if (shown_ != nullptr) {
    shown_->hide();
    // Deleted later, not here, since the view holds the recheck button, whose click may still be
    // running.
    shown_->deleteLater();
  }
  shown_ = made;
  if (made != nullptr) slot_->addWidget(made);
}

// Returns a view without a parent; redraw() hands it to the slot's layout, which gives it one.
QWidget* ToolchainSection::reportView(const ToolchainReport& report) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (report.hasProblems()) {
    auto* banner = new MessageBanner(
        theme_,
        QStringLiteral("Ein benötigtes Werkzeug ist in der gewählten Shell nicht auffindbar. Bei "
                       "einer per Finder gestarteten App hilft meist der Shell-Modus "
                       "„Login-Shell\" oder ein zusätzlicher PATH-Eintrag."),
        IssueSeverity::error);
    banner->setObjectName(QStringLiteral("toolchainProblems"));
    column->addWidget(banner);
  }
  const ColorScheme& colors = theme_.colors();
  for (const ToolchainEntry& tool : report.entries) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("toolchainEntry"));
    row->setProperty("tool", utf8Text(tool.name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("toolchainEntryIcon"));
    if (tool.found) {
      mark->setPixmap(iconPixmap("check_circle", QColor(0x43, 0xA0, 0x47), kIconSize));
      mark->setProperty("mark", QStringLiteral("found"));
    } else if (tool.required) {
      mark->setPixmap(iconPixmap("error", colors.error, kIconSize));
      mark->setProperty("mark", QStringLiteral("missing"));
    } else {
      // The same symbol as for a missing required tool, but in the muted colour, as this one does
      // not count as an error.
      mark->setPixmap(iconPixmap("error", colors.outline, kIconSize));
      mark->setProperty("mark", QStringLiteral("optional"));
    }
    mark->setFixedSize(kIconSize, kIconSize);
    line->addWidget(mark);
    auto* name = new QLabel(utf8Text(tool.name));
    name->setObjectName(QStringLiteral("toolchainEntryName"));
    name->setFont(Theme::monospaceFont());
    name->setFixedWidth(kNameWidth);
    line->addWidget(name);
    auto* text = new ElidedLabel(entryText(tool));
    text->setObjectName(QStringLiteral("toolchainEntryText"));
    QFont small = Theme::monospaceFont();
    small.setPixelSize(11);
    text->setFont(small);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.outline)));
    line->addWidget(text, 1);
    column->addWidget(row);
  }
  QPushButton* recheck = formButton(QStringLiteral("Erneut prüfen"), "toolchainRecheck", "text");
  recheck->setIcon(icon("refresh", colors.primary, 16));
  // The button is part of the view, so it disappears with it while a reload for a changed shell
  // runs.
  connect(recheck, &QPushButton::clicked, this, &ToolchainSection::recheck);
  column->addWidget(recheck, 0, Qt::AlignLeft);
  return view;
}

}  // namespace anvilo
