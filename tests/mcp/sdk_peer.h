#pragma once

// The official MCP TypeScript SDK client (the node scripts of tests/mcp/peer)
// as a peer of the backend, installed once into the build folder. The
// including source is compiled with ANVILO_MCP_PEER_SOURCE and
// ANVILO_MCP_PEER_INSTALL.

#include <filesystem>

#include "support/node_scripts.h"

#ifndef ANVILO_MCP_PEER_SOURCE
#error "ANVILO_MCP_PEER_SOURCE (the folder tests/mcp/peer) must be defined"
#endif
#ifndef ANVILO_MCP_PEER_INSTALL
#error "ANVILO_MCP_PEER_INSTALL (where the peer is installed) must be defined"
#endif

namespace anvilo::test::sdk_peer {

using node::onPath;
using node::Outcome;
using node::run;

inline std::filesystem::path installFolder() { return ANVILO_MCP_PEER_INSTALL; }

// The peer scripts with the SDK in the install folder.
inline bool installPeer(const std::filesystem::path& npm) {
  return node::installScripts(npm, ANVILO_MCP_PEER_SOURCE, installFolder());
}

}  // namespace anvilo::test::sdk_peer
