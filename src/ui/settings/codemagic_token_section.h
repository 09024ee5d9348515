#pragma once

#include <QString>
#include <QWidget>

#include "ui/settings/keychain_secret_lines.h"

namespace anvilo {

namespace client {
class ClientState;
}

// The block under "Codemagic" in the settings tab: where the Codemagic API
// token comes from (with "Verbindung testen" for a known source and, for a
// token in the keychain, "Entfernen"), and a field to store a new token in
// the keychain. The token is only written, never shown or read back. Saving
// tests the connection at once by listing the account's apps. While a save,
// test or removal waits for the backend, the buttons are disabled; the
// outcome, or the failure of the request itself, shows under the field. The
// source follows the client state's token status and keeps the last one
// shown while it is asked again. `state` outlives the section. UI thread
// only.
class CodemagicTokenSection : public QWidget {
  Q_OBJECT

 public:
  explicit CodemagicTokenSection(client::ClientState& state, QWidget* parent = nullptr);

  // The actions of the buttons.
  void save();
  void test();
  void remove();

 private:
  KeychainSecretLines* lines_ = nullptr;
};

}  // namespace anvilo
