#pragma once

#include <QCoroTask>

namespace anvilo::client {
class ClientState;
}

namespace anvilo {

// Loads the UI side's mirrors before the first screen: the backend's home
// folder first (so "~" means the same on both sides), then every mirror at
// once. A failure of one fails the whole load, after all have finished.
QCoro::Task<void> loadClientState(client::ClientState& state);

}  // namespace anvilo
