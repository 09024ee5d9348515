#pragma once

#include <QFrame>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "models/artifact.h"
#include "models/build_run.h"
#include "models/project.h"
#include "models/upload_targets.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;

namespace anvilo {

class DragHandle;

// The upload section's card of one artifact: the drag handle at the left;
// the file name, type and size ("Datei fehlt" once the backend reports the
// file gone); the direct upload row; and the buttons of the manual ways
// (one per upload action, "Im Finder", "Pfad kopieren"). The file counts as
// there while its existence is asked or could not be asked. `state`
// outlives the card.
class UploadCard : public QFrame {
  Q_OBJECT

 public:
  UploadCard(client::ClientState& state, const Theme& theme, const BuildRun& run,
             const Artifact& artifact, std::vector<UploadAction> actions,
             const std::optional<Project>& project, QWidget* parent = nullptr);

  // The file the card offers: the stored copy, else the source.
  static std::string pathOf(const Artifact& artifact);

 private:
  void showExistence();
  QPushButton* actionButton(const UploadAction& action);

  client::ClientState& state_;
  Theme theme_;
  Artifact artifact_;
  std::string path_;
  client::AsyncEntry<bool>& exists_;
  DragHandle* handle_ = nullptr;
  QLabel* missing_ = nullptr;
  QPushButton* finder_ = nullptr;
};

}  // namespace anvilo
