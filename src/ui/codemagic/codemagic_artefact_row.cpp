/*
 * Shows one build artefact with its size and lets the user download it, reveal it or pass it on to
 * a store upload. The row's state is target_ (where the file belongs on disk and whether it is
 * there) plus the download flag and byte counts, and showState() derives the buttons and the
 * progress line from them. loadTarget() refreshes target_ at the start and after each download.
 * upload() chains loadTarget(), the plan, a download if the file is missing, and the check. The
 * row may be destroyed during any wait, so the coroutines test a QPointer before they touch
 * members again.
 */
#include "ui/codemagic/codemagic_artefact_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/text_paths.h"
#include "models/artifact.h"
#include "ui/codemagic/codemagic_texts.h"
#include "ui/common/feedback.h"
#include "ui/common/visuals.h"
#include "ui/setup/store_setup_dialog.h"
#include "ui/theme/icons.h"
#include "ui/upload/upload_confirm_dialog.h"
#include "ui/widgets/elided_label.h"

// Control names: codemagicArtefactRow (property "artefact" its name),
// codemagicArtefactName, codemagicArtefactFinder, codemagicArtefactStore,
// codemagicArtefactDownload (property "iconName"), codemagicArtefactProgressLine,
// codemagicArtefactProgress, codemagicArtefactProgressText.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;
// A bar's range in steps, so that sizes above what an int holds still move.
constexpr int kProgressSteps = 1000;

QString bytesText(std::optional<int64_t> bytes) { return cmText(formatBytes(bytes)); }

}  // namespace

// Without a total only the received amount is shown, with no slash.
QString CodemagicArtefactRow::progressText(int64_t received, std::optional<int64_t> total) {
  QString text = bytesText(received);
  if (total) text += QStringLiteral(" / ") + bytesText(*total);
  return text;
}

