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

CopyableCodeBlock* snippet(const Theme& theme, const std::string& text, const QString& label,
                           const QString& name, std::optional<int> maxLines = std::nullopt) {
  auto* block = new CopyableCodeBlock(theme, QString::fromStdString(text), label, maxLines);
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

  connect(&mcp_, &client::McpInfoNotifier::changed, this, &McpSection::rebuild);
  if (!mcp_.started()) {
    client::startLogged(mcp_.load(), "MCP-Endpunkt laden");
  }
  rebuild();
}

void McpSection::rebuild() {
  progress_->setVisible(mcp_.loading());
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
    content_ = nullptr;
  }
  if (mcp_.error()) {
    content_ = new MessageBanner(
        theme_,
        QStringLiteral("MCP-Endpunkt nicht abrufbar: ") + QString::fromStdString(*mcp_.error()),
        IssueSeverity::error);
    content_->setObjectName(QStringLiteral("mcpError"));
  } else if (mcp_.info()) {
    content_ = loadedView();
  }
  if (content_) contentSlot_->addWidget(content_);
}

QWidget* McpSection::loadedView() {
  const McpInfo& info = *mcp_.info();
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("mcpContent"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  std::optional<std::string> url = info.localUrl;
  if (!url && !info.remoteUrls.empty()) url = info.remoteUrls.front();
  if (!url) {
    column->addWidget(plainText(QStringLiteral("Der lokale API-Server läuft nicht."),
                                QStringLiteral("mcpNoServer")));
  } else {
    column->addWidget(
        snippet(theme_, *url, QStringLiteral("Endpunkt"), QStringLiteral("mcpEndpoint")));
    if (info.localUrl && !info.remoteUrls.empty()) {
      QStringList remote;
      for (const std::string& address : info.remoteUrls) {
        remote << QString::fromStdString(address);
      }
      column->addWidget(plainText(QStringLiteral("Über den Fernzugriff auch unter ") +
                                      remote.join(QStringLiteral(", ")) +
                                      QStringLiteral(" – mit demselben Token. Der Client muss "
                                                     "dem Zertifikat des Fernzugriffs vertrauen "
                                                     "(Fingerabdruck unter „Fernzugriff\")."),
                                  QStringLiteral("mcpRemote"), true, theme_.colors().outline));
    }
    if (info.port && *info.port != info.preferredPort) {
      auto* warning = new MessageBanner(
          theme_,
          QStringLiteral("Port %1 war belegt – die App läuft diesmal auf %2. Diese Adresse gilt "
                         "nur bis zum nächsten Start.")
              .arg(info.preferredPort)
              .arg(*info.port),
          IssueSeverity::warning);
      warning->setObjectName(QStringLiteral("mcpPortWarning"));
      column->addWidget(warning);
    }
    column->addWidget(snippet(theme_, info.claudeCodeCommand(*url), QStringLiteral("Claude Code:"),
                              QStringLiteral("mcpClaudeCode")));
    column->addWidget(
        snippet(theme_, info.claudeDesktopConfig(*url),
                QStringLiteral("Claude Desktop (claude_desktop_config.json, braucht Node.js):"),
                QStringLiteral("mcpClaudeDesktop"), kDesktopLines));
    column->addWidget(
        snippet(theme_, info.mcpJsonConfig(*url),
                QStringLiteral("Andere Clients mit HTTP-Transport (z.B. .mcp.json im Projekt):"),
                QStringLiteral("mcpJsonConfig"), kJsonLines));
  }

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
        if (!confirmed || !self) return;
        McpSection* section = self;
        ifStillShown(
            section, section->mcp_.regenerateToken(),
            [section] { showToast(section, QStringLiteral("Neues Token erzeugt.")); },
            [section](const std::string& error) {
              showToast(section, QString::fromStdString(error));
            });
      },
      options);
}

}  // namespace anvilo
