/*
 * Lets the user confirm an export and decide which suspicious values are left out of it. Both
 * public constructors delegate to the private one, which builds the whole dialog; they differ in
 * title, target and note, and only the settings file variant asks the backend about an existing
 * file. The ticks are read once, when the user confirms, and travel through exportChosen(). The
 * open functions at the end collect that signal and finished() into a single callback. Writing the
 * file is left to the caller.
 */
#include "ui/projects/export_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "core/text_paths.h"
#include "ui/common/dialog_size.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

// Control names: projectExportDialog, projectExportTarget, projectExportOverwrite,
// projectExportSecrets, projectExportValue (one per suspicious value, property
// "path"), projectExportCancel, projectExportConfirm.

namespace anvilo {

namespace {

constexpr int kWidth = 560;
constexpr int kMaxHeight = 640;

QString text(const std::string& value) { return QString::fromStdString(value); }

const QString kSettingsFileNote = QStringLiteral(
    "Enthält Presets, Env und Dart-Defines, Store-IDs und Upload-Modi sowie die "
    "Codemagic-Verknüpfung – zum Einchecken ins Repo. Zugangsdaten aus dem Schlüsselbund, "
    "Keystores und Zertifikate stehen nicht darin; die fragt die Anvilo auf dem anderen "
    "Rechner nach dem Import ab.");
const QString kJsonFileNote = QStringLiteral(
    "Enthält das ganze Projekt mit Ordner, Presets, Env und Dart-Defines, Store-IDs, "
    "Upload-Modi und der Codemagic-Verknüpfung. Zugangsdaten aus dem Schlüsselbund, Keystores "
    "und Zertifikate stehen nicht darin.");

// Meant for display: the home folder is shortened, while the backend question uses the project's
// path unchanged.
QString settingsFileTarget(const Project& project) {
  return text(collapseTilde(project.path + "/anvilo.json"));
}

QLabel* smallLabel(const QString& value) {
  auto* label = new QLabel(value);
  label->setWordWrap(true);
  QFont small = label->font();
  small.setPixelSize(12);
  label->setFont(small);
  return label;
}

}  // namespace

// The delegated constructor has finished before this body runs, so project_ and the hidden banner
// are ready when the request starts. The dialog is usable before the answer arrives.
ExportDialog::ExportDialog(Project project, client::ProjectSettingsFileApi files, QWidget* parent)
    : ExportDialog(project, QStringLiteral("Build-Einstellungen exportieren"),
                   settingsFileTarget(project), kSettingsFileNote, parent) {
  // The warning comes when the backend has answered; a failed question only
  // leaves it out.
  ifStillShown(this, files.info(project_.path), [this](client::ProjectSettingsFileInfo info) {
    overwriteWarning_->setVisible(info.exists);
  });
}

// Sends no request, so the overwrite banner stays hidden in this variant.
ExportDialog::ExportDialog(Project project, const QString& fileName, QWidget* parent)
    : ExportDialog(project, QStringLiteral("Projekt als JSON exportieren"), fileName, kJsonFileNote,
                   parent) {}

// The suspicious values are computed from the member copy, which works because project_ is
// declared before suspicious_. The list is not recomputed later, so rows and ticks keep matching
// it.
ExportDialog::ExportDialog(const Project& project, const QString& title, const QString& target,
                           const QString& note, QWidget* parent)
    : QDialog(parent),
      project_(project),
      suspicious_(ProjectSettingsFile().suspiciousValues(project_)) {
  setObjectName(QStringLiteral("projectExportDialog"));
  // The dialog deletes itself after closing, so a pointer returned by the open functions must not
  // be used beyond that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  openAtWidth(*this, kWidth);
  // Takes the smaller of the two limits, so a tighter maximum that is already set is not loosened.
  setMaximumHeight(std::min(maximumHeight(), kMaxHeight));
  const Theme theme = themeOfApplication();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 16);
  outer->setSpacing(0);
  auto* heading = new QLabel(title);
  heading->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  outer->addWidget(heading);
  outer->addSpacing(16);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // A long path keeps its start and its file name; it shows whole as tooltip.
  auto* path = new ElidedLabel(target);
  path->setObjectName(QStringLiteral("projectExportTarget"));
  path->setFont(codeFont());
  path->setElideMode(Qt::ElideMiddle);
  column->addWidget(path);
  column->addSpacing(8);
  column->addWidget(smallLabel(note));
  overwriteWarning_ =
      new MessageBanner(theme, QStringLiteral("Die Datei existiert schon und wird überschrieben."),
                        IssueSeverity::warning);
  overwriteWarning_->setObjectName(QStringLiteral("projectExportOverwrite"));
  overwriteWarning_->setVisible(false);
  column->addSpacing(12);
  column->addWidget(overwriteWarning_);

