/*
 * Fits dialogs to the screen they open on. availableDialogSize measures the room, and openAtSize
 * or openAtWidth set it as the dialog's limit, so both have to run before the dialog is shown.
 */
#include "ui/common/dialog_size.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace anvilo {

QSize clampedSize(QSize wanted, QSize available) {
  // The floor of 1 is applied last and wins over `available`: 460 wanted with -20 available gives
  // 1, not a negative side.
  return QSize(std::max(1, std::min(wanted.width(), available.width())),
               std::max(1, std::min(wanted.height(), available.height())));
}

QSize availableDialogSize(const QDialog& dialog) {
  const QWidget* window = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
  QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QSize available = screen->availableGeometry().size();
  // The dialog's frame takes as much as the window's frame does.
  if (window) {
    // frameGeometry counts title bar and borders, size does not: a 1000x700 window framed to
    // 1002x730 costs 2x30.
    const QSize frame = window->frameGeometry().size() - window->size();
    available -= QSize(std::max(0, frame.width()), std::max(0, frame.height()));
  }
  return available;
}

void openAtSize(QDialog& dialog, QSize size) {
  const QSize fitting = clampedSize(size, availableDialogSize(dialog));
  dialog.setMaximumSize(fitting);
  dialog.resize(fitting);
}

void openAtWidth(QDialog& dialog, int width) {
  const QSize available = availableDialogSize(dialog);
  dialog.setFixedWidth(std::min(width, available.width()));
  dialog.setMaximumHeight(available.height());
}

}  // namespace anvilo
