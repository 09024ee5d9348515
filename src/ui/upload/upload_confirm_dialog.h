#pragma once

#include <QDialog>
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

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace anvilo {

class ProgressCircle;

// The answer of the confirmation: the trimmed release notes, none when blank.
struct UploadDecision {
  std::optional<std::string> releaseNotes;

  bool operator==(const UploadDecision&) const = default;
};

// Asks whether the artifact goes out as the plan says and queues it: shows
// UploadConfirmDialog over `context`'s window (with the source run's version
// label, else `versionLabel`); after "Hochladen", while `context` still
// shows, posts the upload through the build starter and waits for the
// answer. A queued run gives the toast "Upload eingereiht – Fortschritt im
// Tab „Warteschlange".", a refused request the backend's text and an answer
// without a run that nothing was queued; the toast goes to the window that
// `context` was in, as long as it is there. "Abbrechen" sends nothing.
// Returns at once. The state outlives the call. UI thread only.
void confirmAndEnqueueUpload(QWidget* context, client::ClientState& state, const Artifact& artifact,
                             const UploadPlanInfo& plan, const Project& project,
                             const std::optional<BuildRun>& sourceRun,
                             std::optional<std::string> versionLabel = std::nullopt);

// The toast of nothing queued.
inline constexpr char kNothingQueued[] =
    "Nichts eingereiht – für dieses Artefakt ist kein Upload eingerichtet.";

// "Hochladen nach <channel>?": the file and version, the plan's commands, the
// optional release notes (enabled only where the upload way takes them) with
// a suggestion from the commits by the AI model, and a closing sentence by
// artifact type. The suggestion replaces the notes as one edit, so Ctrl+Z
// brings back what was typed. Both buttons are always enabled; a suggestion
// that answers after the dialog closed is dropped. The AI key counts as
// available until its status says "none" (also when the status request
// fails). Window-modal; `state` outlives it.
class UploadConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  UploadConfirmDialog(client::ClientState& state, Project project, Artifact artifact,
                      UploadPlanInfo plan, std::optional<BuildRun> sourceRun,
                      std::optional<std::string> versionLabel, QWidget* parent = nullptr);

  // After "Hochladen"; none before and after "Abbrechen".
  const std::optional<UploadDecision>& decision() const { return decision_; }
  // What "Hochladen" would give now.
  UploadDecision currentDecision() const;

  bool supportsNotes() const { return supportsNotes_; }
  bool suggesting() const { return suggesting_; }
  bool keyAvailable() const { return keyAvailable_; }

  // The help text under the notes field.
  static QString notesHelp(const Artifact& artifact, const Project& project, bool supportsNotes);
  // The closing sentence by artifact type.
  static QString closingText(ArtifactType type);
  // "Aus 3 Commits seit 1.2.0 (7) – bitte prüfen."
  static QString suggestionInfo(int64_t commitCount, const std::optional<std::string>& since);

 private:
  void loadKeyStatus();
  void suggest();
  void showSuggestionState();
  void limitNotes();
  void fitNotesHeight();

  client::ClientState& state_;
  Project project_;
  Artifact artifact_;
  UploadPlanInfo plan_;
  std::optional<BuildRun> sourceRun_;
  std::optional<std::string> versionLabel_;
  Theme theme_;
  bool supportsNotes_ = false;
  bool suggesting_ = false;
  bool keyAvailable_ = true;
  std::optional<QString> suggestionError_;
  std::optional<QString> suggestionInfo_;
  std::optional<UploadDecision> decision_;

  QPlainTextEdit* notes_ = nullptr;
  QLabel* counter_ = nullptr;
  QPushButton* suggest_ = nullptr;
  ProgressCircle* suggestSpinner_ = nullptr;
  QLabel* suggestStatus_ = nullptr;
};

}  // namespace anvilo
