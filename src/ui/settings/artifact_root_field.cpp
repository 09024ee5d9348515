/*
 * Builds one settings row around a line edit whose text is the state both actions work on: the
 * constructor fills it from the given root, and saving and opening read it again when they run.
 * Saving hands the trimmed text to the configuration, "~" included, while opening expands the "~"
 * first. Opening does not save, so it can be used to look at a folder before it becomes the root.
 * Both requests go through the logging helper, and neither action uses a result.
 */
#include "ui/settings/artifact_root_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "client/config_notifier.h"
#include "client/logged_task.h"
#include "client/mac_api.h"
#include "core/text_paths.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: artifactRootText, artifactRootHelp, artifactRootApply,
// artifactRootOpen.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;

}  // namespace

ArtifactRootField::ArtifactRootField(const Theme& theme, const std::string& root,
                                     client::ConfigNotifier& config, client::MacActions& mac,
                                     std::string home, QWidget* parent)
    : QWidget(parent), config_(config), mac_(mac), home_(std::move(home)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* caption = new QLabel(QStringLiteral("Wurzel des Sammelordners"));
  column->addWidget(caption);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  field_ = new QLineEdit(QString::fromStdString(root));
  field_->setObjectName(QStringLiteral("artifactRootText"));
  field_->setFont(codeFont());
  caption->setBuddy(field_);
  connect(field_, &QLineEdit::returnPressed, this, &ArtifactRootField::apply);
  // The stretch of 1 gives the field the width the two buttons leave, so a long path stays
  // readable.
  row->addWidget(field_, 1);

  auto* applyButton = new QPushButton(QStringLiteral("Übernehmen"));
  applyButton->setObjectName(QStringLiteral("artifactRootApply"));
  applyButton->setProperty(kVariantProperty, QStringLiteral("outlined"));
  connect(applyButton, &QPushButton::clicked, this, &ArtifactRootField::apply);
  row->addWidget(applyButton);

  auto* open = new QToolButton;
  open->setObjectName(QStringLiteral("artifactRootOpen"));
  open->setIcon(icon("folder_open", theme.colors().onSurfaceVariant, kIconSize));
  open->setIconSize(QSize(kIconSize, kIconSize));
  open->setToolTip(QStringLiteral("Im Finder öffnen"));
  open->setAutoRaise(true);
  connect(open, &QToolButton::clicked, this, &ArtifactRootField::openFolder);
  row->addWidget(open);
  column->addLayout(row);

  auto* help = new QLabel(QStringLiteral(
      "~ wird aufgelöst. Struktur: <root>/<projectId>/<presetId>/<version>_<zeit>/"));
  help->setObjectName(QStringLiteral("artifactRootHelp"));
  help->setTextFormat(Qt::PlainText);
  help->setWordWrap(true);
  help->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().outline)));
  column->addWidget(help);
}

QString ArtifactRootField::text() const { return field_->text(); }

// Runs for Enter in the field and for the button alike. An empty field is not skipped: it reaches
// the configuration as an empty string.
void ArtifactRootField::apply() {
  // No check here: the backend's configuration rules decide, and the mirror
  // reports a refused save.
  client::startLogged(config_.setArtifactRoot(field_->text().trimmed().toStdString()),
                      "Sammelordner speichern");
}

// Trims as apply() does, so both act on the same path whatever blanks surround it. With a home of
// "/Users/a", the text " ~/builds " stands for "/Users/a/builds".
void ArtifactRootField::openFolder() {
  const std::string path = expandTilde(field_->text().trimmed().toStdString(), home_);
  client::startLogged(mac_.openPath(path), "Sammelordner öffnen");
}

}  // namespace anvilo
