/*
 * Runs one command through a client::CommandRun and shows its course in a dialog. The constructor
 * builds the widgets; the first show event starts the run, whose linesAdded signal feeds the list
 * model and whose finished signal stores the exit code or the start error. running_, startError_,
 * exitCode_ and the model's lines are the state that refresh() turns into icon, page, footer text
 * and buttons, so a change to them shows only after that call. running_ also guards done() and
 * closeEvent(), so closing is refused until the run has reported its end.
 */
#include "ui/commands/command_output_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "client/commands.h"
#include "ui/commands/command_output_model.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: commandOutputDialog, commandSpinner, commandStatusIcon,
// commandTitle, commandLine, commandOutput, commandStartError, commandFooter,
// commandCopyOutput, commandCancel, commandClose.

namespace anvilo {

namespace {

constexpr QRgb kSuccessGreen = 0xFF43A047;
constexpr int kMaxWidth = 820;
constexpr int kMaxHeight = 620;

QFrame* divider() {
  auto* line = new QFrame;
  line->setProperty(kRoleProperty, QStringLiteral("divider"));
  return line;
}

// The output list: Copy takes every selected line (Qt's own copies only the
// current one).
class OutputList : public QListView {
 public:
  explicit OutputList(const CommandOutputModel* model) : model_(model) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!event->matches(QKeySequence::Copy)) {
      QListView::keyPressEvent(event);
      return;
    }
    QModelIndexList rows = selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList picked;
    for (const QModelIndex& row : rows) picked << model_->lines().value(row.row());
    // With nothing selected the clipboard keeps its content, and the key still counts as handled.
    if (!picked.isEmpty()) QGuiApplication::clipboard()->setText(picked.join(QLatin1Char('\n')));
    event->accept();
  }

 private:
  const CommandOutputModel* model_;
};

// Keeps the run alive until its cancel request is answered.
QCoro::Task<void> cancelRun(std::shared_ptr<client::CommandRun> run) { co_await run->cancel(); }

}  // namespace

// `api` is kept by reference and has to outlive the dialog; of `theme` only the error colour is
// kept for later.
CommandOutputDialog::CommandOutputDialog(ApiClient& api, const Theme& theme,
                                         CommandOutputRequest request, QWidget* parent)
    : QDialog(parent), api_(api), request_(std::move(request)), errorColor_(theme.colors().error) {
  setObjectName(QStringLiteral("commandOutputDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(request_.title);
  openAtSize(*this, QSize(kMaxWidth, kMaxHeight));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());

  // The block shows at most two lines of the command, but its copy button copies all of it.
  auto* command = new CopyableCodeBlock(theme, QString::fromStdString(request_.command), {}, 2);
  command->setObjectName(QStringLiteral("commandLine"));
  auto* commandRow = new QHBoxLayout;
  commandRow->setContentsMargins(20, 0, 20, 0);
  commandRow->addWidget(command);
  column->addLayout(commandRow);
  column->addSpacing(10);
  column->addWidget(divider());

  // The output area: the lines, or the start error in their place.
  model_ = new CommandOutputModel(errorColor_, this);
  output_ = new OutputList(model_);
  output_->setObjectName(QStringLiteral("commandOutput"));
  output_->setModel(model_);
  // Lets the view measure one row and use that size for the others, which keeps long outputs
  // quick. It relies on all rows being equally high.
  output_->setUniformItemSizes(true);
  output_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  output_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  output_->setFrameShape(QFrame::NoFrame);
  output_->setFont(codeFont());
  output_->setStyleSheet(
      QStringLiteral("QListView { padding: 8px 20px; } "
                     "QListView::item { padding: 0px 0px; border: none; }"));
  startErrorLabel_ = new QLabel;
  startErrorLabel_->setObjectName(QStringLiteral("commandStartError"));
  startErrorLabel_->setWordWrap(true);
  startErrorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  startErrorLabel_->setMargin(20);
  startErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  startErrorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(errorColor_)));
  auto* outputArea = new QWidget;
  outputPages_ = new QStackedLayout(outputArea);
  outputPages_->addWidget(output_);
  outputPages_->addWidget(startErrorLabel_);
  // The stretch gives the spare height to the output area and none to the header, the command or
  // the footer.
  column->addWidget(outputArea, 1);

  column->addWidget(divider());
  QWidget* footer = buildFooter(theme);
  column->addWidget(footer);

  // Toasts of the copy buttons show inside the dialog, above its footer.
  (new ToastHost(this))->keepClearOf(footer);
  // Has to come last, because it touches widgets of the header, the output area and the footer.
  refresh();
}

