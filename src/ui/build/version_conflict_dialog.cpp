/*
 * Asks how to go on when a version was already uploaded. The constructor stacks the title, a line
 * per conflicting upload, a hint, the write-back checkbox and the buttons, which come from
 * versionConflictOptions. A choice button leads to choose(), which resolves the conflict with the
 * checkbox's state at that moment, stores the result and accepts; cancelling rejects without
 * passing through it. showVersionConflictDialog opens the dialog without blocking and hands the
 * result to a callback once it has finished.
 */
#include "ui/build/version_conflict_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "ui/common/formatting.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: versionConflictDialog, versionConflictTitle,
// versionConflictUpload (one per conflicting upload, with
// versionConflictUploadIcon and versionConflictUploadText inside),
// versionConflictHint, versionConflictWriteBack (the checkbox),
// versionConflictWriteBackTitle, versionConflictWriteBackSubtitle,
// versionConflictCancel, versionConflictBuildAnyway, versionConflictBumpVersion,
// versionConflictBumpBuildNumber.

namespace anvilo {

namespace {

constexpr int kContentWidth = 480;
constexpr int kSmallTextPixels = 12;

QFont smallFont(QFont font) {
  font.setPixelSize(kSmallTextPixels);
  return font;
}

QLabel* smallLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(smallFont(label->font()));
  return label;
}

// Builds "<store>: <version>", then adds " · <time>" only when the upload time is known and "
// (laut Store)" only when the entry comes from the store.
QString uploadText(const LastUpload& upload) {
  QString text = QString::fromUtf8(label(upload.store).data(),
                                   static_cast<qsizetype>(label(upload.store).size()));
  text += QStringLiteral(": ");
  text += QString::fromStdString(formatVersion(upload.versionName, upload.buildNumber));
  if (upload.uploadedAt) {
    // QDateTime counts milliseconds since the epoch, so the time point is converted first;
    // anything finer than a millisecond is cut off.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(upload.uploadedAt->time_since_epoch())
            .count();
    text += QStringLiteral(" · ") + formatDateTime(QDateTime::fromMSecsSinceEpoch(millis));
  }
  if (upload.fromStore) text += QStringLiteral(" (laut Store)");
  return text;
}

const char* objectNameOf(VersionConflictChoice choice) {
  switch (choice) {
    case VersionConflictChoice::buildAnyway:
      return "versionConflictBuildAnyway";
    case VersionConflictChoice::bumpVersion:
      return "versionConflictBumpVersion";
    case VersionConflictChoice::bumpBuildNumber:
      return "versionConflictBumpBuildNumber";
  }
  // Reached only by a value outside the listed choices; the button would then get an empty object
  // name.
  return "";
}

QString variantOf(VersionConflictButtonKind kind) {
  switch (kind) {
    case VersionConflictButtonKind::text:
      return QStringLiteral("text");
    case VersionConflictButtonKind::outlined:
      return QStringLiteral("outlined");
    case VersionConflictButtonKind::filled:
      return QStringLiteral("filled");
  }
  return {};
}

// The checkbox line: a click anywhere on it toggles the box, as on the box.
class CheckRow : public QWidget {
 public:
  // Only borrows the box, which must live as long as the row; writeBackRow puts it into the row's
  // own layout.
  explicit CheckRow(QCheckBox* box) : box_(box) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The widget that was pressed still gets the release when the pointer has left it. Checking
    // the position lets the user call off a click by dragging away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      // Clicks on the box itself are consumed by the box and do not arrive here, so they do not
      // toggle it twice. Clicks on the labels beside it pass through to the row.
      box_->toggle();
    }
    QWidget::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* box_;
};

}  // namespace

// `conflict` is moved into the member first, so the body has to read conflict_ and not the
// parameter.
VersionConflictDialog::VersionConflictDialog(VersionConflict conflict, bool writeBack,
                                             QWidget* parent)
    : QDialog(parent), conflict_(std::move(conflict)) {
  setObjectName(QStringLiteral("versionConflictDialog"));
  // The dialog deletes itself after closing, so a pointer to it must not be used beyond that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  const QString title =
      QString::fromStdString(formatVersion(conflict_.versionName, conflict_.buildNumber)) +
      QStringLiteral(" ist schon hochgeladen");
  setWindowTitle(title);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(16);
  // Ties the window to the layout's size hint, so the user cannot resize it. Heading and content
  // have a fixed width, which gives their wrapping texts a definite width to compute their height
  // from.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("versionConflictTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  heading->setWordWrap(true);
  heading->setFixedWidth(kContentWidth);
  column->addWidget(heading);

  auto* content = new QWidget;
  content->setFixedWidth(kContentWidth);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  // One build number can be taken in more than one upload, so each gets its own line, followed by
  // a small gap.
  for (const LastUpload& upload : conflict_.conflicts) {
    body->addWidget(uploadLine(upload));
    body->addSpacing(6);
  }
  body->addSpacing(8);
  auto* hint = smallLabel(
      QStringLiteral("Der Store nimmt dieselbe Build-Nummer kein zweites Mal an. Mit der "
                     "vorgeschlagenen Version klappt der Upload danach."));
  hint->setObjectName(QStringLiteral("versionConflictHint"));
  body->addWidget(hint);
  body->addSpacing(8);
  // Creates writeBack_, which writeBack() and thus choose() dereference; the row must therefore
  // exist before a choice can be made.
  body->addWidget(writeBackRow(writeBack));
  column->addWidget(content);

  column->addWidget(buttonRow());
}

