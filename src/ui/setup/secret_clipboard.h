#pragma once

#include <QString>
#include <chrono>

class QMimeData;

namespace anvilo {

// The marks that tell clipboard histories and password managers to keep a
// copied value to themselves: the nspasteboard.org types (which Qt passes to
// the Mac pasteboard as org.nspasteboard.ConcealedType and TransientType) and
// KDE's hint.
inline constexpr char kConcealedMimeType[] = "application/x-nspasteboard-concealed-type";
inline constexpr char kTransientMimeType[] = "application/x-nspasteboard-transient-type";
inline constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";

// `secret` as text with the marks above.
QMimeData* concealedMimeData(const QString& secret);

// Puts `secret` on the system clipboard, marked as above, and takes it off
// again after `clearAfter` unless something else was copied meanwhile. The
// clearing does not depend on the screen that copied. UI thread only.
void copySecretToClipboard(const QString& secret,
                           std::chrono::milliseconds clearAfter = std::chrono::seconds(60));

}  // namespace anvilo
