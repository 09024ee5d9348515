/*
 * Lays out a single row once, in the constructor: a wrapping text that takes the spare width and a
 * filled button whose click is passed straight on as createRequested. The card creates no preset
 * itself and keeps no state.
 */
#include "ui/build/no_presets_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: noPresetsCard, noPresetsText, createPreset.

namespace anvilo {

NoPresetsCard::NoPresetsCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("noPresetsCard"));
  setProperty(kRoleProperty, QStringLiteral("card"));
  const Theme theme = themeOfApplication();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(16);

  auto* text = new QLabel(QStringLiteral("Für dieses Projekt ist noch kein Preset angelegt."));
  text->setObjectName(QStringLiteral("noPresetsText"));
  text->setWordWrap(true);
  row->addWidget(text, 1);

  // The symbol gets the theme's onPrimary colour as read at construction, to stand out on the
  // filled button; nothing in this class redraws it afterwards.
  auto* create =
      new QPushButton(icon("add", theme.colors().onPrimary, 18), QStringLiteral("Preset anlegen"));
  create->setObjectName(QStringLiteral("createPreset"));
  create->setProperty(kVariantProperty, QStringLiteral("filled"));
  create->setIconSize(QSize(18, 18));
  connect(create, &QPushButton::clicked, this, &NoPresetsCard::createRequested);
  row->addWidget(create, 0, Qt::AlignVCenter);
}

}  // namespace anvilo
