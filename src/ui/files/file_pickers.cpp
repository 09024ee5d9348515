/*
 * Opens file, folder and save dialogs without blocking and reports the choice through a callback.
 * Each of the three pickers takes the same course: makeDialog creates the dialog, the picker
 * configures it, whenClosed ties its finished signal to the callback, and open() shows it. The
 * functions therefore return before the user has answered. The extra options are the one state
 * shared between them.
 */
#include "ui/files/file_pickers.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <utility>

#include "ui/files/local_text_file.h"

// Control names: filePicker, directoryPicker, savePicker.

namespace anvilo {

namespace {

QFileDialog::Options& extraOptions() {
  static QFileDialog::Options options;
  return options;
}

// Qt reads the patterns from inside the parentheses: "json" and "txt" give "(*.json *.txt)".
QString nameFilter(const QStringList& extensions) {
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  return QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
}

// An empty list accepts every path. Only the part after the last dot counts, in either case:
// "A.JSON" passes for "json", "a.tar.gz" for "gz" but not for "tar.gz".
bool hasExtension(const QString& path, const QStringList& extensions) {
  return extensions.isEmpty() || extensions.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}

QFileDialog* makeDialog(QWidget* context, const QString& name, const QString& title) {
  auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
  dialog->setObjectName(name);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  // The extra options are added to the dialog's own and read just once here, so a later
  // setFilePickerOptions does not reach a dialog that already exists.
  dialog->setOptions(dialog->options() | extraOptions());
  return dialog;
}

// Runs `done` with the single selected path once the dialog closes, or with
// nothing when it was cancelled; never after the context is gone.
template <typename Done>
void whenClosed(QFileDialog* dialog, QWidget* context, Done done) {
  QPointer<QWidget> guard(context);
  // A null guard alone could mean that there never was a context or that it has been destroyed.
  // This flag tells the two apart, so a picker opened without a context still answers.
  const bool guarded = context != nullptr;
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, guard, guarded, done = std::move(done)](int result) {
                     if (guarded && !guard) return;
                     // Deletion on close is deferred to the event loop, so the dialog can still be
                     // read in this handler.
                     const QStringList files = dialog->selectedFiles();
                     if (result != QDialog::Accepted || files.size() != 1) {
                       done(std::nullopt);
                       return;
                     }
                     done(std::optional<QString>(files.front()));
                   });
}

}  // namespace

void setFilePickerOptions(QFileDialog::Options options) { extraOptions() = options; }

QFileDialog* pickAnviloFile(QWidget* context, const QString& title,
                            std::function<void(std::optional<QString>)> done,
                            const QStringList& extensions,
                            const std::optional<QString>& initialDirectory) {
  QFileDialog* dialog = makeDialog(context, QStringLiteral("filePicker"), title);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (!extensions.isEmpty()) dialog->setNameFilter(nameFilter(extensions));
  if (initialDirectory) dialog->setDirectory(*initialDirectory);
  whenClosed(dialog, context, [extensions, done = std::move(done)](std::optional<QString> path) {
    // A typed name bypasses the filter; a wrong type counts as no choice.
    if (path && !hasExtension(*path, extensions)) path.reset();
    done(std::move(path));
  });
  dialog->open();
  return dialog;
}

QFileDialog* pickAnviloDirectory(QWidget* context, const QString& title,
                                 std::function<void(std::optional<QString>)> done,
                                 const std::optional<QString>& initialDirectory) {
  QFileDialog* dialog = makeDialog(context, QStringLiteral("directoryPicker"), title);
  dialog->setFileMode(QFileDialog::Directory);
  // setOption adds one flag and keeps those that makeDialog has set; calling setOptions here would
  // replace them.
  dialog->setOption(QFileDialog::ShowDirsOnly);
  if (initialDirectory) dialog->setDirectory(*initialDirectory);
  whenClosed(dialog, context, std::move(done));
  dialog->open();
  return dialog;
}

QFileDialog* saveTextFile(QWidget* context, const QString& text, const QStringList& extensions,
                          const QString& suggestedName, std::function<void(SavedFile)> done) {
  QFileDialog* dialog =
      makeDialog(context, QStringLiteral("savePicker"), QStringLiteral("Projekt exportieren"));
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  if (!extensions.isEmpty()) {
    dialog->setNameFilter(nameFilter(extensions));
    // A name typed without a suffix gets the first extension: "backup" becomes "backup.json" when
    // "json" leads the list.
    dialog->setDefaultSuffix(extensions.front());
  }
  dialog->selectFile(suggestedName);
  // The text is captured as it was at the call, so edits made while the dialog is open are not
  // written.
  whenClosed(dialog, context, [text, done = std::move(done)](const std::optional<QString>& path) {
    if (!path) {
      // Neither path nor error means cancelled; a failed write also has no path but carries the
      // message.
      done({});
      return;
    }
    // The failure becomes a value here because an exception must not escape from a slot into Qt's
    // event loop.
    try {
      writeLocalTextFile(*path, text);
    } catch (const LocalFileException& error) {
      done({std::nullopt, QString::fromStdString(error.what())});
      return;
    }
    done({*path, {}});
  });
  dialog->open();
  return dialog;
}

}  // namespace anvilo
