#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace anvilo {

// The open and save panels of the screens. Each opens a window-modal
// QFileDialog over context's window with open() and returns it; the dialog
// deletes itself when closed. `done` runs once, on the UI thread, with the
// absolute path chosen or nothing when the user cancelled; it is not run when
// the context is gone by then.

// Extra dialog options for every panel; tests pass DontUseNativeDialog so
// they can find the dialog and drive it.
void setFilePickerOptions(QFileDialog::Options options);

// One existing file. With `extensions` (without the dot) only files with one
// of them are offered, and a typed name of another type gives nothing.
QFileDialog* pickAnviloFile(QWidget* context, const QString& title,
                            std::function<void(std::optional<QString>)> done,
                            const QStringList& extensions = {},
                            const std::optional<QString>& initialDirectory = std::nullopt);

// One existing folder.
QFileDialog* pickAnviloDirectory(QWidget* context, const QString& title,
                                 std::function<void(std::optional<QString>)> done,
                                 const std::optional<QString>& initialDirectory = std::nullopt);

struct SavedFile {
  std::optional<QString> path;  // none when cancelled or not written
  QString error;                // the file system's message when writing failed
};

// The save panel "Projekt exportieren" with `suggestedName` and only
// `extensions` allowed; writes `text` as UTF-8 to the chosen path through the
// atomic writer, replacing an existing file. Cancelling writes nothing.
QFileDialog* saveTextFile(QWidget* context, const QString& text, const QStringList& extensions,
                          const QString& suggestedName, std::function<void(SavedFile)> done);

}  // namespace anvilo
