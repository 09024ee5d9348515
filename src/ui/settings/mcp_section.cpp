/*
 * Shows how AI clients reach the app's MCP endpoint and lets the user replace its token. The
 * notifier holds the data: its change signal leads to refresh(), which shows either an error
 * banner or the loaded view in one shared slot and then fills the view from the current info. The
 * view is built once and refilled on later changes; after an error it is built anew. Replacing the
 * token asks for confirmation first and reports by toast, while the displayed text changes only
 * through the notifier's signal.
 */
#include "ui/settings/mcp_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "client/logged_task.h"
#include "client/mcp_info_notifier.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: mcpSection, mcpProgress, mcpError, mcpContent, mcpNoServer,
// mcpEndpoint, mcpRemote, mcpPortWarning, mcpClaudeCode, mcpClaudeDesktop,
// mcpJsonConfig, mcpNote, mcpRegenerate.

namespace anvilo {

namespace {

constexpr int kButtonIconSize = 16;
constexpr int kDesktopLines = 14;
constexpr int kJsonLines = 12;

// The colour is used only for small text; otherwise the label keeps its inherited style and the
// default, invalid colour is never read.
QLabel* plainText(const QString& text, const QString& name, bool small = false,
                  const QColor& color = {}) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  if (small) {
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(color)));
  }
  return label;
}

// A copyable block, filled once the address is known.
CopyableCodeBlock* snippet(const Theme& theme, const QString& label, const QString& name,
                           std::optional<int> maxLines = std::nullopt) {
  auto* block = new CopyableCodeBlock(theme, {}, label, maxLines);
  block->setObjectName(name);
  return block;
}

}  // namespace

McpSection::McpSection(client::McpInfoNotifier& mcp, QWidget* parent)
    : QWidget(parent), mcp_(mcp), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("mcpSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("mcpProgress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  column->addWidget(progress_);

  contentSlot_ = new QVBoxLayout;
  contentSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(contentSlot_);

  // Connected before the load starts, so that a change it announces at once is not missed. If the
  // notifier was started earlier, no new load is requested and refresh() below shows what it
  // already holds.
  connect(&mcp_, &client::McpInfoNotifier::changed, this, &McpSection::refresh);
  if (!mcp_.started()) {
    client::startLogged(mcp_.load(), "MCP-Endpunkt laden");
  }
  refresh();
}

void McpSection::refresh() {
  // A load again (remote access started or stopped) keeps what is shown until
  // its answer; the bar stands only for the first one.
  progress_->setVisible(mcp_.loading() && !mcp_.info() && !mcp_.error());
  // An error wins over info that may still be there. The loaded view is taken down, so that no
  // outdated address stands beside the message.
  if (mcp_.error()) {
    const QString text =
        QStringLiteral("MCP-Endpunkt nicht abrufbar: ") + QString::fromStdString(*mcp_.error());
    replace(loaded_, nullptr);
    // The same message keeps its banner instead of flickering. The null check is needed because
    // errorText_ outlives the banner: after an error, a successful load and the same error again,
    // the texts match but there is no banner.
    if (error_ == nullptr || text != errorText_) {
      errorText_ = text;
      auto* banner = new MessageBanner(theme_, text, IssueSeverity::error);
      banner->setObjectName(QStringLiteral("mcpError"));
      replace(error_, banner);
    }
    return;
  }
  // With neither error nor info the slot is left alone, so an error banner stays until a new load
  // has brought an answer.
  if (!mcp_.info()) return;
  replace(error_, nullptr);
  if (loaded_ == nullptr) replace(loaded_, loadedView());
  fill(*mcp_.info());
}

// Swaps the widget in the slot and updates the caller's member through the reference; a null
// `made` just empties it. Deletion waits for the event loop, as the call may come from a signal of
// a control inside the old widget, so the widget is hidden and taken out of the layout right away.
void McpSection::replace(QWidget*& shown, QWidget* made) {
  if (shown != nullptr) {
    contentSlot_->removeWidget(shown);
    shown->hide();
    shown->deleteLater();
  }
  shown = made;
  if (made != nullptr) contentSlot_->addWidget(made);
}

