#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "models/remote_access.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class RemoteAccessNotifier;
}

// The block under "Fernzugriff" in the settings tab: whether the backend's
// remote server runs and where browsers reach it (with the fingerprint of its
// certificate), a warning while it is on but cannot serve, the switch, port
// and TLS files, the password and the sign-out of every browser. It follows
// the remote-access mirror and writes only through it; the rules (password
// length, sessions, server start) are the backend's. The port and path fields
// are filled once, at construction, and keep what the user types after that.
// One action at a time; its answer comes as a toast. The notifier must
// outlive the section. UI thread only.
class RemoteAccessSection : public QWidget {
  Q_OBJECT

 public:
  explicit RemoteAccessSection(client::RemoteAccessNotifier& remoteAccess,
                               QWidget* parent = nullptr);

  // An action runs; the action controls are off meanwhile.
  bool busy() const { return busy_; }
  // The text of the status row.
  QString statusText() const;
  // The configuration the switch and "Speichern" send: the shown one with the
  // port (when the field holds a whole number) and the TLS paths of the
  // fields (none for an empty field).
  RemoteAccessConfig configFromFields() const;

 private:
  QWidget* statusRow();
  QWidget* switchBlock();
  QWidget* serverRow();
  QWidget* passwordRow();
  void toggle(bool enabled);
  void save();
  void setPassword();
  void logoutAll();
  // Busy until `action` answers, then `successText` (or the failure's text)
  // as toast; `then` runs after a success, while the section still exists.
  void run(QCoro::Task<void> action, const QString& successText, std::function<void()> then = {});
  void refresh();
  void rebuildBanner();

  client::RemoteAccessNotifier& remoteAccess_;
  Theme theme_;
  bool busy_ = false;
  // The action control that had the focus when its action started.
  QPointer<QWidget> parkedFocus_;
  QString bannerText_;

  QLabel* statusIcon_;
  QLabel* status_;
  QWidget* fingerprintRow_;
  QLabel* fingerprint_;
  QVBoxLayout* bannerSlot_;
  QWidget* banner_ = nullptr;
  QLabel* webMissing_;
  QCheckBox* enabled_;
  QLineEdit* port_;
  QLineEdit* cert_;
  QLineEdit* key_;
  QPushButton* save_;
  QLabel* passwordLabel_;
  QLineEdit* password_;
  QLabel* passwordHelp_;
  QPushButton* setPassword_;
  QPushButton* logoutAll_;
};

}  // namespace anvilo
