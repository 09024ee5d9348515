/*
 * Offers one button that stops the Gradle daemons and shows the result below it. A click picks the
 * project folder, marks the section busy and starts the request; both callbacks end in the same
 * closing step, which frees the button, hides the bar and passes a text on. The output block is
 * made for the first result and reused for later ones.
 */
#include "ui/settings/maintenance_section.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: maintenanceSection, maintenanceStopDaemons,
// maintenanceProgress, maintenanceOutput.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;
constexpr int kOutputLines = 8;

}  // namespace

MaintenanceSection::MaintenanceSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("maintenanceSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  stop_ = new QPushButton(icon("memory", theme_.colors().primary, kIconSize),
                          QStringLiteral("Gradle-Daemons stoppen"));
  stop_->setObjectName(QStringLiteral("maintenanceStopDaemons"));
  stop_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  stop_->setIconSize(QSize(kIconSize, kIconSize));
  connect(stop_, &QPushButton::clicked, this, &MaintenanceSection::run);
  auto* row = new QHBoxLayout;
  row->addWidget(stop_);
  row->addStretch(1);
  column->addLayout(row);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("maintenanceProgress"));
  // Equal bounds make the bar run without a percentage, as the stop reports no progress.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progress_->hide();
  column->addWidget(progress_);

  // Keeps the place under the bar for the output block, which does not exist until the first stop
  // has ended.
  outputSlot_ = new QVBoxLayout;
  outputSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(outputSlot_);
}

// Looks the project up on each call, so a stop uses the selection at the time of the click;
// changing it during the run has no effect on that stop. The path is returned as a copy.
std::optional<std::string> MaintenanceSection::projectPath() const {
  if (const auto& selected = state_.selection().selectedProject()) return selected->path;
  const auto& projects = state_.config().state().config.projects;
  if (!projects.empty()) return projects.front().path;
  return std::nullopt;
}

void MaintenanceSection::run() {
  if (busy_) return;
  busy_ = true;
  stop_->setEnabled(false);
  progress_->show();
  // Shared by success and failure, so neither can leave the button disabled. Only a success can
  // bring an empty text, shown as "Fertig.", because the failure text has a fixed prefix.
  auto finish = [this](QString text) {
    busy_ = false;
    stop_->setEnabled(true);
    progress_->hide();
    showOutput(text.isEmpty() ? QStringLiteral("Fertig.") : std::move(text));
  };
  ifStillShown(
      this, state_.toolchainService().stopGradleDaemons(projectPath()),
      [finish](std::string output) { finish(QString::fromStdString(output)); },
      [finish](const std::string& error) {
        finish(QStringLiteral("Stoppen fehlgeschlagen: ") + QString::fromStdString(error));
      });
}

void MaintenanceSection::showOutput(QString text) {
  // Kept beside the block so that output() can tell "no stop yet" (no value) from a finished one.
  output_ = text;
  if (block_ == nullptr) {
    block_ = new CopyableCodeBlock(theme_, text, QString(), kOutputLines);
    block_->setObjectName(QStringLiteral("maintenanceOutput"));
    outputSlot_->addWidget(block_);
    // A layout shows a new child only on the next turn of the event loop;
    // the output belongs on screen with the end of the stop.
    block_->show();
  } else {
    block_->setText(text);
  }
}

}  // namespace anvilo
