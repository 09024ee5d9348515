#pragma once

#include <functional>

#include "models/project.h"

class QWidget;

namespace anvilo {

namespace client {
class ClientState;
}

// The project's build settings written to "anvilo.json" in its folder, after
// the export dialog has asked which secret-looking values stay empty. Reports
// through toasts of context's window; a missing folder is reported before the
// dialog opens. Returns at once; nothing happens after `context` is gone. The
// state must outlive the operation.
void exportProjectSettings(QWidget* context, client::ClientState& state, Project project);

// The project's settings replaced by the "anvilo.json" of its folder, after a
// confirmation that also lists the commands the file would run on this Mac
// (own commands, scripts, extra arguments, lanes). Keychain items stay as they
// are; values the file left empty keep this project's value when it has one.
// Reports through toasts; returns at once. `loaded` gets the saved project
// while `context` is still shown.
void importProjectSettings(QWidget* context, client::ClientState& state, Project project,
                           std::function<void(const Project&)> loaded = {});

}  // namespace anvilo
