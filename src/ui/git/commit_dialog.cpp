/*
 * Asks which changed files to commit, with which message, and whether to push afterwards; it runs
 * no git command itself. The dialog keeps the list of changes and one checkbox for each, and edits
 * to the ticks, the message or the push switch lead to refresh(), which updates the confirm
 * button. Confirming emits the request and then closes the dialog. openCommitDialog stores that
 * request and hands it to its callback once the dialog has finished, so a dialog closed in another
 * way yields nothing.
 */
#include "ui/git/commit_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "ui/common/dialog_size.h"
#include "ui/common/visuals.h"
#include "ui/theme/theme.h"

// Control names: gitCommitDialog, gitCommitTitle, gitCommitMessage,
// gitCommitFiles, gitCommitFile (one per change, property "path"),
// gitCommitPushSwitch, gitCommitCancel, gitCommitConfirm.

namespace anvilo {

namespace {

constexpr int kWidth = 560;
constexpr int kMaxListHeight = 280;

QString titleFor(const std::optional<std::string>& branch) {
  if (!branch) return QStringLiteral("Commit & Push");
  // The closing quote is the plain one, as the title has always read.
  return QStringLiteral("Commit & Push auf „%1\"").arg(QString::fromStdString(*branch));
}

}  // namespace

std::string suggestCommitMessage(const std::vector<GitChange>& changes,
                                 std::optional<int64_t> buildNumber,
                                 const std::optional<std::string>& versionName) {
  // The set drops duplicates, so the size check further down counts distinct paths.
  std::set<std::string> paths;
  for (const GitChange& change : changes) paths.insert(change.path);
  // Checked first, so the version message wins when ".fvmrc" has changed too. Name "1.4.0" with
  // build 12 gives "Version 1.4.0+12", without a build "Version 1.4.0". The path must match
  // exactly: a pubspec.yaml in a subfolder does not count.
  if (paths.contains("pubspec.yaml") && versionName) {
    std::string message = "Version " + *versionName;
    if (buildNumber) message += "+" + std::to_string(*buildNumber);
    return message;
  }
  // An empty list, or pubspec.yaml alone without a known version name, falls through to the
  // general message.
  if (paths.size() == 1 && *paths.begin() == ".fvmrc") return "Flutter-Version aktualisiert";
  return "Änderungen aus der Anvilo";
}

CommitDialog::CommitDialog(std::vector<GitChange> changes, const QString& suggestedMessage,
                           const std::optional<std::string>& branch, QWidget* parent)
    : QDialog(parent), changes_(std::move(changes)) {
  setObjectName(QStringLiteral("gitCommitDialog"));
  // Since the dialog deletes itself, it must be created with new, and plain pointers to it are
  // invalid after closing.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(titleFor(branch));
  openAtWidth(*this, kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(0);

  auto* title = new QLabel(titleFor(branch));
  title->setObjectName(QStringLiteral("gitCommitTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  title->setWordWrap(true);
  column->addWidget(title);
  column->addSpacing(16);

  auto* messageLabel = new QLabel(QStringLiteral("Commit-Nachricht"));
  column->addWidget(messageLabel);
  column->addSpacing(4);
  message_ = new QLineEdit(suggestedMessage);
  message_->setObjectName(QStringLiteral("gitCommitMessage"));
  messageLabel->setBuddy(message_);
  // Each control gets its first value before its signal is connected. refresh() uses message_,
  // pushSwitch_ and confirm_, which are uninitialised until the constructor has created them, so
  // it must not run earlier than the call at the end.
  connect(message_, &QLineEdit::textChanged, this, &CommitDialog::refresh);
  column->addWidget(message_);
  column->addSpacing(16);

  auto* filesLabel = new QLabel(QStringLiteral("Dateien"));
  filesLabel->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  column->addWidget(filesLabel);
  column->addSpacing(4);
  column->addWidget(buildFileList());
  column->addSpacing(12);

  pushSwitch_ = new QCheckBox(QStringLiteral("Danach pushen"));
  pushSwitch_->setObjectName(QStringLiteral("gitCommitPushSwitch"));
  pushSwitch_->setChecked(true);
  connect(pushSwitch_, &QCheckBox::toggled, this, &CommitDialog::refresh);
  column->addWidget(pushSwitch_);
  column->addSpacing(20);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("gitCommitCancel"));
  cancel->setProperty(kVariantProperty, QStringLiteral("text"));
  // Push buttons in a dialog are auto-default, so a focused cancel button would take over the
  // Enter key. With this off, Enter stays with the confirm button.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  actions->addSpacing(8);
  confirm_ = new QPushButton;
  confirm_->setObjectName(QStringLiteral("gitCommitConfirm"));
  confirm_->setProperty(kVariantProperty, QStringLiteral("filled"));
  confirm_->setDefault(true);
  connect(confirm_, &QPushButton::clicked, this, [this] {
    if (!confirm_->isEnabled()) return;
    // The request must go out before accept(), which leads to finished(); by then openCommitDialog
    // has to have it stored.
    emit committed(request());
    accept();
  });
  actions->addWidget(confirm_);
  column->addLayout(actions);

  // Gives the confirm button its first text and state; it was created without a label.
  refresh();
}

// Adds one checkbox to ticks_ for each entry of changes_, in the same order. request() pairs the
// two by index, so neither may be reordered or filtered alone, and a second call would append the
// ticks again.
QWidget* CommitDialog::buildFileList() {
  auto* rows = new QWidget;
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(2);
  for (const GitChange& change : changes_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* tick = new QCheckBox;
    tick->setObjectName(QStringLiteral("gitCommitFile"));
    tick->setProperty("path", QString::fromStdString(change.path));
    tick->setChecked(true);
    connect(tick, &QCheckBox::toggled, this, &CommitDialog::refresh);
    ticks_.push_back(tick);
    row->addWidget(tick, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* path = new QLabel(QString::fromStdString(change.path));
    path->setFont(codeFont());
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(path);
    auto* label = new QLabel(QString::fromStdString(change.label()));
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    texts->addWidget(label);
    row->addLayout(texts, 1);
    list->addLayout(row);
  }
  // Keeps the rows at the top when the area is higher than they need.
  list->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("gitCommitFiles"));
  scroll->setWidget(rows);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The height is worked out once all rows are in the layout: rows that need 120 pixels give a
  // list of 120, rows that need 400 one of 280.
  scroll->setMaximumHeight(kMaxListHeight);
  // As high as the rows up to the limit, then it scrolls.
  scroll->setFixedHeight(std::min(kMaxListHeight, rows->sizeHint().height()));
  return scroll;
}

CommitRequest CommitDialog::request() const {
  CommitRequest request;
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    if (ticks_[i]->isChecked()) request.paths.push_back(changes_[i].path);
  }
  // The message goes out as typed; refresh() trims just a copy for its check.
  request.message = message_->text().toStdString();
  request.push = pushSwitch_->isChecked();
  return request;
}

void CommitDialog::refresh() {
  confirm_->setText(pushSwitch_->isChecked() ? QStringLiteral("Committen und pushen")
                                             : QStringLiteral("Committen"));
  // With no changes at all any_of is false, so the confirm button stays disabled.
  const bool anyTicked = std::any_of(ticks_.begin(), ticks_.end(),
                                     [](const QCheckBox* tick) { return tick->isChecked(); });
  // A message of spaces alone counts as empty.
  confirm_->setEnabled(anyTicked && !message_->text().trimmed().isEmpty());
}

void CommitDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // With the focus here the user can type at once, or press Enter to confirm the suggested
  // message.
  message_->setFocus();
}

CommitDialog* openCommitDialog(QWidget* context, std::vector<GitChange> changes,
                               const QString& suggestedMessage,
                               const std::optional<std::string>& branch,
                               std::function<void(std::optional<CommitRequest>)> done) {
  auto* dialog = new CommitDialog(std::move(changes), suggestedMessage, branch,
                                  context ? context->window() : nullptr);
  // Both handlers run after this function has returned and need the same slot, hence the shared
  // pointer. It stays empty unless committed() fires.
  auto answer = std::make_shared<std::optional<CommitRequest>>();
  QObject::connect(dialog, &CommitDialog::committed, dialog,
                   [answer](const CommitRequest& request) { *answer = request; });
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, done = std::move(done)](int) {
    // An empty callback is allowed; calling an empty std::function would throw.
    if (done) done(*answer);
  });
  dialog->open();
  return dialog;
}

}  // namespace anvilo