CodemagicArtefactRow::CodemagicArtefactRow(client::ClientState& state, const Theme& theme,
                                           const Project& project, const CodemagicBuild& build,
                                           const CodemagicArtefact& artefact, QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(theme),
      project_(project),
      build_(build),
      artefact_(artefact),
      type_(artifactTypeFromPath(artefact.name)) {
  setObjectName(QStringLiteral("codemagicArtefactRow"));
  setProperty("artefact", cmText(artefact.name));
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(0, 2, 0, 2);
  lines->setSpacing(4);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* name =
      new ElidedLabel(cmText(artefact.name) + QStringLiteral("  ") + bytesText(artefact.size));
  name->setObjectName(QStringLiteral("codemagicArtefactName"));
  QFont code = codeFont();
  code.setPixelSize(12);
  name->setFont(code);
  row->addWidget(name, 1);

  finder_ = new QPushButton(QStringLiteral("Im Finder"));
  finder_->setObjectName(QStringLiteral("codemagicArtefactFinder"));
  finder_->setProperty(kVariantProperty, QStringLiteral("text"));
  finder_->setAutoDefault(false);
  connect(finder_, &QPushButton::clicked, this, &CodemagicArtefactRow::revealInFinder);
  row->addWidget(finder_);

  store_ = new QPushButton(QStringLiteral("In den Store"));
  store_->setObjectName(QStringLiteral("codemagicArtefactStore"));
  store_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  store_->setAutoDefault(false);
  store_->setVisible(uploadable());
  connect(store_, &QPushButton::clicked, this,
          [this] { client::startLogged(upload(), "Artefakt in den Store geben"); });
  row->addWidget(store_);

  download_ = new QToolButton;
  download_->setObjectName(QStringLiteral("codemagicArtefactDownload"));
  download_->setAutoRaise(true);
  connect(download_, &QToolButton::clicked, this, [this] {
    // The row is passed as a parameter because a coroutine copies its parameters into its own
    // frame, while captures would die with this temporary lambda. The wrapper also drops
    // download()'s result to give a Task<void>.
    client::startLogged(
        [](CodemagicArtefactRow* row) -> QCoro::Task<void> { co_await row->download(); }(this),
        "Artefakt laden");
  });
  row->addWidget(download_);
  lines->addLayout(row);

  progressLine_ = new QWidget;
  progressLine_->setObjectName(QStringLiteral("codemagicArtefactProgressLine"));
  auto* progressRow = new QHBoxLayout(progressLine_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  progressRow->setSpacing(8);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("codemagicArtefactProgress"));
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progressRow->addWidget(progress_, 1);
  progressText_ = new QLabel;
  progressText_->setObjectName(QStringLiteral("codemagicArtefactProgressText"));
  QFont small = progressText_->font();
  small.setPixelSize(11);
  progressText_->setFont(small);
  progressRow->addWidget(progressText_);
  lines->addWidget(progressLine_);

  // Draws the row before the target is known: systemwide state is not consulted yet, so the Finder
  // button stays hidden and the icon offers a first download.
  showState();
  client::startLogged(
      [](CodemagicArtefactRow* row) -> QCoro::Task<void> { co_await row->loadTarget(); }(this),
      "Artefakt-Ziel lesen");
}

// Nothing is redrawn because no visible part depends on build_; requests started from now on use
// the new one.
void CodemagicArtefactRow::setBuild(const CodemagicBuild& build) { build_ = build; }

bool CodemagicArtefactRow::uploadable() const {
  return type_ == ArtifactType::ipa || type_ == ArtifactType::aab || type_ == ArtifactType::apk ||
         type_ == ArtifactType::msix;
}

void CodemagicArtefactRow::showState() {
  // False during a download even if an older file exists, so the Finder button disappears until
  // the new file is in place and the target has been read.
  const bool present = !downloading_ && target_ && target_->exists;
  const bool hasUrl = !artefact_.url.empty();
  finder_->setVisible(present);
  // An upload needs either a file on disk or a URL to fetch it from; a download needs the URL.
  store_->setEnabled(!downloading_ && (hasUrl || present));
  download_->setEnabled(!downloading_ && hasUrl);
  const char* iconName = present ? "refresh" : "download";
  download_->setProperty("iconName", QString::fromLatin1(iconName));
  download_->setIcon(icon(iconName, theme_.colors().onSurface, kIconSize));
  download_->setToolTip(present ? QStringLiteral("Erneut herunterladen")
                                : QStringLiteral("Herunterladen"));

  progressLine_->setVisible(downloading_);
  if (!downloading_) return;
  // An unknown or zero total would leave nothing to divide by. The range 0 to 0 in the other
  // branch makes Qt show a busy bar instead.
  if (totalBytes_ && *totalBytes_ > 0) {
    progress_->setRange(0, kProgressSteps);
    // 3,000,000,000 of 4,000,000,000 bytes give 0.75 and so step 750, though neither number fits
    // an int. The clamp holds the bar at its end if more arrives than was announced.
    const double share = std::clamp(
        static_cast<double>(receivedBytes_) / static_cast<double>(*totalBytes_), 0.0, 1.0);
    progress_->setValue(static_cast<int>(share * kProgressSteps));
  } else {
    progress_->setRange(0, 0);
  }
  progressText_->setText(progressText(receivedBytes_, totalBytes_));
}

// Returns nothing only when the row is gone; a file that does not exist still yields a target,
// with `exists` false and the path from the answer.
QCoro::Task<std::optional<ArtefactRowTarget>> CodemagicArtefactRow::loadTarget() {
  QPointer<CodemagicArtefactRow> self(this);
  auto request = state_.codemagic().api().artefactTarget(artefact_, build_, project_);
  client::ArtefactTarget answer = co_await std::move(request);
  if (!self) co_return std::nullopt;
  ArtefactRowTarget found;
  found.exists = answer.exists;
  found.path = std::move(answer.path);
  target_ = found;
  showState();
  co_return found;
}

// Returns the path of the loaded file, or nothing if the row is gone or the download failed. A
// failure has already been shown as a toast, so callers need not report it.
QCoro::Task<std::optional<std::string>> CodemagicArtefactRow::download() {
  QPointer<CodemagicArtefactRow> self(this);
  downloading_ = true;
  receivedBytes_ = 0;
  totalBytes_ = artefact_.size;
  showState();
  const std::optional<int64_t> size = artefact_.size;
  client::DownloadProgress onProgress = [self, size](int64_t received,
                                                     std::optional<int64_t> total) {
    // Progress can still be reported after the row has been destroyed.
    if (!self) return;
    self->receivedBytes_ = received;
    // Falls back to the artefact's listed size when the transfer names no total, so the bar can
    // still show a share.
    self->totalBytes_ = total ? total : size;
    self->showState();
  };
  auto request =
      state_.codemagic().api().downloadArtefact(artefact_, build_, std::move(onProgress), project_);
  const client::CodemagicResult<std::string> result = co_await std::move(request);
  if (!self) co_return std::nullopt;
  downloading_ = false;
  showState();
  // target_ still describes the disk before the download, so it is read again, after a failure
  // too. This is started and not awaited, so the toast does not wait for it.
  client::startLogged(
      [](CodemagicArtefactRow* row) -> QCoro::Task<void> { co_await row->loadTarget(); }(this),
      "Artefakt-Ziel lesen");
  if (result.isErr()) {
    showToast(this, cmText(result.error().message));
    co_return std::nullopt;
  }
  showToast(this, QStringLiteral("Geladen: ") +
                      cmText(collapseTilde(result.value(), state_.homeDirectory())));
  co_return result.value();
}

QCoro::Task<void> CodemagicArtefactRow::upload() {
  QPointer<CodemagicArtefactRow> self(this);
  // Prefers the project as configured now over the one the row was built with, and keeps the
  // latter if the id is no longer found. It is a copy because the configuration may change during
  // the waits below.
  Project project = project_;
  if (const Project* current = state_.config().state().config.projectById(project_.id)) {
    project = *current;
  }
  const std::optional<ArtefactRowTarget> target = co_await loadTarget();
  if (!self) co_return;
  Artifact artifact;
  artifact.type = type_;
  artifact.sourcePath = target ? target->path : std::string();
  artifact.source = ArtifactSource::glob;
  const int setupTab = storeSetupTabFor(artifact);

  // The plan is asked for before any download, so a missing store setup shows up without first
  // fetching the file. The path may name a file that is not there yet.
  auto planRequest = state_.uploadApi().planFor(artifact, project);
  const std::optional<UploadPlanInfo> plan = co_await std::move(planRequest);
  if (!self) co_return;
  if (!plan) {
    openStoreSetup(this, state_, project, setupTab);
    co_return;
  }
  if (!target || !target->exists) {
    const std::optional<std::string> path = co_await download();
    if (!self || !path) co_return;
    // From here on the artifact points at the file just loaded, which the check below then sees.
    artifact.sourcePath = *path;
  }
  auto checkRequest = state_.uploadApi().check(artifact, project);
  const UploadCheck check = co_await std::move(checkRequest);
  if (!self) co_return;
  if (!check.plan) {
    openStoreSetup(this, state_, project, setupTab);
    co_return;
  }
  // Only errors stop the upload; the first one is shown and the setup opens. Issues of other
  // severities do not hold it up here.
  const auto blocking =
      std::find_if(check.issues.begin(), check.issues.end(),
                   [](const ConfigIssue& issue) { return issue.severity == IssueSeverity::error; });
  if (blocking != check.issues.end()) {
    showToast(this, cmText(blocking->message));
    openStoreSetup(this, state_, project, setupTab);
    co_return;
  }
  // A build with index 42 reads "Codemagic #42"; without an index its id takes the number's place.
  const std::string version =
      "Codemagic #" + (build_.index ? std::to_string(*build_.index) : build_.id);
  confirmAndEnqueueUpload(this, state_, artifact, *check.plan, project, std::nullopt, version);
}

void CodemagicArtefactRow::revealInFinder() {
  if (!target_) return;
  client::startLogged(state_.macActions().revealInFinder(target_->path), "Im Finder zeigen");
}

}  // namespace anvilo
