/*
 * Asks for confirmation of an upload and queues it afterwards. confirmAndEnqueueUpload() opens the
 * dialog and, in the result callback, reads decision() and sends the request; the dialog itself
 * sends no upload. The constructor builds the widgets once, and each text change in the notes
 * field runs limitNotes() and fitNotesHeight(). The suggestion row is drawn by
 * showSuggestionState() from members that loadKeyStatus() and suggest() set when their requests
 * answer. supportsNotes_ is fixed at construction and decides over the notes field, the suggestion
 * row and the notes in the decision.
 */
#include "ui/upload/upload_confirm_dialog.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/plural.h"
#include "core/strings.h"
#include "models/upload_config.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: uploadConfirmDialog, uploadConfirmTitle, uploadConfirmFile,
// uploadConfirmCommands, uploadNotesLabel, uploadNotes, uploadNotesCounter,
// uploadNotesHelp, uploadSuggest, uploadSuggestSpinner, uploadSuggestStatus
// (its "kind" property "error", "info" or "hint"), uploadConfirmClosing,
// uploadConfirmCancel, uploadConfirmAccept; the code blocks name their own.

namespace anvilo {

namespace {

constexpr int kBodyWidth = 640;
constexpr int kMargin = 24;
// Counted in UTF-16 units, as QString and QTextDocument do, so a character outside the basic
// plane, such as most emoji, takes two.
constexpr int kMaxNotes = 500;
constexpr int kMaxBodyHeight = 520;

QString uploadQueuedText() {
  return QStringLiteral("Upload eingereiht – Fortschritt im Tab „Warteschlange\".");
}

}  // namespace

// The order of the tests matters: the TestFlight text needs both support and an IPA, and the
// second test then takes the remaining types with support. Without support an IPA gets the extra
// hint in brackets; the full stop is added last so that it follows the bracket.
QString UploadConfirmDialog::notesHelp(const Artifact& artifact, const Project& project,
                                       bool supportsNotes) {
  const QString language = utf8Text(project.uploadConfig.releaseNotesLanguage);
  if (supportsNotes && artifact.type == ArtifactType::ipa) {
    return QStringLiteral("Geht als „Was ist zu testen\" an TestFlight (%1).").arg(language);
  }
  if (supportsNotes) {
    return QStringLiteral("Geht als „Neu in dieser Version\" an den Track (%1).").arg(language);
  }
  QString help = QStringLiteral("Dieser Upload-Weg überträgt keine Release Notes");
  if (artifact.type == ArtifactType::ipa) {
    help += QStringLiteral(" (für TestFlight Bundle-ID und Issuer-ID eintragen)");
  }
  return help + QStringLiteral(".");
}

// Types without a case of their own get the sentence about the track, so a new type needs a look
// here.
QString UploadConfirmDialog::closingText(ArtifactType type) {
  switch (type) {
    case ArtifactType::ipa:
      return QStringLiteral(
          "Das lädt wirklich hoch. Bei App Store Connect dauert das anschließende Processing noch "
          "einige Minuten.");
    case ArtifactType::msix:
      return QStringLiteral(
          "Das legt eine neue Einreichung an und schreibt sie fest – Microsoft startet danach "
          "die Zertifizierung.");
    default:
      return QStringLiteral("Das lädt wirklich hoch und weist den Build dem Track zu.");
  }
}

// Without `since` that part drops out: 3 commits give "Aus 3 Commits – bitte prüfen."
QString UploadConfirmDialog::suggestionInfo(int64_t commitCount,
                                            const std::optional<std::string>& since) {
  QString info = QStringLiteral("Aus ") + utf8Text(countOf(commitCount, "Commit", "Commits"));
  if (since) info += QStringLiteral(" seit ") + utf8Text(*since);
  return info + QStringLiteral(" – bitte prüfen.");
}

// The arguments are moved into the members, so the body must read artifact_, plan_ and the others,
// not the emptied parameters. supportsNotes_ is worked out from artifact_ and project_, which are
// declared before it and thus already set.
UploadConfirmDialog::UploadConfirmDialog(client::ClientState& state, Project project,
                                         Artifact artifact, UploadPlanInfo plan,
                                         std::optional<BuildRun> sourceRun,
                                         std::optional<std::string> versionLabel, QWidget* parent)
    : QDialog(parent),
      state_(state),
      project_(std::move(project)),
      artifact_(std::move(artifact)),
      plan_(std::move(plan)),
      sourceRun_(std::move(sourceRun)),
      versionLabel_(std::move(versionLabel)),
      theme_(themeOfApplication()),
      supportsNotes_(UploadRules::supportsReleaseNotes(artifact_, project_)) {
  setObjectName(QStringLiteral("uploadConfirmDialog"));
  setWindowModality(Qt::WindowModal);
  const QString title = QStringLiteral("Hochladen nach %1?").arg(utf8Text(plan_.channel));
  setWindowTitle(title);
  // The margins come on top of the body: 640 + 2 · 24 = 688, which leaves the content its 640.
  openAtWidth(*this, kBodyWidth + 2 * kMargin);
  const ColorScheme& colors = theme_.colors();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, 20, kMargin, 16);
  column->setSpacing(12);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("uploadConfirmTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  heading->setWordWrap(true);
  column->addWidget(heading);

  auto* scroll = new QScrollArea;
  // The body follows the width of the viewport, so long labels wrap; with the horizontal bar
  // switched off, anything wider could not be reached.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* content = new QVBoxLayout(body);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(10);

  QString file = utf8Text(artifact_.fileName());
  if (versionLabel_) file += QStringLiteral(" · ") + utf8Text(*versionLabel_);
  auto* fileLine = new QLabel(file);
  fileLine->setObjectName(QStringLiteral("uploadConfirmFile"));
  fileLine->setWordWrap(true);
  QFont mono = codeFont();
  mono.setPixelSize(13);
  fileLine->setFont(mono);
  content->addWidget(fileLine);

  auto* commands = new QWidget;
  commands->setObjectName(QStringLiteral("uploadConfirmCommands"));
  auto* commandColumn = new QVBoxLayout(commands);
  commandColumn->setContentsMargins(0, 0, 0, 0);
  commandColumn->setSpacing(8);
  for (const UploadCommandInfo& command : plan_.commands) {
    commandColumn->addWidget(
        new CopyableCodeBlock(theme_, utf8Text(command.command), utf8Text(command.label)));
  }
  content->addWidget(commands);

  auto* notesLabel = new QLabel(QStringLiteral("Release Notes (optional)"));
  notesLabel->setObjectName(QStringLiteral("uploadNotesLabel"));
  content->addWidget(notesLabel);
  notes_ = new QPlainTextEdit;
  notes_->setObjectName(QStringLiteral("uploadNotes"));
  // Tab moves on to the next control instead of being typed, so the keyboard does not get stuck in
  // the field.
  notes_->setTabChangesFocus(true);
  notes_->setEnabled(supportsNotes_);
  content->addWidget(notes_);
  auto* under = new QHBoxLayout;
  under->setSpacing(8);
  auto* help = smallText(theme_, notesHelp(artifact_, project_, supportsNotes_),
                         QStringLiteral("uploadNotesHelp"));
  under->addWidget(help, 1);
  counter_ = smallText(theme_, QStringLiteral("0/%1").arg(kMaxNotes),
                       QStringLiteral("uploadNotesCounter"));
  counter_->setWordWrap(false);
  under->addWidget(counter_, 0, Qt::AlignTop);
  content->addLayout(under);
  // The limit comes first, so that the height is measured on the shortened text. Cutting fires
  // textChanged again from within limitNotes(); that inner run finds the length within the limit
  // and cuts nothing, which ends the recursion.
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
    limitNotes();
    fitNotesHeight();
  });
  // No text change has happened yet, so the starting height is set by hand.
  fitNotesHeight();

  // Without note support suggest_, suggestSpinner_ and suggestStatus_ stay null;
  // showSuggestionState() checks suggest_ for all three.
  if (supportsNotes_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    suggest_ = new QPushButton(icon("auto_awesome", colors.primary, 18),
                               QStringLiteral("Aus Commits vorschlagen (KI)"));
    suggest_->setObjectName(QStringLiteral("uploadSuggest"));
    suggest_->setProperty(kVariantProperty, QStringLiteral("outlined"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one. It is switched off here and on both answer buttons.
    suggest_->setAutoDefault(false);
    // The progress mark takes the icon's place while a suggestion runs.
    auto* spinnerPlace = new QHBoxLayout(suggest_);
    spinnerPlace->setContentsMargins(14, 0, 0, 0);
    suggestSpinner_ = new ProgressCircle(14, 2);
    suggestSpinner_->setObjectName(QStringLiteral("uploadSuggestSpinner"));
    spinnerPlace->addWidget(suggestSpinner_, 0, Qt::AlignVCenter);
    spinnerPlace->addStretch(1);
    connect(suggest_, &QPushButton::clicked, this, &UploadConfirmDialog::suggest);
    row->addWidget(suggest_, 0, Qt::AlignTop);
    suggestStatus_ = new QLabel;
    suggestStatus_->setObjectName(QStringLiteral("uploadSuggestStatus"));
    suggestStatus_->setWordWrap(true);
    row->addWidget(suggestStatus_, 1, Qt::AlignVCenter);
    content->addLayout(row);
  }

  auto* closing =
      smallText(theme_, closingText(artifact_.type), QStringLiteral("uploadConfirmClosing"));
  content->addWidget(closing);
  content->addStretch(1);
  scroll->setWidget(body);
  // Needs the finished body, whose size hint it reads. A hint of 430 gives a minimum of 430; a
  // hint of 700 is held to 520 and the rest scrolls. The dialog can still be drawn taller.
  scroll->setMinimumHeight(std::min(body->sizeHint().height(), kMaxBodyHeight));
  column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("uploadConfirmCancel"));
  cancel->setProperty(kVariantProperty, QStringLiteral("text"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* accept = new QPushButton(QStringLiteral("Hochladen"));
  accept->setObjectName(QStringLiteral("uploadConfirmAccept"));
  accept->setProperty(kVariantProperty, QStringLiteral("filled"));
  accept->setAutoDefault(false);
  // The decision is stored before accept() closes the dialog, because the code waiting for the
  // result reads decision() to learn the answer.
  connect(accept, &QPushButton::clicked, this, [this] {
    decision_ = currentDecision();
    QDialog::accept();
  });
  buttons->addWidget(accept);
  column->addLayout(buttons);

  // Draws the row with the key assumed present, then asks for its status, which may disable the
  // button later. Without note support no request is sent.
  if (supportsNotes_) {
    showSuggestionState();
    loadKeyStatus();
  }
}

// Notes of spaces or line breaks only count as none; "  Fehler behoben \n" becomes "Fehler
// behoben". `trimmed` is a view into `typed`, which therefore has to live until the copy is made.
UploadDecision UploadConfirmDialog::currentDecision() const {
  UploadDecision decision;
  if (!supportsNotes_) return decision;
  const std::string typed = notes_->toPlainText().toStdString();
  const std::string_view trimmed = trim(typed);
  if (!trimmed.empty()) decision.releaseNotes = std::string(trimmed);
  return decision;
}

void UploadConfirmDialog::loadKeyStatus() {
  ifStillShown(
      this, state_.api().getMap("/autofix/ai/key"),
      [this](Json status) {
        // An answer without a "source" falls back to the empty text, which is not "none", so the
        // key counts as available.
        keyAvailable_ = jsonStringOr(jsonAt(status, "source"), "") != "none";
        showSuggestionState();
      },
      [](const std::string&) {
        // Without a status the button stays usable; the route says what is
        // missing when it is pressed.
      });
}

// Runs one request at a time: suggesting_ turns a second call away and disables the button. Both
// handlers must reset it, or no further suggestion could be asked for. Clearing the last error and
// info first brings the hint line back while the request runs.
void UploadConfirmDialog::suggest() {
  if (suggesting_) return;
  suggesting_ = true;
  suggestionError_.reset();
  suggestionInfo_.reset();
  showSuggestionState();
  ifStillShown(
      this, state_.uploadApi().suggestReleaseNotes(artifact_, project_, sourceRun_, versionLabel_),
      [this](ReleaseNotesSuggestion suggestion) {
        // Reset before the early return below, so that the flag is right even when the text is
        // dropped.
        suggesting_ = false;
        // A dialog that was answered keeps the notes it was answered with.
        if (decision_ || !isVisible()) return;
        // One edit of the document, so that undo brings back what was typed.
        QTextCursor cursor(notes_->document());
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        // Cut before it goes in, so limitNotes() finds nothing to remove and adds no second undo
        // step.
        cursor.insertText(utf8Text(suggestion.text).left(kMaxNotes));
        cursor.endEditBlock();
        suggestionInfo_ = suggestionInfo(suggestion.commitCount, suggestion.sinceVersionLabel);
        showSuggestionState();
      },
      [this](const std::string& failure) {
        // The typed notes stay as they are; only the status line and the button change.
        suggesting_ = false;
        suggestionError_ = utf8Text(failure);
        showSuggestionState();
      });
}

// Derives the whole row from suggesting_, keyAvailable_ and the two texts, so whoever changes one
// of them has to call this afterwards. An error comes before the info, and the hint fills in when
// neither is set.
void UploadConfirmDialog::showSuggestionState() {
  if (suggest_ == nullptr) return;
  const ColorScheme& colors = theme_.colors();
  suggest_->setEnabled(!suggesting_ && keyAvailable_);
  suggest_->setIcon(suggesting_ ? QIcon() : icon("auto_awesome", colors.primary, 18));
  suggestSpinner_->setVisible(suggesting_);
  QString status;
  QString kind;
  QColor color = colors.outline;
  if (suggestionError_) {
    status = *suggestionError_;
    kind = QStringLiteral("error");
    color = colors.error;
  } else if (suggestionInfo_) {
    status = *suggestionInfo_;
    kind = QStringLiteral("info");
  } else {
    status = keyAvailable_ ? QStringLiteral("Schickt nur die Commit-Betreffzeilen.")
                           : QStringLiteral("Braucht einen Claude-API-Schlüssel (Einstellungen).");
    kind = QStringLiteral("hint");
  }
  suggestStatus_->setText(status);
  suggestStatus_->setProperty("kind", kind);
  suggestStatus_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(color)));
}

