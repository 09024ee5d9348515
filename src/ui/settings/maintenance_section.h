#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "ui/theme/theme.h"

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class CopyableCodeBlock;

// The settings' maintenance block: "Gradle-Daemons stoppen" stops the Gradle
// daemons in the selected project's folder (else the first project's, else
// without a folder) and shows what the stop printed, "Fertig." when it
// printed nothing. Busy while the stop runs; a failed request ends the busy
// state and shows its message in the output. The output stays while the
// section is shown. `state` outlives it. UI thread only.
class MaintenanceSection : public QWidget {
  Q_OBJECT

 public:
  explicit MaintenanceSection(client::ClientState& state, QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  const std::optional<QString>& output() const { return output_; }

  // The folder a stop is for: the selected project's, else the first
  // configured one's, else none.
  std::optional<std::string> projectPath() const;

 private:
  void run();
  void showOutput(QString text);

  client::ClientState& state_;
  Theme theme_;
  bool busy_ = false;
  std::optional<QString> output_;

  QPushButton* stop_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QVBoxLayout* outputSlot_ = nullptr;
  CopyableCodeBlock* block_ = nullptr;
};

}  // namespace anvilo
