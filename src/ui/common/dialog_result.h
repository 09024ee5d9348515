#pragma once

#include <QDialog>
#include <QObject>
#include <utility>

namespace anvilo {

// Opens `dialog` window-modally (never a nested event loop); it deletes itself
// once closed, and `done`, when set, gets its result() when it finishes,
// however it was closed.
template <typename Dialog, typename Done>
Dialog* openForResult(Dialog* dialog, Done done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
    if (done) done(dialog->result());
  });
  dialog->open();
  return dialog;
}

}  // namespace anvilo
