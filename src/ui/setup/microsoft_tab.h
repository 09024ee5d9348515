#pragma once

#include <QWidget>

#include "models/upload_config.h"
#include "ui/setup/store_setup_host.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace anvilo {

class TestRow;

// The Microsoft Store tab of the store set-up dialog: the Partner Center
// switch, Store-ID, tenant and client id, the client secret with its expiry
// date, and the connection test. Named microsoftTab.
class MicrosoftTab : public QWidget {
  Q_OBJECT

 public:
  explicit MicrosoftTab(StoreSetupHost& host, QWidget* parent = nullptr);

  void refresh();
  // Writes the fields into `config`: ids trimmed (blank as none), the expiry
  // date read as a German date (none when blank or unreadable).
  void applyTo(UploadConfig& config) const;
  // Empties the secret field without touching the pending value (after the
  // keychain took it).
  void clearSecret();

 private:
  StoreSetupHost& host_;
  QCheckBox* submitSwitch_;
  QLineEdit* storeId_;
  QLineEdit* tenantId_;
  QLineEdit* clientId_;
  QLineEdit* secret_;
  QLabel* secretHint_;
  QLineEdit* expires_;
  QLabel* expiresError_;
  QPushButton* remove_;
  TestRow* testRow_;
};

}  // namespace anvilo
