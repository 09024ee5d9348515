#pragma once

#include "main.h"

namespace anvilo {

// Makes the application delegate `AppDelegate` AppKit's delegate; call it
// before the QApplication is made. The delegate answers yes to secure
// restorable state and to quitting after the last window closed.
void installAppDelegate();

// The native notification centre and, when the build found the Sparkle
// framework, its standard updater, for startApp.
HostHooks appleHostHooks();

}  // namespace anvilo
