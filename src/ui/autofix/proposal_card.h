#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <functional>

#include "client/autofix_records.h"

class QPushButton;

namespace anvilo {

// One repair proposal as a card: a header with the source's icon, the title
// and a badge of source and confidence; the cause; the log line it answers
// (two lines at most); its notes; its file changes as a diff relative to the
// project folder, in a section that opens and closes; the commands that
// follow ("Danach:"); and the buttons that apply it, "Anwenden und neu
// bauen" and "Nur anwenden", or "Anwenden" alone. Holds no state; what
// applying means is the caller's `apply`, called with whether to rebuild.
// Every button is disabled while busy. UI thread only.
class ProposalCard : public QFrame {
  Q_OBJECT

 public:
  ProposalCard(client::FixProposal proposal, QString projectFolder, bool busy, bool changesExpanded,
               bool offerRebuild, std::function<void(bool rebuild)> apply,
               QWidget* parent = nullptr);

  const client::FixProposal& proposal() const { return proposal_; }
  void setBusy(bool busy);

  // "Regel", "Gelernte Regel", "KI".
  static QString sourceLabel(client::FixSource source);
  // The confidence's colour: green, orange, or the theme's error colour.
  static QColor confidenceColor(client::FixConfidence confidence, const QColor& error);

 private:
  client::FixProposal proposal_;
  QList<QPushButton*> buttons_;
};

}  // namespace anvilo
