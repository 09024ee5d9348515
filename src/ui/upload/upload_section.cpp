/*
 * Fills a column with one card per artifact, entirely in the constructor, giving each card the
 * actions that UploadTargets::forArtifact() returns for its artifact, the project and the presence
 * of Transporter.
 */
#include "ui/upload/upload_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "models/upload_targets.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/upload/upload_card.h"

// Control names: uploadSection (its "compact" property), uploadHeader,
// uploadNoArtifacts; the cards name their own.

namespace anvilo {

UploadSection::UploadSection(client::ClientState& state, const BuildRun& run,
                             const std::optional<Project>& project, bool compact, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("uploadSection"));
  setProperty("compact", compact);
  const Theme theme = themeOfApplication();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (run.artifacts.empty()) {
    column->addWidget(smallText(theme,
                                QStringLiteral("Kein Artefakt vorhanden – nichts hochzuladen."),
                                QStringLiteral("uploadNoArtifacts")));
    // Leaves before the header, so an empty run shows the one line in both layouts.
    return;
  }
  if (!compact) {
    auto* header = new SectionHeader(
        theme, QStringLiteral("Hochladen"),
        QStringLiteral("Artefakt am Griff links in Transporter oder die Play Console ziehen – oder "
                       "per Knopf öffnen und dort ablegen."));
    header->setObjectName(QStringLiteral("uploadHeader"));
    column->addWidget(header);
  }
  // Null stands for no project. The pointer leads into the caller's argument and is used only
  // while the constructor runs.
  const Project* owner = project ? &*project : nullptr;
  // Asked once, so the cards of one section agree; a change shows when the section is built again.
  const bool transporter = state.macActions().transporterInstalled();
  for (const Artifact& artifact : run.artifacts) {
    column->addWidget(new UploadCard(state, theme, run, artifact,
                                     UploadTargets::forArtifact(artifact, owner, transporter),
                                     project));
  }
}

}  // namespace anvilo