// Cuts from the end of the notes, even if the new text went into the middle. The document counts a
// closing paragraph mark, hence the minus one: an empty field has a count of 1 and a length of 0.
void UploadConfirmDialog::limitNotes() {
  const int length = notes_->document()->characterCount() - 1;
  if (length > kMaxNotes) {
    QTextCursor cursor(notes_->document());
    // With 520 characters the cursor selects from position 500 to the end and removes 20. `length`
    // still holds 520 afterwards, which is why the counter takes the smaller value and shows
    // "500/500".
    cursor.setPosition(kMaxNotes);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  counter_->setText(QStringLiteral("%1/%2").arg(std::min(length, kMaxNotes)).arg(kMaxNotes));
}

// The document of a QPlainTextEdit gives its height in lines, wrapped ones included, not in
// pixels, so the value can be clamped directly: 1 line counts as 3, 10 lines as 4. For a line
// spacing of 16, a document margin of 4, a frame of 1 and no contents margins, three lines make 48
// + 8 + 2 = 58.
void UploadConfirmDialog::fitNotesHeight() {
  // Three lines high, growing to four; more scroll inside the field.
  const int lines = std::clamp(static_cast<int>(notes_->document()->size().height()), 3, 4);
  const QMargins margins = notes_->contentsMargins();
  const int height = lines * notes_->fontMetrics().lineSpacing() +
                     2 * static_cast<int>(notes_->document()->documentMargin()) + margins.top() +
                     margins.bottom() + 2 * notes_->frameWidth();
  notes_->setFixedHeight(height);
}

// A source run's own label wins over `versionLabel`, which is used only without a run.
void confirmAndEnqueueUpload(QWidget* context, client::ClientState& state, const Artifact& artifact,
                             const UploadPlanInfo& plan, const Project& project,
                             const std::optional<BuildRun>& sourceRun,
                             std::optional<std::string> versionLabel) {
  std::optional<std::string> label =
      sourceRun ? std::optional<std::string>(sourceRun->versionLabel()) : std::move(versionLabel);
  QPointer<QWidget> view(context);
  // The dialog and the answer's toast belong to the window: the calling view
  // may be redrawn while the dialog is open or the request is away.
  QPointer<QWidget> window(context ? context->window() : nullptr);
  auto* dialog =
      new UploadConfirmDialog(state, project, artifact, plan, sourceRun, std::move(label), window);
  // The callback runs after this function has returned, so it holds copies of the artifact,
  // project and run; only the state is kept by reference. The dialog has to exist still when the
  // callback reads it. The result code is ignored, since decision() is set by "Hochladen" alone.
  openForResult(
      dialog,
      std::function<void(int)>([dialog, view, window, &state, artifact, project, sourceRun](int) {
        const std::optional<UploadDecision> decision = dialog->decision();
        // Nothing is sent after a cancel, or if the calling view was destroyed while the dialog
        // was open.
        if (!decision || !view) return;
        ifStillShown(
            window.data(),
            state.buildStarter().enqueueUpload(artifact, project, decision->releaseNotes,
                                               sourceRun),
            [window](std::optional<BuildRun> run) {
              showToast(window, run ? uploadQueuedText() : QString::fromUtf8(kNothingQueued));
            },
            [window](const std::string& failure) { showToast(window, utf8Text(failure)); });
      }));
}

}  // namespace anvilo
