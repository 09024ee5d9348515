#pragma once

namespace anvilo {

// Entry of the application library: starts the window and the backend worker
// inside this process and returns the process exit code when the application
// ends.
int startApp(int argc, char** argv);

// Ends the application at once with exit code 0 (the first-start notice's
// "Beenden").
void quitApp();

}  // namespace anvilo
