#pragma once

#include <QWidget>

#include "models/upload_config.h"
#include "ui/setup/store_setup_host.h"

class QCheckBox;
class QLineEdit;

namespace anvilo {

class SecretRow;
class TestRow;

// The App Store tab of the store set-up dialog: the altool switch, the .p8
// key, Key-ID and Issuer-ID, the validation switch and the connection test.
// Named appStoreTab; the macOS tab reads its key fields.
class AppStoreTab : public QWidget {
  Q_OBJECT

 public:
  explicit AppStoreTab(StoreSetupHost& host, QWidget* parent = nullptr);

  void refresh();
  // Key-ID and Issuer-ID, trimmed (empty for none).
  std::string keyId() const;
  std::string issuerId() const;
  // Writes the fields' texts into `config`, trimmed, blank as none.
  void applyTo(UploadConfig& config) const;

 private:
  void pickKey();
  std::string bundleId() const;

  StoreSetupHost& host_;
  QCheckBox* uploadSwitch_;
  SecretRow* keyRow_;
  QLineEdit* keyId_;
  QLineEdit* issuerId_;
  QCheckBox* validate_;
  TestRow* testRow_;
};

}  // namespace anvilo
