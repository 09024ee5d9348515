#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "ui/theme/theme.h"

class QCheckBox;
class QFrame;
class QPushButton;

namespace anvilo {

// The notice shown before the first use: what the application does, the
// user's responsibility, data transfer, credentials and liability, the full
// licence agreement, and, unless read-only, a tick that enables "Akzeptieren".
// It only reports the user's choice; the owner stores the acceptance, quits
// or closes. The read-only form (from the settings) has just "Schließen".
class DisclaimerScreen : public QWidget {
  Q_OBJECT

 public:
  // The version of the notice that accepting it records.
  static constexpr int kCurrentVersion = 3;
  // The licence agreement on the web; its button shows it without the scheme.
  static constexpr char kLicenseUrl[] = "https://anvilo.qv.com/eula";

  // `openUrl` opens an address in the default browser.
  DisclaimerScreen(const Theme& theme, bool readOnly, std::function<void(std::string)> openUrl,
                   QWidget* parent = nullptr);

  bool readOnly() const { return readOnly_; }
  bool ticked() const;

  QSize minimumSizeHint() const override;

 signals:
  // "Akzeptieren", only possible while ticked.
  void acceptRequested();
  // "Beenden".
  void quitRequested();
  // "Schließen" of the read-only form.
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildScrolledContent(const Theme& theme);
  QWidget* buildLinkRow(const Theme& theme);

  bool readOnly_;
  std::function<void(std::string)> openUrl_;
  QFrame* card_;
  QCheckBox* tick_ = nullptr;
  QPushButton* accept_ = nullptr;
};

}  // namespace anvilo
