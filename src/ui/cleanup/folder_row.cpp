/*
 * Turns one folder's measurement and the chosen target keys into a finished row. The constructor
 * reads its arguments once and keeps no members, so a changed choice, size or busy state needs a
 * new row. User actions leave through two callbacks, and the row itself changes nothing in the
 * selection or the queue. The freeable size decides both the figure shown and whether the button
 * for this folder can be pressed.
 */
#include "ui/cleanup/folder_row.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "core/text_paths.h"
#include "ui/cleanup/clean_targets.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"

// Control names: folderRow:<path>, folderCheck, folderNames, folderBusy,
// folderFreeable, folderCleanThis, folderPath, folderDetail.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;

}  // namespace

std::optional<int64_t> FolderMeasurement::freeable(const std::set<std::string>& keys) const {
  // A failed measurement yields none even if a space is present, so callers can tell "unknown"
  // from a known size of 0.
  if (!space || failed) return std::nullopt;
  return freedBytes(*space, keys);
}

QString FolderRow::detailText(const FolderMeasurement& measurement) {
  // Failure is tested first because a failed measurement has no space either and would otherwise
  // read as still being measured. The loading flag plays no part here.
  if (measurement.failed) return QStringLiteral("Größe nicht ermittelbar");
  if (!measurement.space) return QStringLiteral("wird gemessen …");
  QStringList parts;
  for (const CleanTarget& target : measurement.space->targets) {
    // Missing and empty targets are left out: with one target of 1.5 GB and one of 0 bytes, the
    // line names just the first.
    if (target.exists && target.sizeBytes > 0) {
      parts << QString::fromStdString(target.label) + QStringLiteral(" ") +
                   byteText(target.sizeBytes);
    }
  }
  return parts.isEmpty() ? QStringLiteral("nichts zu holen") : parts.join(QStringLiteral(" · "));
}

FolderRow::FolderRow(const Theme& theme, const ProjectFolder& folder,
                     const FolderMeasurement& measurement, const std::set<std::string>& keys,
                     bool chosen, bool busy, std::string_view home,
                     std::function<void(bool)> choose, std::function<void()> cleanThis,
                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("folderRow:") + QString::fromStdString(folder.path));
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(8, 6, 8, 6);
  line->setSpacing(8);

  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("folderCheck"));
  box->setChecked(chosen);
  // Listens to clicked, which setChecked does not emit, so setting the initial state never calls
  // back into the owner.
  connect(box, &QCheckBox::clicked, this, [choose = std::move(choose)](bool on) {
    if (choose) choose(on);
  });
  line->addWidget(box, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  auto* names = new ElidedLabel(folder.names());
  names->setObjectName(QStringLiteral("folderNames"));
  top->addWidget(names, 1);
  if (busy) {
    auto* hourglass = new QLabel;
    hourglass->setObjectName(QStringLiteral("folderBusy"));
    hourglass->setPixmap(iconPixmap("hourglass_top", theme.colors().onSurfaceVariant, 16));
    hourglass->setToolTip(QStringLiteral("Hier läuft gerade etwas – Aufräumen wird eingereiht."));
    top->addWidget(hourglass);
  }
  const std::optional<int64_t> freeable = measurement.freeable(keys);
  top->addWidget(
      plainLabel(freeable ? byteText(*freeable) : QStringLiteral("…"), "folderFreeable", false));
  auto* only = new QToolButton;
  only->setObjectName(QStringLiteral("folderCleanThis"));
  only->setAutoRaise(true);
  only->setIcon(icon("cleaning_services", theme.colors().primary, kIconSize));
  only->setIconSize(QSize(kIconSize, kIconSize));
  only->setToolTip(QStringLiteral("Nur diesen Ordner leeren"));
  // Off while the size is unknown and when it is 0; a shown "…" therefore goes with a disabled
  // button.
  only->setEnabled(freeable && *freeable != 0);
  connect(only, &QToolButton::clicked, this, [cleanThis = std::move(cleanThis)] {
    if (cleanThis) cleanThis();
  });
  top->addWidget(only);
  text->addLayout(top);

  // A long path keeps its end in view.
  auto* path = new ElidedLabel(QString::fromStdString(collapseTilde(folder.path, home)));
  path->setObjectName(QStringLiteral("folderPath"));
  path->setElideMode(Qt::ElideMiddle);
  path->setFont(monoFont(12));
  text->addWidget(path);
  text->addWidget(smallText(theme, detailText(measurement), QStringLiteral("folderDetail")));
  line->addLayout(text, 1);
}

}  // namespace anvilo