QWidget* VersionConflictDialog::uploadLine(const LastUpload& upload) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("versionConflictUpload"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* cloud = new QLabel;
  cloud->setObjectName(QStringLiteral("versionConflictUploadIcon"));
  cloud->setPixmap(iconPixmap("cloud_done", themeOfApplication().colors().onSurfaceVariant, 16));
  cloud->setFixedSize(16, 16);
  row->addWidget(cloud, 0, Qt::AlignVCenter);
  auto* text = new QLabel(uploadText(upload));
  text->setObjectName(QStringLiteral("versionConflictUploadText"));
  text->setWordWrap(true);
  row->addWidget(text, 1);
  return line;
}

QWidget* VersionConflictDialog::writeBackRow(bool writeBack) {
  writeBack_ = new QCheckBox;
  writeBack_->setObjectName(QStringLiteral("versionConflictWriteBack"));
  writeBack_->setChecked(writeBack);
  // The checkbox has no text of its own, as its title is a separate label that can wrap. Without
  // this name a screen reader would have nothing to read out for it.
  writeBack_->setAccessibleName(QStringLiteral("Neue Version in pubspec.yaml schreiben"));

  auto* line = new CheckRow(writeBack_);
  line->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  row->addWidget(writeBack_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(QStringLiteral("Neue Version in pubspec.yaml schreiben"));
  title->setObjectName(QStringLiteral("versionConflictWriteBackTitle"));
  title->setWordWrap(true);
  texts->addWidget(title);
  auto* subtitle = smallLabel(QStringLiteral("Nur die version:-Zeile, ohne Commit."));
  subtitle->setObjectName(QStringLiteral("versionConflictWriteBackSubtitle"));
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);
  return line;
}

QWidget* VersionConflictDialog::buttonRow() {
  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("versionConflictCancel"));
  cancel->setProperty(kVariantProperty, QStringLiteral("text"));
  // Push buttons in a dialog are auto-default unless told otherwise, and would take over Return
  // when focused. Switched off here and below, Return stays with the filled button even while
  // another one has the focus.
  cancel->setAutoDefault(false);
  // Escape ends in reject() as well, so both ways of cancelling take the same path.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  for (const VersionConflictOption& option : versionConflictOptions(conflict_)) {
    auto* button = new QPushButton(QString::fromStdString(option.label));
    button->setObjectName(QString::fromLatin1(objectNameOf(option.choice)));
    button->setProperty(kVariantProperty, variantOf(option.kind));
    button->setAutoDefault(false);
    // Return takes the default way, as its filled button says.
    button->setDefault(option.kind == VersionConflictButtonKind::filled);
    // The choice is copied into the handler because `option` belongs to a temporary list that is
    // gone after the loop.
    connect(button, &QPushButton::clicked, this,
            [this, choice = option.choice] { choose(choice); });
    row->addWidget(button);
  }
  return buttons;
}

bool VersionConflictDialog::writeBack() const { return writeBack_->isChecked(); }

void VersionConflictDialog::choose(VersionConflictChoice choice) {
  // Stored before accept(), which emits finished: the handler connected in
  // showVersionConflictDialog reads the result at that point. The checkbox is read only now, so
  // its last state counts.
  result_ = resolveVersionConflict(conflict_, choice, writeBack());
  accept();
}

// Opens the dialog for the window that contains `context`, or without a parent when `context` is
// null, and returns at once. `done` may be empty; otherwise it runs when the dialog finishes,
// whether by a choice or by cancelling.
VersionConflictDialog* showVersionConflictDialog(
    QWidget* context, const VersionConflict& conflict, bool writeBack,
    std::function<void(std::optional<VersionConflictResult>)> done) {
  auto* dialog =
      new VersionConflictDialog(conflict, writeBack, context ? context->window() : nullptr);
  // The integer code of finished is ignored, since the dialog's own result carries the choice.
  // With the dialog as context object, the connection and the stored callback go away together
  // with it.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
    if (done) done(dialog->result());
  });
  // open() does not wait as exec() would, so the caller goes on while the dialog is still showing
  // and must take the answer from `done`.
  dialog->open();
  return dialog;
}

}  // namespace anvilo