CommandOutputDialog::~CommandOutputDialog() = default;

QWidget* CommandOutputDialog::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 16, 20, 10);
  row->setSpacing(0);
  // Spinner and status icon are neighbours in the row, but refresh() shows exactly one of them.
  spinner_ = new ProgressCircle(15, 2);
  spinner_->setObjectName(QStringLiteral("commandSpinner"));
  row->addWidget(spinner_);
  statusIcon_ = new QLabel;
  statusIcon_->setObjectName(QStringLiteral("commandStatusIcon"));
  statusIcon_->setFixedSize(17, 17);
  row->addWidget(statusIcon_);
  row->addSpacing(10);
  auto* title = new QLabel(request_.title);
  title->setObjectName(QStringLiteral("commandTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  return header;
}

QWidget* CommandOutputDialog::buildFooter(const Theme& theme) {
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(0);
  footer_ = new QLabel;
  footer_->setObjectName(QStringLiteral("commandFooter"));
  footer_->setWordWrap(true);
  row->addWidget(footer_, 1);

  copyOutput_ = new QPushButton(icon("content_copy", theme.colors().primary, 15),
                                QStringLiteral("Ausgabe kopieren"));
  copyOutput_->setObjectName(QStringLiteral("commandCopyOutput"));
  copyOutput_->setProperty(kVariantProperty, QStringLiteral("text"));
  copyOutput_->setIconSize(QSize(15, 15));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one of them.
  copyOutput_->setAutoDefault(false);
  connect(copyOutput_, &QPushButton::clicked, this, [this] {
    // The lines are joined on each click, so a copy taken while the command runs holds what has
    // arrived so far.
    copyWithToast(this, model_->lines().join(QLatin1Char('\n')), QStringLiteral("Ausgabe kopiert"));
  });
  row->addWidget(copyOutput_);
  row->addSpacing(8);

  cancel_ = new QPushButton(QStringLiteral("Abbrechen"));
  cancel_->setObjectName(QStringLiteral("commandCancel"));
  cancel_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CommandOutputDialog::cancel);
  row->addWidget(cancel_);

  close_ = new QPushButton(QStringLiteral("Schließen"));
  close_->setObjectName(QStringLiteral("commandClose"));
  close_->setProperty(kVariantProperty, QStringLiteral("filled"));
  close_->setAutoDefault(false);
  // refresh() hides this button while the command runs, the time in which done() would refuse.
  connect(close_, &QPushButton::clicked, this, [this] { done(succeeded() ? Accepted : Rejected); });
  row->addWidget(close_);
  return footer;
}

// An empty exitCode_ compares unequal to 0, so a run that ended without an exit code does not
// count as succeeded.
bool CommandOutputDialog::succeeded() const { return !running_ && !startError_ && exitCode_ == 0; }

const QStringList& CommandOutputDialog::outputLines() const { return model_->lines(); }

void CommandOutputDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can come again, for example when a minimised window is restored; started_ keeps
  // the command from running twice.
  if (!started_) start();
}

void CommandOutputDialog::start() {
  started_ = true;
  run_ = client::CommandRun::start(api_, request_.command, request_.env, request_.extraPath,
                                   request_.shellMode, request_.workingDirectory);
  // The run emits nothing before the next turn of the loop, so nothing is
  // missed; with this dialog as context nothing arrives after it has gone.
  connect(run_.get(), &client::CommandRun::linesAdded, this, &CommandOutputDialog::appendLines);
  connect(run_.get(), &client::CommandRun::finished, this, &CommandOutputDialog::onRunFinished);
}

