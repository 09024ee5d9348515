#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "client/client_state.h"
#include "models/artifact.h"
#include "models/project.h"
#include "models/upload_config.h"

namespace anvilo {

// Opens the window-modal dialog "Direkten Upload einrichten" for the project's
// store access on the given tab (0 Google Play, 1 App Store, 2 Microsoft Store,
// 3 macOS). `done` gets the edited upload settings after "Übernehmen" (the
// secrets are stored by then) and nothing after "Abbrechen". Returns at once;
// the state outlives the dialog. UI thread only.
void showStoreSetupDialog(QWidget* context, client::ClientState& state, int tab,
                          const Project& project, std::optional<UploadConfig> config,
                          std::function<void(std::optional<UploadConfig>)> done);

// Opens the dialog for the project as the configuration mirror holds it and,
// after "Übernehmen", saves the project with only its upload settings
// replaced. `done` runs when it closes, whatever the outcome.
void openStoreSetup(QWidget* context, client::ClientState& state, const Project& project, int tab,
                    std::function<void()> done = {});

// The tab that fits an artifact: ipa 1, msix 2, macOS app 3, else 0.
int storeSetupTabFor(const Artifact& artifact);

}  // namespace anvilo
