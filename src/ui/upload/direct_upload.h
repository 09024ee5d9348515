#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "models/artifact.h"
#include "models/build_run.h"
#include "models/project.h"
#include "models/upload_plan.h"
#include "ui/theme/theme.h"

class QVBoxLayout;

namespace anvilo {

// The direct upload of one artifact of a run through the application's own
// upload job. Watches the upload check of (artifact, project): nothing while
// it loads or when it failed; without a plan, "Direkten Upload einrichten …"
// for the artifact types the stores take (it opens the store setup at the
// artifact's tab); with a plan, the upload button (disabled while the check
// has errors), "Einrichtung prüfen" next to errors or the number of steps,
// and the check's issues. Follows the queue for the button's label. Shows
// nothing without a project. `state` outlives it.
class DirectUpload : public QWidget {
  Q_OBJECT

 public:
  DirectUpload(client::ClientState& state, const Theme& theme, BuildRun run, Artifact artifact,
               std::optional<Project> project, QWidget* parent = nullptr);

  // Whether the artifact goes through fastlane with the project's settings:
  // an ipa with the iOS lane, an aab or apk with an Android way other than
  // the API.
  static bool usesFastlane(const Artifact& artifact, const Project& project);
  // "ein Befehl" for at most one command, else "<n> Schritte".
  static QString stepsText(size_t commands);

  // The wrapped issue lines answer a height for a width before their small
  // font is applied, which is a few pixels short: the card lays this row out
  // at its size hint instead.
  bool hasHeightForWidth() const override { return false; }

 private:
  void redraw();
  QWidget* planRow(const UploadCheck& check);

  client::ClientState& state_;
  Theme theme_;
  BuildRun run_;
  Artifact artifact_;
  std::optional<Project> project_;
  client::AsyncEntry<UploadCheck>* check_ = nullptr;
  bool busy_ = false;
  QWidget* content_ = nullptr;
};

}  // namespace anvilo
