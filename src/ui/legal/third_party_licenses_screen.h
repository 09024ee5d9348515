#pragma once

#include "ui/legal/legal_text_screen.h"

class QMessageBox;

namespace anvilo {

// "Lizenzen Dritter": the notices of the libraries and fonts inside the
// application, with a title-bar button "Qt-Lizenzen" that tells which Qt the
// application runs on and under which licence.
class ThirdPartyLicensesScreen : public LegalTextScreen {
  Q_OBJECT

 public:
  explicit ThirdPartyLicensesScreen(QWidget* parent = nullptr);

  // Opens the page over `context`'s window; it deletes itself when closed.
  static ThirdPartyLicensesScreen* openOver(QWidget* context);

  // The text of the Qt licence notice, for the running Qt version.
  static QString qtLicenseText();

  // Shows Qt's licence notice over this page (window-modal, never a nested
  // event loop); returns the open message box.
  QMessageBox* showQtLicense();
};

}  // namespace anvilo
