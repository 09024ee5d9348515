/*
 * Builds the controls for cleaning up after a build and keeps them in step with the settings
 * mirror. A click copies the current settings, changes one field and starts the update. The
 * widgets are then brought in line by refresh(), which runs once at the end of the constructor and
 * again on every change signal. Chips and entries of kCleanTargets are paired by index, so the
 * chips must be created in table order.
 */
#include "ui/cleanup/auto_clean_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/cleanup/clean_targets.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/common/visuals.h"
#include "ui/log/toggle_chip.h"
#include "ui/widgets/flow_layout.h"

// Control names: autoCleanSection, autoCleanSwitch, autoCleanChip:<key>,
// autoCleanNoTarget.

namespace anvilo {

AutoCleanSection::AutoCleanSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("autoCleanSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  enabled_ = new QCheckBox(QStringLiteral("Nach erfolgreichem Build automatisch aufräumen"));
  enabled_->setObjectName(QStringLiteral("autoCleanSwitch"));
  // clicked fires for the user's clicks but not for setChecked(), so refresh() can set the box
  // without starting another write. The whole settings object is copied first, so the other
  // settings go along unchanged.
  connect(enabled_, &QCheckBox::clicked, this, [this](bool on) {
    AppSettings settings = state_.settings().state();
    settings.autoCleanAfterBuild = on;
    client::startLogged(state_.settings().update(std::move(settings)), "Einstellungen speichern");
  });
  column->addWidget(enabled_);
  column->addWidget(smallText(
      theme_,
      QStringLiteral("Nur wenn alle Artefakte im Sammelordner liegen und für den Ordner "
                     "kein weiterer Build wartet. Der nächste Build dauert dafür länger.")));

  auto* chipsBox = new QWidget;
  auto* chips = new FlowLayout(chipsBox, 8, 8);
  chips->setContentsMargins(0, 4, 0, 0);
  for (const CleanTargetInfo& target : kCleanTargets) {
    // The click handler outlives this loop pass, so it captures its own copy of the key.
    const std::string key(target.key);
    auto* chip = new ToggleChip(theme_, targetLabel(target), false, {});
    chip->setObjectName(QStringLiteral("autoCleanChip:") + QString::fromStdString(key));
    chip->setFont(monoFont(13));
    chip->setToolTip(targetHint(target));
    // Only a click writes; the refresh below sets the chips from the mirror.
    connect(chip, &QAbstractButton::clicked, this, [this, key](bool on) {
      AppSettings settings = state_.settings().state();
      settings.autoCleanTargets = toggledTargets(settings.autoCleanTargets, key, on);
      client::startLogged(state_.settings().update(std::move(settings)), "Einstellungen speichern");
    });
    chips->addWidget(chip);
    chips_.push_back(chip);
  }
  column->addWidget(chipsBox);

  noTarget_ = new QLabel(QStringLiteral("Kein Ziel gewählt – es wird nichts aufgeräumt."));
  noTarget_->setObjectName(QStringLiteral("autoCleanNoTarget"));
  noTarget_->setWordWrap(true);
  noTarget_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
  column->addWidget(noTarget_);

  connect(&state_.settings(), &client::SettingsNotifier::changed, this, &AutoCleanSection::refresh);
  // Has to come last: it uses the switch, the chips and the warning label without null checks.
  refresh();
}

// Walks the table instead of editing the stored list, which fixes the order and drops duplicates
// and unknown keys. With a table of a, b, c, a stored list of c, x and a switched on, the result
// is a, c.
std::vector<std::string> AutoCleanSection::toggledTargets(const std::vector<std::string>& stored,
                                                          const std::string& key, bool on) {
  std::vector<std::string> result;
  for (const CleanTargetInfo& target : kCleanTargets) {
    const bool chosen = target.key == key
                            ? on
                            : std::find(stored.begin(), stored.end(), target.key) != stored.end();
    if (chosen) result.emplace_back(target.key);
  }
  return result;
}

void AutoCleanSection::refresh() {
  const AppSettings& settings = state_.settings().state();
  enabled_->setChecked(settings.autoCleanAfterBuild);
  bool any = false;
  for (size_t i = 0; i < chips_.size(); ++i) {
    // Index i means the same target in chips_ and in the table because the constructor pushed one
    // chip per entry.
    const std::string_view key = kCleanTargets[i].key;
    const bool chosen =
        std::find(settings.autoCleanTargets.begin(), settings.autoCleanTargets.end(), key) !=
        settings.autoCleanTargets.end();
    any = any || chosen;
    chips_[i]->setChecked(chosen);
    // Only the usability follows the switch. The check marks stay, so the stored choice is still
    // visible while automatic cleaning is off.
    chips_[i]->setEnabled(settings.autoCleanAfterBuild);
  }
  noTarget_->setVisible(settings.autoCleanAfterBuild && !any);
}

}  // namespace anvilo