// Builds the view and sets the member pointers fill() writes through, so it has to run before the
// first fill. The old port warning belongs to the old view and is deleted with it; a pointer kept
// here would make fill() delete it a second time.
QWidget* McpSection::loadedView() {
  // A view made anew (after an error) starts without a port warning.
  portWarning_ = nullptr;
  portWarningText_.clear();
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("mcpContent"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  noServer_ = plainText(QStringLiteral("Der lokale API-Server läuft nicht."),
                        QStringLiteral("mcpNoServer"));
  column->addWidget(noServer_);

  // Groups everything that needs an address, so fill() can hide it with one call. The note and the
  // token button below stay outside and remain visible without a server.
  addressPart_ = new QWidget;
  auto* address = new QVBoxLayout(addressPart_);
  address->setContentsMargins(0, 0, 0, 0);
  address->setSpacing(8);
  endpoint_ = snippet(theme_, QStringLiteral("Endpunkt"), QStringLiteral("mcpEndpoint"));
  address->addWidget(endpoint_);
  remote_ = plainText({}, QStringLiteral("mcpRemote"), true, theme_.colors().outline);
  address->addWidget(remote_);
  // Holds the place between the remote line and the first snippet, so a warning that appears later
  // does not land at the end.
  portWarningSlot_ = new QVBoxLayout;
  portWarningSlot_->setContentsMargins(0, 0, 0, 0);
  address->addLayout(portWarningSlot_);
  claudeCode_ = snippet(theme_, QStringLiteral("Claude Code:"), QStringLiteral("mcpClaudeCode"));
  address->addWidget(claudeCode_);
  claudeDesktop_ = snippet(
      theme_, QStringLiteral("Claude Desktop (claude_desktop_config.json, braucht Node.js):"),
      QStringLiteral("mcpClaudeDesktop"), kDesktopLines);
  address->addWidget(claudeDesktop_);
  jsonConfig_ = snippet(
      theme_, QStringLiteral("Andere Clients mit HTTP-Transport (z.B. .mcp.json im Projekt):"),
      QStringLiteral("mcpJsonConfig"), kJsonLines);
  address->addWidget(jsonConfig_);
  column->addWidget(addressPart_);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(
      plainText(QStringLiteral("Der Endpunkt läuft, solange die App geöffnet ist. Builds und "
                               "Uploads gehen über ihre Warteschlange; die codemagic.yaml schreibt "
                               "er, committen und pushen bleibt bei der KI bzw. bei dir. Wer das "
                               "Token kennt, kann Builds starten – es gehört nicht in ein "
                               "Repository. Details: docs/CODEMAGIC.md."),
                QStringLiteral("mcpNote"), true, theme_.colors().outline),
      1);
  auto* regenerate = new QPushButton(icon("autorenew", theme_.colors().primary, kButtonIconSize),
                                     QStringLiteral("Neues Token"));
  regenerate->setObjectName(QStringLiteral("mcpRegenerate"));
  regenerate->setProperty(kVariantProperty, QStringLiteral("outlined"));
  regenerate->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  connect(regenerate, &QPushButton::clicked, this, &McpSection::regenerate);
  row->addWidget(regenerate, 0, Qt::AlignTop);
  column->addLayout(row);
  return view;
}

// Picks the address for all snippets: the local one, else the first remote one, else none, which
// leaves just the "no server" line above the note. With no local address and the remotes A and B,
// the snippets use A and the remote line stays hidden, because it only adds to a local address.
void McpSection::fill(const McpInfo& info) {
  std::optional<std::string> url = info.localUrl;
  if (!url && !info.remoteUrls.empty()) url = info.remoteUrls.front();
  noServer_->setVisible(!url);
  addressPart_->setVisible(url.has_value());
  if (!url) return;

  endpoint_->setText(QString::fromStdString(*url));
  const bool alsoRemote = info.localUrl && !info.remoteUrls.empty();
  if (alsoRemote) {
    QStringList remote;
    for (const std::string& address : info.remoteUrls) remote << QString::fromStdString(address);
    remote_->setText(QStringLiteral("Über den Fernzugriff auch unter ") +
                     remote.join(QStringLiteral(", ")) +
                     QStringLiteral(" – mit demselben Token. Der Client muss dem Zertifikat "
                                    "des Fernzugriffs vertrauen (Fingerabdruck unter "
                                    "„Fernzugriff\")."));
  }
  remote_->setVisible(alsoRemote);

  QString warning;
  // Without a known port there is no warning. With a preferred port of 5000 and an actual one of
  // 5001, the text names 5000 as taken and 5001 as the one in use.
  if (info.port && *info.port != info.preferredPort) {
    warning = QStringLiteral(
                  "Port %1 war belegt – die App läuft diesmal auf %2. Diese Adresse gilt "
                  "nur bis zum nächsten Start.")
                  .arg(info.preferredPort)
                  .arg(*info.port);
  }
  // The same banner stays while its text does.
  if (warning != portWarningText_ || (portWarning_ != nullptr) == warning.isEmpty()) {
    // Reached when the text changed, or when text and banner disagree about whether there is a
    // warning. With no warning before or now, both halves of the condition are false and nothing
    // is rebuilt.
    portWarningText_ = warning;
    // Deleting null does nothing, so the first warning needs no special case. A deleted banner
    // leaves the slot's layout by itself.
    delete portWarning_;
    portWarning_ = nullptr;
    if (!warning.isEmpty()) {
      portWarning_ = new MessageBanner(theme_, warning, IssueSeverity::warning);
      portWarning_->setObjectName(QStringLiteral("mcpPortWarning"));
      portWarningSlot_->addWidget(portWarning_);
    }
  }

  // Set on every fill, even for an unchanged address, since a new token calls for a new command.
  claudeCode_->setText(QString::fromStdString(info.claudeCodeCommand(*url)));
  claudeDesktop_->setText(QString::fromStdString(info.claudeDesktopConfig(*url)));
  jsonConfig_->setText(QString::fromStdString(info.mcpJsonConfig(*url)));
}

void McpSection::regenerate() {
  ConfirmOptions options;
  options.confirmLabel = QStringLiteral("Neues Token");
  options.destructive = true;
  confirm(
      this,
      QStringLiteral("Das bisherige Token gilt sofort nicht mehr. Eingetragene KI-Clients müssen "
                     "danach mit dem neuen Befehl erneut eingerichtet werden."),
      QStringLiteral("Neues Token erzeugen?"),
      [self = QPointer<McpSection>(this)](bool confirmed) {
        // The section may be gone by the time the dialog is answered. The pointer is then null,
        // and this check has to come before mcp_ is reached through it.
        if (!confirmed || !self) return;
        McpSection* section = self;
        ifStillShown(
            section, section->mcp_.regenerateToken(),
            [section] { showToast(section, QStringLiteral("Neues Token erzeugt.")); },
            [section](const std::string& error) {
              // A failure only shows its message; the endpoint and snippets on screen stay as they
              // are.
              showToast(section, QString::fromStdString(error));
            });
      },
      options);
}

}  // namespace anvilo
