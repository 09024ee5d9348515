#include "ui/setup/missing_secrets_dialog.h"

namespace anvilo {

void showMissingSecrets(QWidget* context, client::ClientState& state, const Project& project,
                        bool onlyIfMissing) {
  (void)context;
  (void)state;
  (void)project;
  (void)onlyIfMissing;
}

}  // namespace anvilo
