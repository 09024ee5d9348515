#pragma once

#include <QWidget>

#include "ui/shell/app_shell.h"

namespace anvilo {

class AppShell;
class AppWindow;
class DisclaimerGate;
namespace client {
class ClientState;
}

// The screens the main window places, one factory per place; a place whose
// screen does not exist yet stays empty.
ShellScreens anviloScreens();

// The root view of the window: the first-start notice's gate around the main
// view. Once the main view is shown it gets the window's close requests and
// puts its menu bar on the window.
class AnviloApp : public QWidget {
  Q_OBJECT

 public:
  AnviloApp(client::ClientState& state, AppWindow& window, QWidget* parent = nullptr);

  DisclaimerGate& gate() { return *gate_; }
  // Null until the notice was accepted.
  AppShell* shell() const { return shell_; }

 private:
  DisclaimerGate* gate_;
  AppShell* shell_ = nullptr;
};

}  // namespace anvilo
