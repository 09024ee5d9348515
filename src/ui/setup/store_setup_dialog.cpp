#include "ui/setup/store_setup_dialog.h"

namespace anvilo {

void showStoreSetupDialog(QWidget* context, client::ClientState& state, int tab,
                          const Project& project, std::optional<UploadConfig> config,
                          std::function<void(std::optional<UploadConfig>)> done) {
  (void)context;
  (void)state;
  (void)tab;
  (void)project;
  (void)config;
  if (done) done(std::nullopt);
}

void openStoreSetup(QWidget* context, client::ClientState& state, const Project& project, int tab,
                    std::function<void()> done) {
  (void)context;
  (void)state;
  (void)project;
  (void)tab;
  if (done) done();
}

int storeSetupTabFor(const Artifact& artifact) {
  (void)artifact;
  return 0;
}

}  // namespace anvilo
