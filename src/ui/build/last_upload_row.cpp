/*
 * Tells what was last uploaded to the store of the chosen preset and lets the user ask the store
 * again. `setSubject` sets project and store and has `watch` follow that project's uploads and
 * store lookup; a change in either runs `refresh`, which reads both from the state and sets the
 * widgets anew. The row keeps no copy of the uploads, and it hides itself when there is nothing to
 * tell.
 */
#include "ui/build/last_upload_row.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <chrono>

#include "client/build_starter.h"
#include "client/client_state.h"
#include "ui/common/formatting.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"
#include "ui/widgets/small_chip.h"

// Control names: lastUploadRow, lastUploadIcon, lastUploadText,
// lastUploadSpinner, lastUploadAskStore (property "iconName"),
// lastUploadAutoUpload.

namespace anvilo {

namespace {

constexpr int kIconSize = 16;

// Passes the length along because a string view need not end in a null character.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Builds the line from its known parts: version and build number, then the time if there is one,
// then a mark when the entry comes from the store.
QString uploadText(StoreTarget store, const std::optional<LastUpload>& upload) {
  if (!upload) return QStringLiteral("Noch nichts nach %1 hochgeladen.").arg(text(label(store)));
  QString shown =
      QStringLiteral("Zuletzt in %1: %2")
          .arg(text(label(store)), text(formatVersion(upload->versionName, upload->buildNumber)));
  if (upload->uploadedAt) {
    // `QDateTime` counts in milliseconds since 1970, so the clock's own unit is converted first;
    // 1.5 seconds become 1500.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            upload->uploadedAt->time_since_epoch())
                            .count();
    shown += QStringLiteral(" · ") + formatDateTime(QDateTime::fromMSecsSinceEpoch(millis));
  }
  if (upload->fromStore) shown += QStringLiteral(" (laut Store)");
  return shown;
}

}  // namespace

LastUploadRow::LastUploadRow(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("lastUploadRow"));
  const ColorScheme& colors = theme_.colors();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* cloud = new QLabel;
  cloud->setObjectName(QStringLiteral("lastUploadIcon"));
  cloud->setPixmap(iconPixmap("cloud", colors.onSurfaceVariant, kIconSize));
  row->addWidget(cloud);

  text_ = new QLabel;
  text_->setObjectName(QStringLiteral("lastUploadText"));
  text_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(colors.onSurfaceVariant)));
  row->addWidget(text_);

  spinner_ = new ProgressCircle(12, 2);
  spinner_->setObjectName(QStringLiteral("lastUploadSpinner"));
  row->addWidget(spinner_);

  askStore_ = new QToolButton;
  askStore_->setObjectName(QStringLiteral("lastUploadAskStore"));
  askStore_->setAutoRaise(true);
  askStore_->setIconSize(QSize(kIconSize, kIconSize));
  connect(askStore_, &QToolButton::clicked, this, &LastUploadRow::askStore);
  row->addWidget(askStore_);

  autoUpload_ = smallChip(theme_, "upload", QStringLiteral("Auto-Upload"));
  autoUpload_->setObjectName(QStringLiteral("lastUploadAutoUpload"));
  row->addWidget(autoUpload_);
  row->addStretch(1);

  // Hidden until `setSubject` gives it something to show.
  setShown(false);
}

// May be called again with the same project: `watch` then keeps its connections, while `refresh`
// still runs, as the preset's store or the upload settings may differ.
void LastUploadRow::setSubject(const Project& project, const BuildPreset& preset) {
  project_ = project;
  store_ = client::BuildStarter::storeOf(preset.platform);
  if (!store_) {
    // Nothing to show: the lookup is neither started nor followed.
    watch({});
  } else {
    watch(project.id);
  }
  refresh();
}

// Moves the two connections to another project; an empty id only cuts them.
void LastUploadRow::watch(const std::string& projectId) {
  // An id that matches is enough only if the connection exists or none is wanted. The old
  // connections are cut below before new ones are made, or changes of the former project would
  // still refresh this row.
  if (projectId == watchedId_ && (projectId.empty() || uploadsChanged_)) return;
  disconnect(uploadsChanged_);
  disconnect(lookupChanged_);
  watchedId_ = projectId;
  if (projectId.empty()) return;
  // The last uploads first: their entry recomputes on a lookup change before
  // this row reads it.
  uploadsChanged_ = connect(&state_.lastUploads().of(projectId), &client::FamilyEntry::changed,
                            this, &LastUploadRow::refresh);
  lookupChanged_ = connect(&state_.storeLookups().of(projectId), &client::FamilyEntry::changed,
                           this, &LastUploadRow::refresh);
}

void LastUploadRow::refresh() {
  if (!project_ || !store_ || watchedId_.empty()) {
    setShown(false);
    return;
  }
  const StoreTarget store = *store_;
  const bool configured = isConfigured(store, project_->uploadConfig);
  const client::LastUploads& uploads = state_.lastUploads().of(watchedId_).value();
  const auto found = uploads.find(store);
  const std::optional<LastUpload> upload =
      found == uploads.end() ? std::nullopt : std::optional<LastUpload>(found->second);
  // Hidden only if both are missing. An upload is still shown when the store is no longer
  // configured, and a configured store without uploads gets the text that nothing was uploaded
  // yet.
  if (!configured && !upload) {
    setShown(false);
    return;
  }

  text_->setText(uploadText(store, upload));

  const client::AsyncEntry<client::StoreLookups>& lookup = state_.storeLookups().of(watchedId_);
  // Spinner and button take turns, so no second request can be started from here while one is
  // running.
  spinner_->setVisible(lookup.loading());
  askStore_->setVisible(!lookup.loading());
  std::optional<std::string> failure;
  // The answers are kept per store: an error from another store does not mark this row.
  if (lookup.value()) {
    const auto answer = lookup.value()->find(store);
    if (answer != lookup.value()->end()) failure = answer->second.error;
  }
  const QColor iconColor = theme_.colors().onSurfaceVariant;
  // After a failure the button stays usable and serves as the retry; icon and tooltip are set in
  // both branches so that an old error does not linger.
  if (failure) {
    askStore_->setProperty("iconName", QStringLiteral("cloud_off"));
    askStore_->setIcon(icon("cloud_off", theme_.colors().error, kIconSize));
    askStore_->setToolTip(QStringLiteral("Store nicht erreichbar: %1\nErneut nachsehen")
                              .arg(QString::fromStdString(*failure)));
  } else {
    askStore_->setProperty("iconName", QStringLiteral("refresh"));
    askStore_->setIcon(icon("refresh", iconColor, kIconSize));
    askStore_->setToolTip(QStringLiteral("Im Store nachsehen"));
  }

  // The chip needs a configured store as well, since the automatic upload setting alone says
  // nothing about this one.
  autoUpload_->setVisible(configured && project_->uploadConfig.autoUpload);
  setShown(true);
}

void LastUploadRow::setShown(bool shown) {
  if (shown && !parentWidget()) {
    // Not placed yet: showing would open a window of its own. Taking back the
    // explicit hide lets the layout that places the row show it.
    setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    return;
  }
  // Hiding also takes this path before the row has a parent. It sets the explicit hide that the
  // branch above takes back.
  setVisible(shown);
}

// Only marks the lookup as outdated; the new answer reaches the row through the connections made
// in `watch`.
void LastUploadRow::askStore() {
  if (watchedId_.empty()) return;
  // The family's loader asks the backend with a forced refresh for every
  // lookup after the first.
  state_.storeLookups().invalidate(watchedId_);
}

}  // namespace anvilo