void CommandOutputDialog::appendLines(const std::vector<std::string>& lines) {
  const bool hadLines = !model_->lines().isEmpty();
  model_->append(lines);
  // Only the first lines change what refresh() shows, by making the copy button appear. Later ones
  // need just the scrolling.
  if (!hadLines) refresh();
  // After the rows are laid out, so that the newest line is the last one
  // visible even when the user had scrolled up.
  QTimer::singleShot(0, output_, [list = output_] { list->scrollToBottom(); });
  output_->scrollToBottom();
}

void CommandOutputDialog::onRunFinished() {
  // run_ is emptied below, so a second call ends here and cancel() does nothing from then on.
  if (!run_) return;
  running_ = false;
  exitCode_ = run_->exitCode();
  if (const auto& error = run_->startError()) startError_ = QString::fromStdString(*error);
  // Released on the next turn: the run is still inside its own signal here.
  QTimer::singleShot(0, [run = std::move(run_)] {});
  refresh();
  // Emitted last, so a listener finds the final result and the updated widgets, and may close the
  // dialog because done() no longer refuses.
  emit commandEnded();
}

void CommandOutputDialog::cancel() {
  if (!run_ || !running_) return;
  // Only sends the request. running_ stays true until the run emits finished, so the dialog stays
  // open meanwhile; the callback is empty because onRunFinished() handles the end.
  ifStillShown(this, cancelRun(run_), [] {});
}

// accept() and reject() of QDialog both go through done(), and Escape calls reject(), so this one
// check covers them all.
void CommandOutputDialog::done(int result) {
  // Closing while the command runs would leave it running unseen.
  if (running_) return;
  QDialog::done(result);
}

void CommandOutputDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    // An ignored close event leaves the window open.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Computes the whole view from the state, so it can run any number of times once the widgets
// exist. For example, exit code 2 without a start error gives the error icon, the output page,
// "Fehlgeschlagen (Exit 2)" in the error colour, and the close button in place of the cancel
// button.
void CommandOutputDialog::refresh() {
  spinner_->setVisible(running_);
  statusIcon_->setVisible(!running_);
  if (running_) {
    statusIcon_->setProperty("status", QStringLiteral("running"));
  } else {
    const bool ok = succeeded();
    statusIcon_->setProperty("status", ok ? QStringLiteral("succeeded") : QStringLiteral("failed"));
    statusIcon_->setPixmap(ok ? iconPixmap("check_circle_outline", QColor(kSuccessGreen), 17)
                              : iconPixmap("error_outline", errorColor_, 17));
  }

  if (startError_) {
    startErrorLabel_->setText(
        QStringLiteral("Prozess konnte nicht gestartet werden: %1").arg(*startError_));
    outputPages_->setCurrentWidget(startErrorLabel_);
  } else {
    outputPages_->setCurrentWidget(output_);
  }

  // A start error is already explained in the output area, so the footer stays empty, and the
  // style of an earlier state is dropped.
  if (running_ || startError_) {
    footer_->clear();
    footer_->setStyleSheet({});
  } else if (succeeded()) {
    footer_->setText(request_.successMessage);
    footer_->setStyleSheet(QStringLiteral("font-size: 12px;"));
  } else {
    // -1 is shown when the run ended with neither an exit code nor a start error.
    footer_->setText(QStringLiteral("Fehlgeschlagen (Exit %1)").arg(exitCode_.value_or(-1)));
    footer_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(errorColor_)));
  }

  copyOutput_->setVisible(!model_->lines().isEmpty());
  cancel_->setVisible(running_);
  close_->setVisible(!running_);
}

CommandOutputDialog* showCommandOutputDialog(QWidget* context, ApiClient& api,
                                             CommandOutputRequest request,
                                             std::function<void(bool succeeded)> done) {
  auto* dialog = new CommandOutputDialog(api, themeOfApplication(), std::move(request),
                                         context ? context->window() : nullptr);
  // `done` gets succeeded() and not the dialog's result code, so leaving with Escape after a
  // successful run still reports true. An empty `done` is skipped.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
    if (done) done(dialog->succeeded());
  });
  // Returns without waiting for the dialog to close; the show event it causes starts the command.
  dialog->open();
  return dialog;
}

}  // namespace anvilo
