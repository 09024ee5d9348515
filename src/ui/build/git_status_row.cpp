/*
 * Shows the git state of a project folder as a column that is emptied and filled again on each
 * `setState`. Without a context there is only a waiting text. Otherwise `stateLine` makes the row
 * with symbol, label, chip and warning, and a banner follows when the build has to switch
 * branches. The theme is taken once, at construction, and colours all later fillings.
 */
#include "ui/build/git_status_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/message_banner.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/small_chip.h"

// Control names: gitStatusRow, gitStatusPending, gitStatusLine, gitStatusIcon
// (property "iconName"), gitStatusLabel, gitStatusPinnedBranch,
// gitStatusDirty, gitStatusBanner.

namespace anvilo {

namespace {

constexpr int kIconSize = 16;
// The amber of a dirty working tree: a warning that is no error, the same in
// light and dark, darker for text than for the symbol so it stays readable.
constexpr QRgb kDirtyIconColor = 0xFFB47800;
constexpr QRgb kDirtyTextColor = 0xFF8A5E00;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Trims the name, so that "  main " becomes "main" and a blank one counts as not pinned. Chip and
// comparison both use this result.
std::optional<QString> pinnedOf(const std::optional<std::string>& branch) {
  if (!branch) return std::nullopt;
  const QString trimmed = text(*branch).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

GitStatusRow::GitStatusRow(QWidget* parent) : QWidget(parent), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("gitStatusRow"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  // Starts with the waiting text, so the row is not blank before the first real state.
  setState(std::nullopt, std::nullopt);
}

void GitStatusRow::setState(const std::optional<GitContext>& context,
                            const std::optional<std::string>& pinnedBranch) {
  // `takeAt` only hands over the layout item; the widget in it stays a child of this row, so both
  // must be deleted or old lines would remain visible.
  while (QLayoutItem* item = column_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!context) {
    auto* pending = new QLabel(QStringLiteral("Git-Status wird ermittelt …"));
    pending->setObjectName(QStringLiteral("gitStatusPending"));
    pending->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme_.colors().outline)));
    column_->addWidget(pending);
    return;
  }
  const std::optional<QString> pinned = pinnedOf(pinnedBranch);
  column_->addWidget(stateLine(*context, pinned));
  // A context without a branch also counts as a switch. With "release" pinned and "main" checked
  // out the banner appears; a dirty tree changes its wording from an announcement to a warning
  // that the switch fails.
  if (pinned && (!context->branch || text(*context->branch) != *pinned)) {
    const QString message =
        context->dirty ? QStringLiteral(
                             "Der Build wechselt auf „%1\" – das schlägt bei ungespeicherten "
                             "Änderungen fehl. Erst committen oder verwerfen.")
                             .arg(*pinned)
                       : QStringLiteral("Der Build wechselt vorher auf „%1\".").arg(*pinned);
    auto* banner = new MessageBanner(theme_, message, IssueSeverity::warning);
    banner->setObjectName(QStringLiteral("gitStatusBanner"));
    column_->addWidget(banner);
  }
}

// The line is made without a parent; adding it to the column in `setState` gives it one.
QWidget* GitStatusRow::stateLine(const GitContext& context, const std::optional<QString>& pinned) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("gitStatusLine"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* symbol = new QLabel;
  symbol->setObjectName(QStringLiteral("gitStatusIcon"));
  const QString iconName = context.dirty ? QStringLiteral("warning") : QStringLiteral("commit");
  symbol->setProperty("iconName", iconName);
  symbol->setPixmap(iconPixmap(
      iconName.toStdString(),
      context.dirty ? QColor::fromRgb(kDirtyIconColor) : theme_.colors().onSurfaceVariant,
      kIconSize));
  row->addWidget(symbol);

  auto* label = new QLabel(text(context.label()));
  label->setObjectName(QStringLiteral("gitStatusLabel"));
  label->setFont(Theme::monospaceFont());
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(label);

  // The chip shows the pin even when that branch is already checked out; only the banner depends
  // on a difference.
  if (pinned) {
    QWidget* chip = smallChip(theme_, "push_pin", *pinned);
    chip->setObjectName(QStringLiteral("gitStatusPinnedBranch"));
    row->addWidget(chip);
  }
  if (context.dirty) {
    auto* dirty = new QLabel(
        QStringLiteral("Working Tree nicht sauber – dieser Build ist nicht reproduzierbar."));
    dirty->setObjectName(QStringLiteral("gitStatusDirty"));
    dirty->setWordWrap(true);
    dirty->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(QColor::fromRgb(kDirtyTextColor))));
    // The warning takes the remaining width so that it can wrap; without it a stretch keeps the
    // other parts on the left.
    row->addWidget(dirty, 1);
  } else {
    row->addStretch(1);
  }
  return line;
}

}  // namespace anvilo
