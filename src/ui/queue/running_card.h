#pragma once

#include <QFrame>
#include <functional>
#include <string>

#include "client/client_log_store.h"
#include "models/queue_info.h"
#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

class LogView;

// The card of one running queue entry: a spinner, the run's title and its
// version and platform, "Abbrechen", and below a divider the run's live log
// (260 high). The card holds the run's log buffer from the log store while it
// exists; the store outlives it. The queue tab keeps a card while its run
// keeps running and hands it the newer entry with setEntry.
//
//   ┌──────────────────────────────────────────────────────────┐
//   │ ◌  Demo · Android APK                        ■ Abbrechen │
//   │    1.2.3+4 · Android                                     │
//   ├──────────────────────────────────────────────────────────┤
//   │ LogView                                           260 px │
//   └──────────────────────────────────────────────────────────┘
class RunningCard : public QFrame {
  Q_OBJECT

 public:
  RunningCard(const Theme& theme, const QueueEntryInfo& entry, client::ClientLogStore& logs,
              std::function<void()> onCancel, QWidget* parent = nullptr);
  ~RunningCard() override;

  const std::string& runId() const { return runId_; }
  // The texts after a newer copy of the same run.
  void setEntry(const QueueEntryInfo& entry);

 private:
  std::string runId_;
  client::LogBufferHandle log_;
  QLabel* title_;
  QLabel* detail_;
  LogView* logView_;
};

}  // namespace anvilo
