/*
 * Keeps a plain-text editor just tall enough for its text, within a range of lines, and refits it
 * after each edit has been passed on to the run.
 */
#include "ui/history/notes_field.h"

#include <QFontMetrics>
#include <QTextDocument>
#include <algorithm>

// Control names: notesField.

namespace anvilo {

namespace {

constexpr int kMinLines = 2;
constexpr int kMaxLines = 5;

}  // namespace

NotesField::NotesField(client::RunsNotifier& runs, std::string runId, const std::string& notes,
                       QWidget* parent)
    : QPlainTextEdit(parent), runs_(runs), runId_(std::move(runId)) {
  setObjectName(QStringLiteral("notesField"));
  setPlaceholderText(QStringLiteral("Ticketnummer, Kundenkontakt, Besonderheiten …"));
  setPlainText(QString::fromStdString(notes));
  fitHeight();
  // Connected after the first text, so only the user's edits are sent.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    runs_.setNotes(runId_, toPlainText().toStdString());
    fitHeight();
  });
}

void NotesField::fitHeight() {
  // An empty text still counts as one line and gets room for two; a text of seven lines gets room
  // for five.
  const int lines = std::clamp(document()->lineCount(), kMinLines, kMaxLines);
  const QMargins margins = contentsMargins();
  // The fixed height covers the whole widget, so document margin and frame count twice, for top
  // and bottom.
  const int height = lines * fontMetrics().lineSpacing() +
                     2 * static_cast<int>(document()->documentMargin()) + margins.top() +
                     margins.bottom() + 2 * frameWidth();
  setFixedHeight(height);
}

}  // namespace anvilo