  // Without suspicious values the section is left out and ticks_ stays empty; omitted() then
  // returns an empty list.
  if (!suspicious_.empty()) {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("projectExportSecrets"));
    auto* rows = new QVBoxLayout(section);
    rows->setContentsMargins(0, 16, 0, 0);
    rows->setSpacing(4);
    rows->addWidget(new SectionHeader(
        theme, QStringLiteral("Sieht nach Geheimnis aus"),
        QStringLiteral(
            "Angehakte Werte bleiben in der Datei leer und werden nach dem Import nachgefragt.")));
    for (const OmittedValue& value : suspicious_) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      auto* tick = new QCheckBox;
      tick->setObjectName(QStringLiteral("projectExportValue"));
      tick->setProperty("path", text(value.path));
      // Leaving a value out is the default; writing it to the file takes a deliberate untick.
      tick->setChecked(true);
      // One tick is added per suspicious value in the same order, since omitted() pairs the two
      // lists by index.
      ticks_.push_back(tick);
      row->addWidget(tick, 0, Qt::AlignVCenter);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(0);
      auto* key = new QLabel(text(value.key()));
      key->setFont(codeFont());
      texts->addWidget(key);
      texts->addWidget(smallLabel(text(value.describe(project_))));
      row->addLayout(texts, 1);
      rows->addLayout(row);
    }
    column->addWidget(section);
  }
  column->addStretch(1);

  // The scroll area's minimum height is capped at 640 - 160 = 480 px. Content 300 px high asks for
  // 300 and shows whole, while content 900 px high asks for 480 and scrolls.
  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // As high as the content up to the dialog's limit, then it scrolls.
  scroll->setMinimumHeight(std::min(content->sizeHint().height(), kMaxHeight - 160));
  outer->addWidget(scroll, 1);
  outer->addSpacing(20);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("projectExportCancel"));
  cancel->setProperty(kVariantProperty, QStringLiteral("text"));
  // Keeps Cancel from becoming the default button when it gets the focus, so Enter stays with the
  // export button.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  actions->addSpacing(8);
  auto* confirm = new QPushButton(QStringLiteral("Exportieren"));
  confirm->setObjectName(QStringLiteral("projectExportConfirm"));
  confirm->setProperty(kVariantProperty, QStringLiteral("filled"));
  confirm->setDefault(true);
  connect(confirm, &QPushButton::clicked, this, [this] {
    // Has to come before accept(), which emits finished(): openForAnswer() hands over its stored
    // answer at that moment, and the other order would report a cancel.
    emit exportChosen(omitted());
    accept();
  });
  actions->addWidget(confirm);
  outer->addLayout(actions);
}

// Reads the ticks as they stand now, so the result can differ between calls while the dialog is
// open. With three values and the second unticked it returns the first and the third.
std::vector<OmittedValue> ExportDialog::omitted() const {
  std::vector<OmittedValue> chosen;
  for (size_t i = 0; i < suspicious_.size(); ++i) {
    if (ticks_[i]->isChecked()) chosen.push_back(suspicious_[i]);
  }
  return chosen;
}

namespace {

// Opens the dialog and hands its outcome to `done` once it is closed.
ExportDialog* openForAnswer(ExportDialog* dialog,
                            std::function<void(std::optional<std::vector<OmittedValue>>)> done) {
  // Shared by both handlers below and empty at first. Only exportChosen() fills it, so closing in
  // another way delivers nothing. Confirming with all ticks removed delivers an empty list, which
  // is a different answer: export and leave nothing out.
  auto answer = std::make_shared<std::optional<std::vector<OmittedValue>>>();
  QObject::connect(dialog, &ExportDialog::exportChosen, dialog,
                   [answer](const std::vector<OmittedValue>& omitted) { *answer = omitted; });
  // finished() follows accepting as well as rejecting, so one handler covers both outcomes.
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, done = std::move(done)](int) {
    if (done) done(*answer);
  });
  // open() returns at once; the answer arrives later through `done`, not through the return value.
  dialog->open();
  return dialog;
}

}  // namespace

ExportDialog* openExportDialog(QWidget* context, Project project,
                               client::ProjectSettingsFileApi files,
                               std::function<void(std::optional<std::vector<OmittedValue>>)> done) {
  // The parent is the top-level window around `context`, so window modality blocks that whole
  // window. A null context gives a dialog without a parent.
  return openForAnswer(
      new ExportDialog(std::move(project), files, context ? context->window() : nullptr),
      std::move(done));
}

ExportDialog* openJsonExportDialog(
    QWidget* context, Project project, const QString& fileName,
    std::function<void(std::optional<std::vector<OmittedValue>>)> done) {
  return openForAnswer(
      new ExportDialog(std::move(project), fileName, context ? context->window() : nullptr),
      std::move(done));
}

}  // namespace anvilo
