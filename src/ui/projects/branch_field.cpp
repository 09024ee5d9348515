/*
 * Edits a project's branch name, typed freely or picked from a menu of the folder's local
 * branches. A new folder passes through setFolder() to loadBranches(), which asks the backend, and
 * the answer ends in showBranches(), which rebuilds the menu and emits branchesChanged().
 * requestedFolder_ ties these steps together: it is set before the request starts, so repeated
 * calls are filtered and late answers recognised. The text itself is independent of the list, so a
 * branch missing from the menu can still be entered.
 */
#include "ui/projects/branch_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "ui/common/literal_text.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/theme/icons.h"

// Control names: branchField, projectBranch, branchMenuButton, branchMenu,
// noBranchesNote.

namespace anvilo {

BranchField::BranchField(client::ClientState& state, const Theme& theme, const QString& branch,
                         std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("branchField"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new SectionHeader(
      theme, QStringLiteral("Git-Branch"),
      QStringLiteral("Vor jedem Build wird auf diesen Branch gewechselt. Leer lassen, wenn der "
                     "Ordner nur eine Variante enthält.")));

  // The initial branch goes in before textChanged is connected, so building the field does not
  // count as a change and onChanged stays quiet.
  field_ = new QLineEdit(branch);
  field_->setObjectName(QStringLiteral("projectBranch"));
  field_->setFont(Theme::monospaceFont());
  field_->setPlaceholderText(QStringLiteral("z.B. kunde-a — leer = beliebig"));
  field_->setToolTip(QStringLiteral("Branch"));
  connect(field_, &QLineEdit::textChanged, this, [onChanged] {
    if (onChanged) onChanged();
  });

  menuButton_ = new QToolButton;
  menuButton_->setObjectName(QStringLiteral("branchMenuButton"));
  menuButton_->setToolTip(QStringLiteral("Vorhandene Branches"));
  menuButton_->setIcon(icon("expand_more", theme.colors().onSurface, 20));
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(menuButton_);
  menu->setObjectName(QStringLiteral("branchMenu"));
  menu->setFont(Theme::monospaceFont());
  // Setting the text reports the change like typing does.
  connect(menu, &QMenu::triggered, field_,
          [this](QAction* action) { field_->setText(action->data().toString()); });
  menuButton_->setMenu(menu);
  // Stays disabled until showBranches() has at least one branch to offer; an empty menu would open
  // to nothing.
  menuButton_->setEnabled(false);

  auto* label = new QLabel(QStringLiteral("Branch"));
  column->addWidget(label);
  auto* row = new QHBoxLayout;
  row->addWidget(field_, 1);
  row->addWidget(menuButton_);
  column->addLayout(row);

  noBranches_ = new QLabel(
      QStringLiteral("Keine lokalen Branches gefunden – ist der Ordner ein Git-Repository?"));
  noBranches_->setObjectName(QStringLiteral("noBranchesNote"));
  noBranches_->setWordWrap(true);
  QFont small = noBranches_->font();
  small.setPixelSize(12);
  noBranches_->setFont(small);
  // Hidden until a list has arrived, so the note does not claim missing branches while the first
  // request is still running.
  noBranches_->hide();
  column->addWidget(noBranches_);
}

QString BranchField::text() const { return field_->text(); }

void BranchField::setFolder(const QString& folder) {
  // requestedFolder_ starts without a value, so even an empty folder passes the first time and
  // gives an empty list. After a failed request the same folder returns here without a new
  // request.
  if (requestedFolder_ == folder) return;
  requestedFolder_ = folder;
  loadBranches(folder);
}

void BranchField::loadBranches(const QString& folder) {
  if (folder.isEmpty()) {
    showBranches({});
    return;
  }
  ifStillShown(
      this, state_.git().localBranches(folder.toStdString()),
      [this, folder](std::vector<std::string> branches) {
        // The folder was changed meanwhile: its own answer is on the way.
        if (requestedFolder_ != folder) return;
        showBranches(std::move(branches));
      },
      [folder](const std::string& error) {
        // The list stays as it was; the next folder change asks again.
        qWarning().noquote() << QStringLiteral("Branches von %1 nicht gelesen: %2")
                                    .arg(folder, QString::fromStdString(error));
      });
}

void BranchField::showBranches(std::vector<std::string> branches) {
  branches_ = std::move(branches);
  QMenu* menu = menuButton_->menu();
  menu->clear();
  for (const std::string& branch : *branches_) {
    const QString name = QString::fromStdString(branch);
    // The action carries the raw name as data because its label is prepared for display; the
    // triggered handler reads the data, never the label.
    menu->addAction(literalLabel(name))->setData(name);
  }
  menuButton_->setEnabled(!branches_->empty());
  noBranches_->setVisible(branches_->empty());
  // Emitted last, so listeners already find the new list in branches() and the controls up to
  // date.
  emit branchesChanged();
}

}  // namespace anvilo
