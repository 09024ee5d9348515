#pragma once

#include <QWidget>

namespace anvilo {

namespace client {
class ClientState;
}

// The main window's clean-up view: one scrolling page with the project
// folders (ProjectSpacePanel), the automatic clean after a build, the
// machine's caches (SystemCleanupPanel) and the retention clean-up of the
// application's artifacts and logs (CleanupSection). Stateless itself; its
// sections keep their choices while it is shown. `state` outlives it. UI
// thread only.
class CleanupTab : public QWidget {
  Q_OBJECT

 public:
  explicit CleanupTab(client::ClientState& state, QWidget* parent = nullptr);
};

}  // namespace anvilo
