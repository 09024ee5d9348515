#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "models/upload_record.h"
#include "ui/build/version_conflict_choice.h"

class QCheckBox;

namespace anvilo {

// Warns before a build that the store already holds an upload with the same
// or a higher build number (the store would refuse the upload later) and lets
// the user raise the build number, raise the version, build anyway or cancel.
// Its one state is the write-back checkbox ("Neue Version in pubspec.yaml
// schreiben"), which starts as the caller's flag and goes into every result.
// Window-modal; deletes itself when closed. UI thread only.
class VersionConflictDialog : public QDialog {
  Q_OBJECT

 public:
  VersionConflictDialog(VersionConflict conflict, bool writeBack, QWidget* parent = nullptr);

  const VersionConflict& conflict() const { return conflict_; }
  // The checkbox as it stands now.
  bool writeBack() const;
  // Set once a choice closed the dialog; none while open and after a close
  // without choice ("Abbrechen", Escape, the window's close button).
  const std::optional<VersionConflictResult>& result() const { return result_; }

  // Closes the dialog with what `choice` yields, carrying the checkbox.
  void choose(VersionConflictChoice choice);

 private:
  QWidget* uploadLine(const LastUpload& upload);
  QWidget* writeBackRow(bool writeBack);
  QWidget* buttonRow();

  VersionConflict conflict_;
  std::optional<VersionConflictResult> result_;
  QCheckBox* writeBack_ = nullptr;
};

// Opens a VersionConflictDialog for `conflict` over `context`'s window and
// calls `done` once it is closed: with the user's choice, or with none when
// it was closed without one. Returns the open dialog.
VersionConflictDialog* showVersionConflictDialog(
    QWidget* context, const VersionConflict& conflict, bool writeBack,
    std::function<void(std::optional<VersionConflictResult>)> done);

}  // namespace anvilo
