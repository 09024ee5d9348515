/*
 * Builds the card of one artifact and wires its buttons to actions on the Mac. The constructor
 * settles the file path once and binds to the shared existence entry of that path, and dragging,
 * revealing, copying and Transporter all work on this one path. The upload actions arrive already
 * decided; actionButton() turns each into a disabled button with a reason or a live one whose
 * click starts a logged task. After construction the class changes its own widgets only in
 * showExistence(), which runs at the end of the constructor and on each change of the entry.
 */
#include "ui/upload/upload_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/logged_task.h"
#include "core/text_paths.h"
#include "ui/common/feedback.h"
#include "ui/common/literal_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/upload/direct_upload.h"
#include "ui/upload/drag_handle.h"

// Control names: uploadCard, uploadFileName, uploadFileInfo, uploadMissing,
// uploadActions, uploadAction (its "channel" property the channel's wire
// name), uploadRevealFinder, uploadCopyPath; the drag handle and the direct
// upload name their own.
//
//   ┌────────────────────────────────────────────────────────────┐
//   │ ┌────┐ app-release.aab  AAB · 21,4 MB  Datei fehlt          │
//   │ │ ⋮⋮ │ [Jetzt hochladen · Google Play (internal)] 3 Schritte │
//   │ └────┘ [Play Console] [Im Finder] [Pfad kopieren]            │
//   └────────────────────────────────────────────────────────────┘

namespace anvilo {

namespace {

constexpr int kIconSize = 18;

// Passes pointer and byte count, since a string_view need not end in a null byte.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The switch names each channel and has no default, so a compiler with enum warnings can point out
// one added later. The return after it covers a value that matches no case.
std::string_view channelIcon(UploadChannel channel) {
  switch (channel) {
    case UploadChannel::playConsole:
      return "shop";
    case UploadChannel::transporter:
      return "file_upload";
    case UploadChannel::appStoreConnect:
      return "apple";
    case UploadChannel::partnerCenter:
      return "window";
    case UploadChannel::manual:
      return "folder_open";
  }
  return "folder_open";
}

}  // namespace

// Static, so that the constructor can call it in the initializer list while the card is still
// being built.
std::string UploadCard::pathOf(const Artifact& artifact) {
  return artifact.storedPath.value_or(artifact.sourcePath);
}

// path_ has to be set before exists_, which looks its entry up by that path; the members are
// declared in this order. exists_ is a reference into the client state, while theme_ and artifact_
// are the card's own copies.
UploadCard::UploadCard(client::ClientState& state, const Theme& theme, const BuildRun& run,
                       const Artifact& artifact, std::vector<UploadAction> actions,
                       const std::optional<Project>& project, QWidget* parent)
    : QFrame(parent),
      state_(state),
      theme_(theme),
      artifact_(artifact),
      path_(pathOf(artifact)),
      exists_(state.pathExists().of(path_)) {
  setObjectName(QStringLiteral("uploadCard"));
  setProperty(kRoleProperty, QStringLiteral("card"));
  const ColorScheme& colors = theme_.colors();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(12);
  handle_ = new DragHandle(theme_, path_, true, artifact_);
  row->addWidget(handle_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  auto* nameLine = new QHBoxLayout;
  nameLine->setSpacing(8);
  auto* name = new QLabel(text(artifact_.fileName()));
  name->setObjectName(QStringLiteral("uploadFileName"));
  QFont mono = codeFont();
  mono.setPixelSize(13);
  name->setFont(mono);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  nameLine->addWidget(name);
  auto* info = smallText(
      theme_,
      text(label(artifact_.type)) + QStringLiteral(" · ") + text(formatBytes(artifact_.sizeBytes)),
      QStringLiteral("uploadFileInfo"));
  info->setWordWrap(false);
  nameLine->addWidget(info);
  missing_ = new QLabel(QStringLiteral("Datei fehlt"));
  missing_->setObjectName(QStringLiteral("uploadMissing"));
  missing_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(colors.error)));
  nameLine->addWidget(missing_);
  nameLine->addStretch(1);
  column->addLayout(nameLine);

  column->addWidget(new DirectUpload(state_, theme_, run, artifact_, project));

