/*
 * Keeps chips, project rows and buttons in step with choices_ (project id to preset id),
 * platform_, busy_ and skipped_. A configuration change runs rebuild(), which replaces chips and
 * rows, while choices_ survives because it is keyed by id and not by widget. Chips, rows and a
 * finished round write the state first and then call refresh(), which derives labels, enabled
 * states and the banner from it. start() hands a copy of the selection to the static coroutine
 * send(), which reports to finishSending() if the dialog still exists. showBatchBuildDialog()
 * relies on enqueued coming before finished to pass the count on.
 */
#include "ui/queue/batch_build_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>
#include <set>

#include "client/client_state.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/visuals.h"
#include "ui/log/toggle_chip.h"
#include "ui/queue/project_row.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: batchBuildDialog, batchTitle, batchIntro, batchChip_<platform>
// (e.g. batchChip_android), batchChipFirst, batchProjects, batchUploadAfter,
// batchClean, batchSkipped (the banner), batchCancel, batchStart,
// batchSpinner (and the project rows' own).

namespace anvilo {

namespace {

constexpr int kWidth = 680;
constexpr int kListHeight = 360;
constexpr int kIconSize = 18;

// The size is passed along because a string_view need not end in a null character; the bytes are
// read as UTF-8.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// One takes the singular, everything else the plural: 1 gives "1 Build", 0 gives "0 Builds", 3
// gives "3 Builds".
QString builds(int count) {
  return count == 1 ? QStringLiteral("1 Build") : QStringLiteral("%1 Builds").arg(count);
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setProperty(kRoleProperty, QStringLiteral("divider"));
  return line;
}

// Off the screen and out of the tree at once, deleted on a later turn: it may
// be inside one of its own signals.
void drop(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace

BatchBuildDialog::BatchBuildDialog(client::ConfigNotifier& config, client::BuildStarter& starter,
                                   const Theme& theme, QWidget* parent)
    : QDialog(parent), config_(config), starter_(starter), theme_(theme) {
  setObjectName(QStringLiteral("batchBuildDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Alle in die Warteschlange"));
  openAtWidth(*this, kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(10);

  auto* title = new QLabel(QStringLiteral("Alle in die Warteschlange"));
  title->setObjectName(QStringLiteral("batchTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  column->addWidget(title);

  auto* intro = new QLabel(
      QStringLiteral("Ein Preset pro Projekt. Version aus der pubspec.yaml, Build-Nummer über "
                     "der höchsten im Store – wie im Build-Tab ohne Anpassungen."));
  intro->setObjectName(QStringLiteral("batchIntro"));
  intro->setWordWrap(true);
  intro->setStyleSheet(QStringLiteral("font-size: 12px;"));
  column->addWidget(intro);

  chipRow_ = new QHBoxLayout;
  chipRow_->setSpacing(8);
  column->addLayout(chipRow_);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("batchProjects"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  projectList_ = scroll;
  auto* list = new QWidget;
  rowList_ = new QVBoxLayout(list);
  rowList_->setContentsMargins(0, 0, 0, 0);
  rowList_->setSpacing(2);
  scroll->setWidget(list);
  column->addWidget(scroll);

  column->addWidget(divider());
  upload_ = new QCheckBox(QStringLiteral("Nach erfolgreichem Build hochladen"));
  upload_->setObjectName(QStringLiteral("batchUploadAfter"));
  // Set before the connect below, so showing the initial value does not write back into
  // uploadAfter_.
  upload_->setChecked(uploadAfter_);
  connect(upload_, &QCheckBox::toggled, this, [this](bool on) { uploadAfter_ = on; });
  column->addWidget(upload_);
  auto* uploadHint =
      new QLabel(QStringLiteral("Nur wo ein Upload-Weg eingerichtet ist. Eine schon hochgeladene "
                                "Build-Nummer wird übersprungen."));
  uploadHint->setWordWrap(true);
  uploadHint->setContentsMargins(26, 0, 0, 0);
  uploadHint->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme_.colors().outline)));
  column->addWidget(uploadHint);
  cleanCheck_ = new QCheckBox(QStringLiteral("Clean Build (flutter clean vorher)"));
  cleanCheck_->setObjectName(QStringLiteral("batchClean"));
  cleanCheck_->setChecked(clean_);
  connect(cleanCheck_, &QCheckBox::toggled, this, [this](bool on) { clean_ = on; });
  column->addWidget(cleanCheck_);

  bannerSlot_ = new QVBoxLayout;
  bannerSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(bannerSlot_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"));
  cancel_->setObjectName(QStringLiteral("batchCancel"));
  cancel_->setProperty(kVariantProperty, QStringLiteral("text"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then press
  // one. With this off here and on the start button, Return does not send the batch by accident.
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_);
  start_ = new QPushButton;
  start_->setObjectName(QStringLiteral("batchStart"));
  start_->setProperty(kVariantProperty, QStringLiteral("filled"));
  start_->setIconSize(QSize(kIconSize, kIconSize));
  start_->setAutoDefault(false);
  // The spinner takes the icon's place while the requests are away.
  auto* spinnerPlace = new QHBoxLayout(start_);
  spinnerPlace->setContentsMargins(14, 0, 0, 0);
  // As a child of the button the spinner moves and hides with it; refresh() shows it exactly while
  // busy_ is set.
  spinner_ = new ProgressCircle(14, 2);
  spinner_->setObjectName(QStringLiteral("batchSpinner"));
  spinner_->setColor(theme_.colors().onPrimary);
  spinnerPlace->addWidget(spinner_, 0, Qt::AlignVCenter);
  spinnerPlace->addStretch(1);
  connect(start_, &QPushButton::clicked, this, &BatchBuildDialog::start);
  buttons->addWidget(start_);
  column->addLayout(buttons);

  // Toasts of the dialog show over it, above its buttons.
  (new ToastHost(this))->keepClearOf(cancel_);

  // The configuration can change while the dialog is open, even during sending; rebuild() ends in
  // refresh(), so newly made rows are locked too while busy_ is set.
  connect(&config_, &client::ConfigNotifier::changed, this, &BatchBuildDialog::rebuild);
  // There are no rows yet, so this mainly fills choices_; rebuild() then creates the rows with
  // these choices already in place.
  applyPlatform(BuildPlatform::android);
  rebuild();
}

BatchBuildDialog::~BatchBuildDialog() = default;

// Walks the configuration rather than choices_, which may still hold ids of projects that are
// gone. A chosen preset that no longer exists is passed over silently, so the result can be
// shorter than the number of choices. Projects and presets are copied, which lets send() keep
// using them after the configuration has changed.
std::vector<std::pair<Project, BuildPreset>> BatchBuildDialog::selection() const {
  std::vector<std::pair<Project, BuildPreset>> chosen;
  for (const Project& project : config_.state().config.projects) {
    auto choice = choices_.find(project.id);
    if (choice == choices_.end() || !choice->second) continue;
    if (const BuildPreset* preset = project.presetById(*choice->second)) {
      chosen.emplace_back(project, *preset);
    }
  }
  return chosen;
}

// Presets are searched in the project's own order. With presets iOS A, Android B, Android C, the
// Android chip picks B, and an empty platform picks A. A project without a match gets an empty
// choice stored, so an earlier pick does not linger.
void BatchBuildDialog::applyPlatform(std::optional<BuildPlatform> platform) {
  platform_ = platform;
  for (const Project& project : config_.state().config.projects) {
    auto preset =
        std::find_if(project.presets.begin(), project.presets.end(),
                     [&](const BuildPreset& p) { return !platform || p.platform == *platform; });
    choices_[project.id] = preset == project.presets.end() ? Choice{} : Choice(preset->id);
  }
  for (ProjectRow* row : rows_) row->setChoice(choices_[row->projectId()]);
  refresh();
}

// Leaves choices_ alone: picks survive a configuration change, and a project added since then has
// no entry and starts as not chosen.
void BatchBuildDialog::rebuild() {
  rebuildChips();
  rebuildRows();
  refresh();
}

void BatchBuildDialog::rebuildChips() {
  // Collected first so that a platform gets a chip once, however many presets use it, and none
  // when no preset does. The loop over enumValues then fixes the chip order, with the chip for any
  // platform last.
  std::set<BuildPlatform> present;
  for (const Project& project : config_.state().config.projects) {
    for (const BuildPreset& preset : project.presets) present.insert(preset.platform);
  }
  std::vector<std::optional<BuildPlatform>> wanted;
  for (BuildPlatform platform : enumValues<BuildPlatform>()) {
    if (present.count(platform)) wanted.emplace_back(platform);
  }
  wanted.emplace_back(std::nullopt);

  for (auto& [platform, chip] : chips_) drop(chip);
  chips_.clear();
  while (chipRow_->count() > 0) delete chipRow_->takeAt(0);
  for (const std::optional<BuildPlatform>& platform : wanted) {
    auto* chip = new ToggleChip(
        theme_, platform ? text(label(*platform)) : QStringLiteral("Erstes Preset"), false, {});
    chip->setObjectName(platform ? QStringLiteral("batchChip_") + text(wire(*platform))
                                 : QStringLiteral("batchChipFirst"));
    // Also a chip already selected applies its platform again.
    connect(chip, &ToggleChip::clicked, this, [this, platform] { applyPlatform(platform); });
    chips_.emplace_back(platform, chip);
    chipRow_->addWidget(chip);
  }
  chipRow_->addStretch(1);
}

void BatchBuildDialog::rebuildRows() {
  for (ProjectRow* row : rows_) drop(row);
  rows_.clear();
  while (rowList_->count() > 0) delete rowList_->takeAt(0);
  for (const Project& project : config_.state().config.projects) {
    auto choice = choices_.find(project.id);
    // The callback takes a copy of the id, since `project` refers into the configuration, which
    // may be replaced while the row is still alive.
    auto* row = new ProjectRow(
        theme_, project, choice == choices_.end() ? Choice{} : choice->second,
        [this, id = project.id](Choice picked) { setChoice(id, std::move(picked)); });
    rows_.push_back(row);
    rowList_->addWidget(row);
  }
  rowList_->addStretch(1);
  // As high as the rows, scrolling beyond 360.
  const int rowsHeight = rowList_->sizeHint().height();
  // Rows adding up to 200 pixels give a list 200 high; rows adding up to 500 give 360 and a scroll
  // bar.
  projectList_->setFixedHeight(std::min(rowsHeight, kListHeight));
}

// Runs inside the row's own signal, so it updates the row in place instead of rebuilding the list.
// The row is told its choice back because checkbox and dropdown show the same value and the user
// touched just one of them.
void BatchBuildDialog::setChoice(const std::string& projectId, Choice choice) {
  choices_[projectId] = std::move(choice);
  // `choice` has been moved from by now, so the row is given the stored value.
  for (ProjectRow* row : rows_) {
    if (row->projectId() == projectId) row->setChoice(choices_[projectId]);
  }
  refresh();
}

void BatchBuildDialog::refresh() {
  for (auto& [platform, chip] : chips_) {
    // Two empty optionals compare equal, which is how the chip for any platform gets marked.
    // Picking a preset in a row leaves platform_ as it is, so the mark shows the last chip
    // applied, not what the rows hold.
    chip->setChecked(platform == platform_);
    chip->setEnabled(!busy_);
  }
  for (ProjectRow* row : rows_) row->setBusy(busy_);
  upload_->setEnabled(!busy_);
  cleanCheck_->setEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  cancel_->setText(skipped_.isEmpty() ? QStringLiteral("Abbrechen") : QStringLiteral("Schließen"));

  // Counted through selection(), so the button shows what would really be sent, without choices
  // whose preset has vanished.
  const int count = static_cast<int>(selection().size());
  start_->setText(builds(count) + QStringLiteral(" einreihen"));
  start_->setEnabled(!busy_ && count > 0);
  start_->setIcon(busy_ ? QIcon() : icon("queue", theme_.colors().onPrimary, kIconSize));
  spinner_->setVisible(busy_);

  // The banner is made anew on each refresh from skipped_; clearing that list and refreshing is
  // enough to remove it.
  if (banner_) {
    drop(banner_);
    banner_ = nullptr;
  }
  if (!skipped_.isEmpty()) {
    banner_ = new MessageBanner(theme_, QStringLiteral("Nicht eingereiht"), IssueSeverity::warning,
                                {}, skipped_);
    banner_->setObjectName(QStringLiteral("batchSkipped"));
    bannerSlot_->addWidget(banner_);
  }
}

void BatchBuildDialog::start() {
  // start() is public and can be called without the button, so the disabled state alone would not
  // stop a second round from overlapping the first.
  if (busy_) return;
  std::vector<std::pair<Project, BuildPreset>> chosen = selection();
  if (chosen.empty()) return;
  busy_ = true;
  skipped_.clear();
  refresh();
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle. The options are passed by value, as they stand at this moment.
  send(QPointer<BatchBuildDialog>(this), starter_, std::move(chosen), clean_, uploadAfter_);
}

// Static, with its data taken by value, so it touches no member after the dialog is gone;
// `starter` is a reference and must live until the last answer. Each request is awaited before the
// next begins, in configuration order.
QCoro::Task<void> BatchBuildDialog::send(QPointer<BatchBuildDialog> dialog,
                                         client::BuildStarter& starter,
                                         std::vector<std::pair<Project, BuildPreset>> selection,
                                         bool clean, bool uploadAfter) {
  Outcome outcome;
  for (const auto& [project, preset] : selection) {
    // Decided per project, so one batch can mix runs with and without upload.
    const bool upload = sendsUpload(project, uploadAfter);
    QString refusal;
    // The try sits inside the loop: a request that throws becomes a skipped line for its project,
    // and the remaining ones are still sent.
    try {
      client::PresetEnqueue answer = co_await starter.enqueuePreset(project, preset, clean, upload);
      if (answer.run) {
        ++outcome.queued;
        outcome.queuedProjects.push_back(project.id);
        continue;
      }
      refusal = text(answer.skipped.value_or(""));
    } catch (const std::exception& error) {
      refusal = text(failureText(error));
    }
    outcome.skipped << text(project.name) + QStringLiteral(": ") + refusal;
  }
  // The QPointer turns null when the dialog is destroyed, and the outcome is then discarded.
  if (dialog) dialog->finishSending(outcome);
}

void BatchBuildDialog::finishSending(const Outcome& outcome) {
  busy_ = false;
  if (outcome.skipped.isEmpty()) {
    // Must come before accept(), which triggers finished: the handler there reads the count stored
    // by this signal. The count covers this round alone, so a retry after 2 queued and 1 skipped
    // reports 1.
    emit enqueued(outcome.queued);
    accept();
    return;
  }
  // With three projects chosen and one refused, the two queued ones lose their choice here,
  // selection() shrinks to one and the button reads "1 Build einreihen".
  skipped_ = outcome.skipped;
  // What was queued is off the list: pressing again sends only the rest.
  for (const std::string& projectId : outcome.queuedProjects) choices_[projectId] = std::nullopt;
  for (ProjectRow* row : rows_) row->setChoice(choices_[row->projectId()]);
  refresh();
  showToast(this, QStringLiteral("%1 eingereiht, %2 übersprungen.")
                      .arg(outcome.queued)
                      .arg(outcome.skipped.size()));
}

bool BatchBuildDialog::sendsUpload(const Project& project, bool uploadAfter) {
  return uploadAfter && !project.uploadConfig.isEmpty();
}

QString BatchBuildDialog::resultMessage(int count) {
  if (count == 0) return QStringLiteral("Nichts eingereiht.");
  return builds(count) + QStringLiteral(" eingereiht – Fortschritt unter „Warteschlange\".");
}

BatchBuildDialog* showBatchBuildDialog(QWidget* context, client::ClientState& state,
                                       std::function<void(std::optional<int>)> done) {
  auto* dialog = new BatchBuildDialog(state.config(), state.buildStarter(), themeOfApplication(),
                                      context ? context->window() : nullptr);
  // Shared by both handlers below, which run after this function has returned. It stays empty
  // unless enqueued fires, so a dismissed dialog passes none to `done`.
  auto count = std::make_shared<std::optional<int>>();
  // The calling widget may be destroyed while the dialog is open, hence the guarded pointer.
  QPointer<QWidget> caller(context);
  QObject::connect(dialog, &BatchBuildDialog::enqueued, dialog, [count, caller](int queued) {
    *count = queued;
    if (caller) showToast(caller, BatchBuildDialog::resultMessage(queued));
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [count, done = std::move(done)](int) {
    if (done) done(*count);
  });
  // open() returns at once instead of blocking, so the result reaches the caller through `done`.
  dialog->open();
  return dialog;
}

}  // namespace anvilo
