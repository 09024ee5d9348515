#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/git.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace anvilo {

// What the commit dialog answers: the ticked paths in the order of the change
// list, the message as typed (not trimmed) and whether to push afterwards.
struct CommitRequest {
  std::vector<std::string> paths;
  std::string message;
  bool push = true;

  bool operator==(const CommitRequest&) const = default;
};

// The commit message proposed for `changes`: "Version <name>[+<build>]" when
// "pubspec.yaml" is among them and the version name is known, "Flutter-Version
// aktualisiert" when ".fvmrc" is the only change, else "Änderungen aus der
// Anvilo".
std::string suggestCommitMessage(const std::vector<GitChange>& changes,
                                 std::optional<int64_t> buildNumber,
                                 const std::optional<std::string>& versionName);

// Picks the files and the message of a commit: a message field (focused,
// prefilled), one ticked checkbox per change, the switch "Danach pushen" and
// the buttons "Abbrechen" and "Committen und pushen"/"Committen". The confirm
// button is enabled only while a file is ticked and the trimmed message is not
// empty. Window-modal, 560 px wide; deletes itself when closed. Every way of
// closing other than the confirm button is a cancel.
class CommitDialog : public QDialog {
  Q_OBJECT

 public:
  CommitDialog(std::vector<GitChange> changes, const QString& suggestedMessage,
               const std::optional<std::string>& branch, QWidget* parent = nullptr);

  // What the controls hold now.
  CommitRequest request() const;

 signals:
  // The confirm button closed the dialog (emitted before finished()).
  void committed(const anvilo::CommitRequest& request);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildFileList();
  void refresh();

  std::vector<GitChange> changes_;
  QLineEdit* message_;
  std::vector<QCheckBox*> ticks_;
  QCheckBox* pushSwitch_;
  QPushButton* confirm_;
};

// Opens a CommitDialog over `context`'s window; `done` gets the request, or
// nothing when the dialog was cancelled. Returns the open dialog.
CommitDialog* openCommitDialog(QWidget* context, std::vector<GitChange> changes,
                               const QString& suggestedMessage,
                               const std::optional<std::string>& branch,
                               std::function<void(std::optional<CommitRequest>)> done);

}  // namespace anvilo