  auto* buttons = new QWidget;
  buttons->setObjectName(QStringLiteral("uploadActions"));
  // At most four buttons: one line, which also keeps the card's height plain.
  auto* flow = new QHBoxLayout(buttons);
  flow->setContentsMargins(0, 0, 0, 0);
  flow->setSpacing(8);
  // The buttons keep the order of `actions` and come before the two fixed ones.
  for (const UploadAction& action : actions) flow->addWidget(actionButton(action));
  finder_ =
      new QPushButton(icon("folder_open", colors.primary, kIconSize), QStringLiteral("Im Finder"));
  finder_->setObjectName(QStringLiteral("uploadRevealFinder"));
  finder_->setProperty(kVariantProperty, QStringLiteral("outlined"));
  connect(finder_, &QPushButton::clicked, this, [this] {
    client::startLogged(state_.macActions().revealInFinder(path_), "Im Finder zeigen");
  });
  flow->addWidget(finder_);
  auto* copy = new QPushButton(icon("content_copy", colors.primary, kIconSize),
                               QStringLiteral("Pfad kopieren"));
  copy->setObjectName(QStringLiteral("uploadCopyPath"));
  copy->setProperty(kVariantProperty, QStringLiteral("outlined"));
  connect(copy, &QPushButton::clicked, this,
          [this] { copyWithToast(this, text(path_), QStringLiteral("Pfad kopiert")); });
  flow->addWidget(copy);
  flow->addStretch(1);
  column->addWidget(buttons);
  row->addLayout(column, 1);

  // The signal tells of later changes only, so the direct call below shows the answer already at
  // hand. It touches missing_, finder_ and handle_, which must exist by then.
  connect(&exists_, &client::FamilyEntry::changed, this, &UploadCard::showExistence);
  showExistence();
}

// Both kinds of button share one object name and are told apart by the "channel" property. An
// unavailable action returns early, so its button has no click handler at all.
QPushButton* UploadCard::actionButton(const UploadAction& action) {
  const ColorScheme& colors = theme_.colors();
  // The local name hides the function label(), even inside its own initializer, hence the
  // qualified call.
  const QString label = literalLabel(text(anvilo::label(action.channel)));
  if (!action.available) {
    auto* blocked = new QPushButton(icon("block", colors.outline, kIconSize), label);
    blocked->setObjectName(QStringLiteral("uploadAction"));
    blocked->setProperty("channel", text(wire(action.channel)));
    blocked->setProperty(kVariantProperty, QStringLiteral("outlined"));
    // The string from value_or() is a temporary, which is enough because text() copies it within
    // the same expression. Without a reason the tooltip is empty and Qt shows none.
    blocked->setToolTip(text(action.reason.value_or("")));
    blocked->setEnabled(false);
    return blocked;
  }
  auto* button = new QPushButton(
      icon(channelIcon(action.channel), colors.onSecondaryContainer, kIconSize), label);
  button->setObjectName(QStringLiteral("uploadAction"));
  button->setProperty("channel", text(wire(action.channel)));
  button->setProperty(kVariantProperty, QStringLiteral("tonal"));
  button->setToolTip(text(hint(action.channel)));
  // Channel and URL are copied because `action` lives in the constructor's argument, which is gone
  // by the time of a click.
  const UploadChannel channel = action.channel;
  const std::string url = action.url.value_or("");
  connect(button, &QPushButton::clicked, this, [this, channel, url] {
    // Transporter and the Finder work on path_; the store consoles share the default branch and
    // open the action's URL instead. The toasts go up right after the task is started and do not
    // depend on its outcome.
    switch (channel) {
      case UploadChannel::transporter:
        client::startLogged(state_.macActions().openTransporterWithIpa(path_),
                            "Transporter öffnen");
        showToast(this, QStringLiteral("Transporter geöffnet, IPA-Pfad kopiert. Datei aus dem "
                                       "Finder oder am Griff links per Drag&Drop hinzufügen."));
        return;
      case UploadChannel::manual:
        client::startLogged(state_.macActions().revealInFinder(path_), "Im Finder zeigen");
        return;
      default:
        client::startLogged(state_.macActions().openUrl(url), "Store-Konsole öffnen");
        showToast(this, text(anvilo::label(channel)) + QStringLiteral(" geöffnet – ") +
                            text(hint(channel)));
        return;
    }
  });
  return button;
}

// An answer of false, with no loading and no error, shows the label, disables the Finder button
// and tells the handle. If the same entry is asked again, loading() alone makes `missing` false,
// so the label goes until the new answer. The copy and channel buttons are not touched.
void UploadCard::showExistence() {
  // Only a definite "no" counts: while asking and after a failed question the
  // file is taken to be there.
  const bool missing =
      !exists_.loading() && !exists_.error() && exists_.value().has_value() && !*exists_.value();
  missing_->setVisible(missing);
  finder_->setEnabled(!missing);
  handle_->setExists(!missing);
}

}  // namespace anvilo
