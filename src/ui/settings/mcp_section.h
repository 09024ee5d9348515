#pragma once

#include <QWidget>

#include "ui/theme/theme.h"

class QProgressBar;
class QVBoxLayout;

namespace anvilo {

namespace client {
class McpInfoNotifier;
}

// The block under "MCP-Server" in the settings tab: how an AI client connects
// to the application's MCP endpoint. The address, ready-made snippets with the
// token for Claude Code, Claude Desktop and other HTTP clients, a warning when
// the preferred port was taken, the addresses through remote access, and
// "Neues Token", which replaces the token after a confirmation. The token is
// shown only inside the snippets. It loads the mirror when nobody has yet and
// follows it. The notifier must outlive the section. UI thread only.
class McpSection : public QWidget {
  Q_OBJECT

 public:
  explicit McpSection(client::McpInfoNotifier& mcp, QWidget* parent = nullptr);

  // The action of "Neues Token": asks, then replaces the token; its answer
  // comes as a toast.
  void regenerate();

 private:
  void rebuild();
  QWidget* loadedView();

  client::McpInfoNotifier& mcp_;
  Theme theme_;
  QProgressBar* progress_;
  QVBoxLayout* contentSlot_;
  QWidget* content_ = nullptr;
};

}  // namespace anvilo
