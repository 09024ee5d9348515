#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "models/project.h"
#include "models/store_secret.h"
#include "ui/setup/store_setup_state.h"
#include "ui/theme/theme.h"

class QWidget;

namespace anvilo {

namespace client {
class ClientState;
}

// What the tabs of the store set-up dialog ask of the dialog: its working
// state, the project, and the requests whose answers the dialog applies only
// while it is shown. Implemented by StoreSetupDialog; UI thread only.
class StoreSetupHost {
 public:
  virtual ~StoreSetupHost() = default;

  virtual StoreSetupState& setup() = 0;
  virtual const Project& project() const = 0;
  virtual const Theme& theme() const = 0;
  virtual client::ClientState& client() = 0;
  // The home folder shown as "~" in paths.
  virtual std::string home() const = 0;

  // Every tab shows the working state anew (after any change of it).
  virtual void changed() = 0;
  // Runs the connection test of `secret` with its pending value (the stored
  // one when none waits) and `params`, and shows its verdict.
  virtual void testSecret(StoreSecret secret, std::map<std::string, std::string> params) = 0;
  // The file picker with `title` (and only `extensions`, when given), then
  // the backend's inspection of the chosen file as `secret`; `apply` gets
  // the answer and the chosen path while the dialog is shown.
  virtual void pickKeyFile(
      StoreSecret secret, const QString& title, const QStringList& extensions,
      std::function<void(const SecretFileInfo&, const std::string&)> apply) = 0;
  // Opens a web page in the default browser.
  virtual void openLink(const std::string& url) = 0;
};

}  // namespace anvilo
