#pragma once

#include <QWidget>

#include "client/client_state.h"
#include "models/project.h"

namespace anvilo {

// Asks the backend which credentials the project needs on this machine (the
// values its settings file left out included) and shows them in the
// window-modal dialog "Zugangsdaten für „<name>"", one row per requirement
// with an action for each missing one. With `onlyIfMissing` the dialog opens
// only when something is missing; otherwise always, also for none. A failed
// check shows as a toast on `context`'s window. Returns at once; nothing
// happens when `context` is gone by the time the answer arrives. The state
// outlives the dialog. UI thread only.
void showMissingSecrets(QWidget* context, client::ClientState& state, const Project& project,
                        bool onlyIfMissing = false);

}  // namespace anvilo
