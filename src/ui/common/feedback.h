#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace anvilo {

// Feedback every screen gives in the same way. `context` is any widget of the
// screen asking; all of it runs on the UI thread.

// Shows `message` as the toast of context's window, replacing the one
// showing. Does nothing when the window has no ToastHost.
void showToast(QWidget* context, const QString& message);

struct ConfirmOptions {
  QString confirmLabel = QStringLiteral("Löschen");
  // The confirm button in the error colours.
  bool destructive = true;
};

// Asks a yes-or-no question in a window-modal dialog over context's window:
// `title` as heading, `message` as content, buttons "Abbrechen" and
// options.confirmLabel. `done` gets true only for the confirm button; Escape
// and every other way of closing give false. Returns the open dialog, which
// deletes itself when closed.
QDialog* confirm(QWidget* context, const QString& message, const QString& title,
                 std::function<void(bool)> done, const ConfirmOptions& options = {});

// Puts `text` on the clipboard, then, on a later turn of the loop and only if
// the context is still on screen, shows `message` as toast.
void copyWithToast(QWidget* context, const QString& text, const QString& message);

}  // namespace anvilo
