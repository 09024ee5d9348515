/*
 * Shows one project's choice in two controls, a checkbox and a dropdown, and keeps no copy of it.
 * A user action goes out through onChoice_, and the owner is expected to answer with setChoice(),
 * which brings both controls to the same value. Dropdown entry 0 stands for no build and the
 * presets follow in project order, so an index above 0 means that something is chosen.
 */
#include "ui/queue/project_row.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/common/visuals.h"

// Control names: projectRow (property projectId), projectRowCheck,
// projectRowName, projectRowBranch, projectRowPreset, projectRowNote.

namespace anvilo {

namespace {

constexpr int kNoteWidth = 96;

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

ProjectRow::ProjectRow(const Theme& theme, const Project& project, const Choice& choice,
                       std::function<void(Choice)> onChoice, QWidget* parent)
    : QWidget(parent), projectId_(project.id), onChoice_(std::move(onChoice)) {
  setObjectName(QStringLiteral("projectRow"));
  setProperty("projectId", text(project.id));
  // Stays empty for a project without presets; setBusy() then keeps the checkbox disabled, as
  // ticking would have nothing to choose.
  if (!project.presets.empty()) firstPreset_ = project.presets.front().id;
  const QString grey =
      QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(theme.colors().outline));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(10);

  check_ = new QCheckBox;
  check_->setObjectName(QStringLiteral("projectRowCheck"));
  // clicked, unlike toggled, is not emitted by setChecked(), so showing a choice does not report
  // it back as a new one.
  connect(check_, &QCheckBox::clicked, this,
          [this](bool ticked) { onChoice_(ticked ? firstPreset_ : std::nullopt); });
  row->addWidget(check_);

  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  auto* name = new QLabel(text(project.name));
  name->setObjectName(QStringLiteral("projectRowName"));
  names->addWidget(name);
  if (project.gitBranch) {
    auto* branch = new QLabel(QStringLiteral("⑂ ") + text(*project.gitBranch));
    branch->setObjectName(QStringLiteral("projectRowBranch"));
    branch->setStyleSheet(grey);
    names->addWidget(branch);
  }
  row->addLayout(names, 2);

  presets_ = new QComboBox;
  presets_->setObjectName(QStringLiteral("projectRowPreset"));
  presets_->addItem(QStringLiteral("nicht bauen"), QString());
  for (const BuildPreset& preset : project.presets) {
    presets_->addItem(
        QStringLiteral("%1 · %2").arg(text(preset.name), text(label(preset.platform))),
        text(preset.id));
  }
  presets_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // activated fires on a user's pick, even of the entry already shown, and not on
  // setCurrentIndex().
  connect(presets_, &QComboBox::activated, this, [this](int index) {
    const QString id = presets_->itemData(index).toString();
    onChoice_(index <= 0 ? std::nullopt : Choice(id.toStdString()));
  });
  row->addWidget(presets_, 3);

  auto* note = new QLabel(uploadNote(project));
  note->setObjectName(QStringLiteral("projectRowNote"));
  // Rows have separate layouts; a fixed width keeps the notes and dropdowns aligned from row to
  // row.
  note->setFixedWidth(kNoteWidth);
  note->setStyleSheet(grey);
  row->addWidget(note);

  // Needs the dropdown filled, since the choice is looked up among its entries.
  setChoice(choice);
  setBusy(false);
}

// With presets a and b the entries are 0 for none, 1 for a and 2 for b: choice b selects 2 and
// ticks the box, while an unknown id makes findData return -1 and leaves index 0, unticked.
void ProjectRow::setChoice(const Choice& choice) {
  int index = 0;
  if (choice) {
    const int found = presets_->findData(text(*choice));
    if (found > 0) index = found;
  }
  // Both controls change together without signals, so nothing listening to them sees the moment
  // when they disagree.
  const QSignalBlocker blockCombo(presets_);
  const QSignalBlocker blockCheck(check_);
  presets_->setCurrentIndex(index);
  check_->setChecked(index > 0);
}

void ProjectRow::setBusy(bool busy) {
  check_->setEnabled(!busy && firstPreset_.has_value());
  presets_->setEnabled(!busy);
}

// The empty configuration is tested first, so the auto-upload flag counts only where an upload is
// set up.
QString ProjectRow::uploadNote(const Project& project) {
  if (project.uploadConfig.isEmpty()) return QStringLiteral("kein Upload");
  if (project.uploadConfig.autoUpload) return QStringLiteral("Auto-Upload");
  return QStringLiteral("Upload möglich");
}

}  // namespace anvilo
