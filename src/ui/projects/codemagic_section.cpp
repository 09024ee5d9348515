/*
 * Shows whether a project is linked to a Codemagic app and passes on the user's wish to link,
 * change or unlink. Both buttons end in onLinkChanged_, with a link or with nothing, and leave
 * project_ and the display untouched. The display follows only when the owner calls setProject()
 * with the changed project. The same stored copy is what the link dialog receives, so it has to be
 * kept current.
 */
#include "ui/projects/codemagic_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/form_fields.h"
#include "ui/common/section_header.h"
#include "ui/theme/icons.h"

// Control names: codemagicSection, codemagicUnlink, codemagicLink,
// codemagicStatus.

namespace anvilo {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CodemagicSection::CodemagicSection(const Theme& theme, const Project& project,
                                   LinkHandler onLinkChanged, LinkDialog linkDialog,
                                   QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      project_(project),
      onLinkChanged_(std::move(onLinkChanged)),
      linkDialog_(std::move(linkDialog)) {
  setObjectName(QStringLiteral("codemagicSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* actions = new QWidget;
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  unlink_ = formButton(QStringLiteral("Lösen"), "codemagicUnlink", "text");
  connect(unlink_, &QPushButton::clicked, this, [this] {
    // An empty optional means "remove the link"; a cancelled dialog, by contrast, does not call
    // the handler at all.
    if (onLinkChanged_) onLinkChanged_(std::nullopt);
  });
  // Created without a text, since setProject() chooses the caption at the end of the constructor.
  link_ = formButton(QString(), "codemagicLink", "outlined");
  link_->setIcon(icon("link", theme_.colors().onSurface, 18));
  link_->setEnabled(linkDialog_ != nullptr);
  connect(link_, &QPushButton::clicked, this, [this] { openLinkDialog(); });
  actionRow->addWidget(unlink_);
  actionRow->addWidget(link_);

  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Codemagic"),
      QStringLiteral("Builds in der Cloud abrufen und starten (Tab „Codemagic\")."), actions));
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("codemagicStatus"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(status_);
  // Fills the controls for the first time, and therefore comes after the buttons and the status
  // label exist.
  setProject(project);
}

// Name "Shop", id "a1", file "ci.yaml" and workflow "release" give "Shop · a1 · ci.yaml · Workflow
// release". Without a name the id takes the first place and is not repeated; absent parts leave no
// separator behind.
QString CodemagicSection::statusText(const std::optional<CodemagicLink>& link) {
  if (!link) return QStringLiteral("Nicht verknüpft.");
  QStringList parts;
  parts << qs(link->appName.value_or(link->appId));
  if (link->appName) parts << qs(link->appId);
  if (link->yamlPath) parts << qs(*link->yamlPath);
  if (link->defaultWorkflowId) parts << QStringLiteral("Workflow ") + qs(*link->defaultWorkflowId);
  return parts.join(QStringLiteral(" · "));
}

void CodemagicSection::setProject(const Project& project) {
  project_ = project;
  const bool linked = project_.codemagic.has_value();
  unlink_->setVisible(linked);
  link_->setText(linked ? QStringLiteral("Ändern …") : QStringLiteral("Verknüpfen …"));
  status_->setText(statusText(project_.codemagic));
  if (linked) {
    status_->setFont(Theme::monospaceFont());
  } else {
    // Starts from the section's own font rather than the label's, which may still be the monospace
    // one from an earlier linked state.
    QFont small = font();
    small.setPixelSize(12);
    status_->setFont(small);
  }
}

void CodemagicSection::openLinkDialog() {
  if (!linkDialog_) return;
  // The dialog may answer after this section has been deleted; the guarded pointer is then null
  // and the answer is ignored.
  QPointer<CodemagicSection> self(this);
  linkDialog_(this, project_, [self](std::optional<CodemagicLink> link) {
    // Cancelling changes nothing.
    if (self && link && self->onLinkChanged_) self->onLinkChanged_(std::move(link));
  });
}

}  // namespace anvilo
