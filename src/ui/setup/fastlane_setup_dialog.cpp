#include "ui/setup/fastlane_setup_dialog.h"

namespace anvilo {

void showFastlaneSetupDialog(QWidget* context, client::ClientState& state, const Project& project,
                             std::function<void()> done) {
  (void)context;
  (void)state;
  (void)project;
  if (done) done();
}

}  // namespace anvilo
