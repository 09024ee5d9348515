#pragma once

#include <QWidget>
#include <functional>

#include "client/client_state.h"
#include "models/project.h"

namespace anvilo {

// Opens the window-modal dialog "Upload einrichten" for the project: the
// fastlane prerequisites on this Mac and in the project (checked at once),
// the fastlane installation, the Fastfile and Appfile templates, and the
// steps in the store web consoles. `done` runs when it closes. Returns at
// once; the state outlives the dialog. UI thread only.
void showFastlaneSetupDialog(QWidget* context, client::ClientState& state, const Project& project,
                             std::function<void()> done = {});

}  // namespace anvilo
