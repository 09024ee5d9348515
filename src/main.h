#pragma once

namespace anvilo {

// Entry of the application library: starts the UI context and returns the
// process exit code when the last window closes.
int startApp(int argc, char** argv);

}  // namespace anvilo
