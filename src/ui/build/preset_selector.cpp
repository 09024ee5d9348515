/*
 * Shows a project's presets as a wrapping flow of cards that is rebuilt from scratch on each
 * setPresets call. For each preset, card() builds a frame with its colours, symbol and texts fixed
 * for the current or the normal look. A click only emits presetSelected with the preset's id; it
 * moves no highlight. That changes when the owner answers with another setPresets call.
 */
#include "ui/build/preset_selector.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/click_area.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"

// Control names: presetSelector, presetCard:<preset id> (one per preset, with
// the property "presetId"), presetCardIcon, presetCardName, presetCardDetail.

namespace anvilo {

namespace {

constexpr int kCardWidth = 280;
constexpr int kSpacing = 8;
constexpr int kIconSize = 20;
constexpr char kPresetIdProperty[] = "presetId";

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// What the preset builds: "App Bundle (.aab) · Release · prod", or the custom
// mode's label.
QString detailOf(const BuildPreset& preset) {
  // A custom preset shows the mode's label alone; its output type, build mode and flavor are not
  // looked at.
  if (preset.commandMode == CommandMode::custom) return text(label(CommandMode::custom));
  QString detail =
      text(label(preset.outputType)) + QStringLiteral(" · ") + text(label(preset.buildMode));
  if (preset.flavor) detail += QStringLiteral(" · ") + text(*preset.flavor);
  return detail;
}

}  // namespace

PresetSelector::PresetSelector(QWidget* parent) : QWidget(parent), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("presetSelector"));
  cards_ = new FlowLayout(this, kSpacing, kSpacing);
  cards_->setContentsMargins(0, 0, 0, 0);
}

void PresetSelector::setPresets(const Project& project,
                                const std::optional<std::string>& currentPresetId) {
  // A click's handler may call this while the clicked card is still in its
  // event; the old cards therefore go later.
  while (QLayoutItem* item = cards_->takeAt(0)) {
    // takeAt removes only the layout's item. The widget stays a child of the selector, so it has
    // to be hidden and deleted separately.
    if (QWidget* old = item->widget()) {
      // Hidden at once because deleteLater waits for the event loop; until then the old card would
      // still be visible among the new ones.
      old->hide();
      old->removeEventFilter(this);
      old->deleteLater();
    }
    // takeAt hands the item over to the caller. Deleting it does not delete the card it pointed
    // to.
    delete item;
  }
  for (const BuildPreset& preset : project.presets) {
    // An empty currentPresetId equals no string, so without a current preset no card is
    // highlighted.
    cards_->addWidget(card(preset, currentPresetId == preset.id));
  }
}

QWidget* PresetSelector::card(const BuildPreset& preset, bool current) {
  const ColorScheme& colors = theme_.colors();
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("presetCard:") + text(preset.id));
  frame->setProperty(kPresetIdProperty, text(preset.id));
  frame->setProperty(kRoleProperty, QStringLiteral("card"));
  frame->setFixedWidth(kCardWidth);
  frame->setCursor(Qt::PointingHandCursor);
  // The handler keeps its own copy of the id, since `preset` is only borrowed from the caller's
  // project and the card outlives this call.
  makeClickable(frame, [this, id = text(preset.id)] { emit presetSelected(id); });
  const QColor foreground = current ? colors.onPrimaryContainer : colors.onSurface;
  const QColor muted = current ? colors.onPrimaryContainer : colors.onSurfaceVariant;
  if (current) {
    // The role in the selector matters: QLabel is itself a QFrame, so a plain QFrame rule would
    // also give the labels inside the card this background and border.
    frame->setStyleSheet(
        QStringLiteral("QFrame[role=\"card\"] { background: %1; border-color: %2; }")
            .arg(cssColor(colors.primaryContainer), cssColor(colors.primary)));
  }

  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* symbol = new QLabel;
  symbol->setObjectName(QStringLiteral("presetCardIcon"));
  symbol->setProperty("iconName", preset.commandMode == CommandMode::custom
                                      ? QStringLiteral("code")
                                      : QStringLiteral("terminal"));
  // The name is read back from the property, so the drawn symbol and the property cannot differ.
  symbol->setPixmap(iconPixmap(symbol->property("iconName").toString().toStdString(),
                               current ? colors.onPrimaryContainer : colors.primary, kIconSize));
  row->addWidget(symbol, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* name = new ElidedLabel(text(preset.name));
  name->setObjectName(QStringLiteral("presetCardName"));
  QFont nameFont = name->font();
  nameFont.setWeight(current ? QFont::DemiBold : QFont::Normal);
  name->setFont(nameFont);
  name->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(foreground)));
  column->addWidget(name);
  auto* detail = new ElidedLabel(detailOf(preset));
  detail->setObjectName(QStringLiteral("presetCardDetail"));
  detail->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(muted)));
  column->addWidget(detail);
  row->addLayout(column, 1);
  return frame;
}

}  // namespace anvilo
