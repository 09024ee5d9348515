#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "ui/setup/store_setup_host.h"

class QLabel;
class QPushButton;

namespace anvilo {

// The update signing key of a directly distributed Mac app (Sparkle): whether
// the keychain holds one, a new or imported key waiting for "Übernehmen", the
// two values the app must carry, and writing them into the project's
// Info.plist. Only the stored key goes into the Info.plist: a new key must be
// saved first, or a cancelled dialog would leave the app with a public key
// whose private key is gone. Named updateKeySection.
class UpdateKeySection : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateKeySection(StoreSetupHost& host, QWidget* parent = nullptr);

  // Shows the state with the feed address the macOS tab derives.
  void refresh(const std::optional<std::string>& feedUrl);

 private:
  void generate();
  void importKey();
  void setKey(const SecretFileInfo& info);
  void writeInfoPlist();
  void setBusy(bool busy);

  StoreSetupHost& host_;
  std::optional<std::string> feedUrl_;
  bool busy_ = false;
  QWidget* sparkleMissing_;
  QLabel* keyIcon_;
  QLabel* keyStatus_;
  QPushButton* generate_;
  QPushButton* import_;
  QWidget* replaceWarning_;
  QLabel* keyError_;
  QWidget* values_;
  QLabel* publicKey_;
  QLabel* feed_;
  QPushButton* writePlist_;
  QLabel* writeHint_;
  QLabel* plistMessage_;
};

}  // namespace anvilo
