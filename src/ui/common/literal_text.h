#pragma once

#include <QString>

namespace anvilo {

// `text` as the label of a button, check box, chip, tab or menu entry, which
// take a lone "&" as the mark of a keyboard mnemonic and would not show it:
// every "&" doubled, so that "Commit & Push" reads as written. Labels of
// plain QLabels show "&" as it is and need none of this.
inline QString literalLabel(QString text) {
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}

}  // namespace anvilo
