/*
 * Shows for one artifact nothing, a setup button or an upload row, depending on the upload check
 * that the client state holds. The constructor subscribes to that check and to the build queue and
 * then draws once. From then on redraw discards the old content and builds it anew from the
 * current values, so no child widget is updated in place. planRow builds the variant with a plan,
 * and its buttons lead to the confirmation or setup dialogs.
 */
#include "ui/upload/direct_upload.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/json_utils.h"
#include "ui/common/issue_list.h"
#include "ui/common/literal_text.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/setup/fastlane_setup_dialog.h"
#include "ui/setup/store_setup_dialog.h"
#include "ui/theme/icons.h"
#include "ui/upload/upload_confirm_dialog.h"

// Control names: directUpload, directUploadSetup, directUploadButton (its
// "busy" property whether the project has queued work), directUploadReview,
// directUploadSteps, directUploadIssues.

namespace anvilo {

namespace {

constexpr int kMaxIssues = 4;
constexpr int kIconSize = 18;

// Decides only whether setup is offered when the check brought no plan; for other types the whole
// widget then stays hidden.
bool storeType(ArtifactType type) {
  switch (type) {
    case ArtifactType::ipa:
    case ArtifactType::aab:
    case ArtifactType::apk:
    case ArtifactType::msix:
    case ArtifactType::app:
      return true;
    default:
      return false;
  }
}

// Off the screen at once, deleted later: it may hold the button whose click
// led here.
void drop(QWidget* widget) {
  // Null is normal here: the first draw has no earlier content, nor has a redraw after an empty
  // one.
  if (widget == nullptr) return;
  widget->hide();
  widget->deleteLater();
}

}  // namespace

bool DirectUpload::usesFastlane(const Artifact& artifact, const Project& project) {
  const UploadConfig& upload = project.uploadConfig;
  switch (artifact.type) {
    case ArtifactType::ipa:
      return upload.iosMode == IosUploadMode::lane;
    case ArtifactType::aab:
    case ArtifactType::apk:
      // Every Android mode but the API counts as fastlane, whereas for an ipa only the lane mode
      // does. A mode added to either enum therefore falls on opposite sides.
      return upload.androidMode != AndroidUploadMode::api;
    default:
      return false;
  }
}

QString DirectUpload::stepsText(size_t commands) {
  // Zero commands read the same as one; three give "3 Schritte".
  if (commands <= 1) return QStringLiteral("ein Befehl");
  return QStringLiteral("%1 Schritte").arg(commands);
}

DirectUpload::DirectUpload(client::ClientState& state, const Theme& theme, BuildRun run,
                           Artifact artifact, std::optional<Project> project, QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(theme),
      run_(std::move(run)),
      artifact_(std::move(artifact)),
      project_(std::move(project)) {
  setObjectName(QStringLiteral("directUpload"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // Leaving before the connections are made means redraw and the click handlers never run without
  // a project, which is why they dereference project_ and check_ untested.
  if (!project_) {
    hide();
    return;
  }
  // Only the address of the entry is kept, so the entry must stay in place for as long as this
  // widget lives.
  check_ = &state_.uploadCheckOf(artifact_, *project_);
  connect(check_, &client::FamilyEntry::changed, this, &DirectUpload::redraw);
  // The queue changes often while builds run; only its verdict on this
  // project changes the button.
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, [this] {
    if (state_.buildQueue().isProjectBusy(project_->id) != busy_) redraw();
  });
  // The signals report later changes only, so a check that is already loaded needs this first
  // draw.
  redraw();
}

void DirectUpload::redraw() {
  drop(content_);
  content_ = nullptr;
  // Has to be set before planRow runs, which reads it for the label, and it is also what the queue
  // handler compares against to skip needless redraws.
  busy_ = state_.buildQueue().isProjectBusy(project_->id);
  // A value from an earlier load does not count while a new load runs or after one failed, so a
  // reload hides the row until it finishes. The last test also guards the dereference below.
  const bool ready = !check_->loading() && !check_->error() && check_->value().has_value();
  QWidget* content = nullptr;
  if (ready) {
    const UploadCheck& check = *check_->value();
    if (check.plan) {
      content = planRow(check);
    } else if (storeType(artifact_.type)) {
      auto* setup = new QPushButton(icon("cloud_upload", theme_.colors().primary, kIconSize),
                                    QStringLiteral("Direkten Upload einrichten …"));
      setup->setObjectName(QStringLiteral("directUploadSetup"));
      setup->setProperty(kVariantProperty, QStringLiteral("text"));
      connect(setup, &QPushButton::clicked, this,
              [this] { openStoreSetup(this, state_, *project_, storeSetupTabFor(artifact_)); });
      content = new QWidget;
      auto* row = new QHBoxLayout(content);
      row->setContentsMargins(0, 0, 0, 0);
      row->addWidget(setup);
      row->addStretch(1);
    }
  }
  // Hiding the whole widget, not just leaving it empty, lets the surrounding layout give it no
  // space.
  setVisible(content != nullptr);
  if (content == nullptr) return;
  content_ = content;
  layout()->addWidget(content_);
  content_->show();
}

// Expects check.plan to hold a value, which redraw has tested. The returned widget has no parent
// until redraw adds it to the layout.
QWidget* DirectUpload::planRow(const UploadCheck& check) {
  const ColorScheme& colors = theme_.colors();
  const UploadPlanInfo& plan = *check.plan;
  // A single error is enough to block the upload; issues of other kinds are listed below but leave
  // the button enabled.
  const bool errors = std::any_of(check.issues.begin(), check.issues.end(),
                                  [](const ConfigIssue& issue) { return issue.isError(); });
  const bool busy = busy_;

  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // The button line keeps its height; only the wrapping issues below give.
  auto* line = new QWidget;
  line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // A busy project changes only the icon and label; the click takes the same path either way. Qt
  // reads "&" in button text as a shortcut mark, so the channel name goes through literalLabel.
  auto* upload = new QPushButton(
      icon(busy ? "add_to_queue" : "cloud_upload", colors.onPrimary, kIconSize),
      busy ? QStringLiteral("Upload zur Warteschlange")
           : literalLabel(QStringLiteral("Jetzt hochladen · ") + utf8Text(plan.channel)));
  upload->setObjectName(QStringLiteral("directUploadButton"));
  upload->setProperty("busy", busy);
  upload->setProperty(kVariantProperty, QStringLiteral("filled"));
  upload->setEnabled(!errors);
  // The plan is copied into the handler because the reference points into the check entry, whose
  // value a reload may replace before the click.
  connect(upload, &QPushButton::clicked, this, [this, plan] {
    confirmAndEnqueueUpload(this, state_, artifact_, plan, *project_, run_);
  });
  row->addWidget(upload);
  if (errors) {
    auto* review = new QPushButton(icon("build", colors.primary, kIconSize),
                                   QStringLiteral("Einrichtung prüfen"));
    review->setObjectName(QStringLiteral("directUploadReview"));
    review->setProperty(kVariantProperty, QStringLiteral("text"));
    connect(review, &QPushButton::clicked, this, [this] {
      // The choice is made at the click: an ipa in lane mode opens the fastlane dialog, while an
      // msix goes to the store setup whatever the modes say.
      if (usesFastlane(artifact_, *project_)) {
        showFastlaneSetupDialog(this, state_, *project_);
      } else {
        openStoreSetup(this, state_, *project_, storeSetupTabFor(artifact_));
      }
    });
    row->addWidget(review);
  } else {
    row->addWidget(
        smallText(theme_, stepsText(plan.commands.size()), QStringLiteral("directUploadSteps")));
  }
  row->addStretch(1);
  column->addWidget(line);
  // Issues appear with or without errors, so warnings stay visible beside an enabled upload
  // button.
  if (!check.issues.empty()) {
    auto* issues = new IssueList(theme_, check.issues, kMaxIssues);
    issues->setObjectName(QStringLiteral("directUploadIssues"));
    column->addWidget(issues);
  }
  return part;
}

}  // namespace anvilo
