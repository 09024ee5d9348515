/*
 * Adds a Qt licence button to the legal text page and fills the page with the bundled third-party
 * notices. The button leads to showQtLicense, which puts the text from qtLicenseText into a
 * message box. Page and box both open without blocking and delete themselves when closed.
 */
#include "ui/legal/third_party_licenses_screen.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/legal/legal_assets.h"
#include "ui/theme/theme.h"

// Control names: thirdPartyQtLicense, qtLicenseBox.

namespace anvilo {

ThirdPartyLicensesScreen::ThirdPartyLicensesScreen(QWidget* parent)
    : LegalTextScreen(QStringLiteral("Lizenzen Dritter"), kThirdPartyNoticesAsset, {}, parent) {
  auto* qt = new QPushButton(QStringLiteral("Qt-Lizenzen"));
  qt->setObjectName(QStringLiteral("thirdPartyQtLicense"));
  qt->setProperty(kVariantProperty, QStringLiteral("text"));
  qt->setAutoDefault(false);
  connect(qt, &QPushButton::clicked, this, [this] { showQtLicense(); });
  addTitleBarWidget(qt);
  addTitleBarSpacing(8);
}

// Hides the base class's openOver, which would create a plain page without the Qt button.
ThirdPartyLicensesScreen* ThirdPartyLicensesScreen::openOver(QWidget* context) {
  auto* screen = new ThirdPartyLicensesScreen(context ? context->window() : nullptr);
  screen->open();
  return screen;
}

// The first marker gets the Qt version compiled against, the second the one loaded at run time;
// the two can differ when Qt is linked dynamically.
QString ThirdPartyLicensesScreen::qtLicenseText() {
  return QStringLiteral(
             "Diese Anwendung verwendet Qt %1 (zur Laufzeit %2), einen C++-Werkzeugkasten für "
             "plattformübergreifende Anwendungen.\n\n"
             "Die enthaltenen Module Qt Core, Qt GUI, Qt Widgets, Qt Network und Qt WebSockets "
             "stehen unter der GNU Lesser General Public License, Version 3 (LGPLv3). "
             "Copyright (C) The Qt Company Ltd. und weitere Mitwirkende.\n\n"
             "Lizenztexte und Quellen: https://www.qt.io/licensing/")
      .arg(QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()));
}

QMessageBox* ThirdPartyLicensesScreen::showQtLicense() {
  // QMessageBox::aboutQt runs its own event loop outside macOS; this box
  // opens like every other dialog.
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Qt-Lizenzen"), qtLicenseText(),
                              QMessageBox::Close, this);
  box->setObjectName(QStringLiteral("qtLicenseBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // button() finds this button because the constructor call above asked for Close; otherwise it
  // would return null.
  box->button(QMessageBox::Close)->setText(QStringLiteral("Schließen"));
  box->open();
  return box;
}

}  // namespace anvilo
