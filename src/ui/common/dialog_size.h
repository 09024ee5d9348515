#pragma once

#include <QRect>
#include <QSize>

class QDialog;

namespace anvilo {

// Every dialog opens at the size its screen was drawn for, but never larger
// than the screen it opens on: the window it opens over decides which screen
// that is (the primary one without a window), and the window's frame is left
// free.

// `wanted` with each side at most what `available` leaves.
QSize clampedSize(QSize wanted, QSize available);

// For a dialog "at most `size`": it opens at that size, clamped, and grows no
// larger. Its middle part is expected to scroll.
void openAtSize(QDialog& dialog, QSize size);

// For a dialog "`width` wide": it keeps that width, clamped, and takes the
// height its content asks for, at most the screen's.
void openAtWidth(QDialog& dialog, int width);

// What the screen of `dialog`'s window leaves for a dialog's content.
QSize availableDialogSize(const QDialog& dialog);

}  // namespace anvilo
