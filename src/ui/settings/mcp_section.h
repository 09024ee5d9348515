#pragma once

#include <QString>
#include <QWidget>

#include "models/mcp_info.h"
#include "ui/theme/theme.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace anvilo {

class CopyableCodeBlock;

namespace client {
class McpInfoNotifier;
}

// The block under "MCP-Server" in the settings tab: how an AI client connects
// to the application's MCP endpoint. The address, ready-made snippets with the
// token for Claude Code, Claude Desktop and other HTTP clients, a warning when
// the preferred port was taken, the addresses through remote access, and
// "Neues Token", which replaces the token after a confirmation. The token is
// shown only inside the snippets. It loads the mirror when nobody has yet and
// follows it, changing the shown parts in place: the mirror loads again
// whenever remote access starts or stops, and a section that emptied itself
// meanwhile would shift the settings page under the user. The notifier must
// outlive the section. UI thread only.
class McpSection : public QWidget {
  Q_OBJECT

 public:
  explicit McpSection(client::McpInfoNotifier& mcp, QWidget* parent = nullptr);

  // The action of "Neues Token": asks, then replaces the token; its answer
  // comes as a toast.
  void regenerate();

 private:
  void refresh();
  // Puts `made` in the place of `shown` (either may be none).
  void replace(QWidget*& shown, QWidget* made);
  QWidget* loadedView();
  void fill(const McpInfo& info);

  client::McpInfoNotifier& mcp_;
  Theme theme_;
  QProgressBar* progress_;
  QVBoxLayout* contentSlot_;
  // The error banner and its text, or the loaded view; never both.
  QWidget* error_ = nullptr;
  QString errorText_;
  QWidget* loaded_ = nullptr;
  QWidget* noServer_ = nullptr;
  QWidget* addressPart_ = nullptr;
  CopyableCodeBlock* endpoint_ = nullptr;
  QLabel* remote_ = nullptr;
  QVBoxLayout* portWarningSlot_ = nullptr;
  QWidget* portWarning_ = nullptr;
  QString portWarningText_;
  CopyableCodeBlock* claudeCode_ = nullptr;
  CopyableCodeBlock* claudeDesktop_ = nullptr;
  CopyableCodeBlock* jsonConfig_ = nullptr;
};

}  // namespace anvilo
