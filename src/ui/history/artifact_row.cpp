/*
 * Builds the widget row for one artifact: a name line with facts and a missing-file label, the
 * path, and the checksum if there is one. The texts are set once in the constructor and stay as
 * they are; only the missing-file label changes later. It follows the entry that the client
 * state's path family returns for the shown path, once at the end of construction and again on
 * each change signal.
 */
#include "ui/history/artifact_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <string_view>

#include "core/text_paths.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"

// Control names: artifactRow, artifactName, artifactInfo, artifactMissing,
// artifactPath, artifactChecksum.

namespace anvilo {

namespace {

using history_style::monospace;
using history_style::smallFont;
using history_style::text;

constexpr qsizetype kChecksumShown = 16;

// The label comes back without a parent; the layout it is added to puts it under the row, which
// then owns it.
QLabel* selectable(const QString& value, const QString& name, const QFont& font) {
  auto* label = new QLabel(value);
  label->setObjectName(name);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// Used both for the existence question and for the path line, so the label about a missing file
// refers to the path on display.
std::string ArtifactRow::shownPath(const Artifact& artifact) {
  return artifact.storedPath.value_or(artifact.sourcePath);
}

// A digest of 64 characters keeps its first 16 and gets "…"; one of 10 characters is shown whole.
QString ArtifactRow::checksumText(const std::string& sha256) {
  const QString digest = text(sha256);
  if (digest.size() < kChecksumShown) return QStringLiteral("sha256 ") + digest;
  return QStringLiteral("sha256 %1…").arg(digest.left(kChecksumShown));
}

ArtifactRow::ArtifactRow(client::ClientState& state, const Theme& theme, const Artifact& artifact,
                         QWidget* parent)
    : QWidget(parent), exists_(state.pathExists().of(shownPath(artifact))) {
  setObjectName(QStringLiteral("artifactRow"));
  const ColorScheme& colors = theme.colors();
  const QString outline = QStringLiteral("color: %1;").arg(cssColor(colors.outline));
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(0, 4, 0, 4);
  lines->setSpacing(2);

  auto* nameLine = new QHBoxLayout;
  nameLine->setSpacing(8);
  auto* name = new QLabel(text(artifact.fileName()));
  name->setObjectName(QStringLiteral("artifactName"));
  name->setFont(monospace(13));
  nameLine->addWidget(name);
  // One arg() call fills all three places in a single pass, so a "%1" inside a value is not
  // replaced in turn.
  auto* info =
      new QLabel(QStringLiteral("%1 · %2 · erkannt %3")
                     .arg(text(label(artifact.type)), text(formatBytes(artifact.sizeBytes)),
                          text(label(artifact.source))));
  info->setObjectName(QStringLiteral("artifactInfo"));
  info->setFont(smallFont(info->font()));
  info->setStyleSheet(outline);
  nameLine->addWidget(info);
  missing_ = new QLabel(QStringLiteral("Datei fehlt"));
  missing_->setObjectName(QStringLiteral("artifactMissing"));
  missing_->setFont(smallFont(missing_->font()));
  missing_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.error)));
  nameLine->addWidget(missing_);
  nameLine->addStretch(1);
  lines->addLayout(nameLine);

  auto* path = selectable(text(collapseTilde(shownPath(artifact), state.homeDirectory())),
                          QStringLiteral("artifactPath"), monospace(11));
  path->setStyleSheet(outline);
  lines->addWidget(path);
  if (artifact.sha256) {
    lines->addWidget(selectable(checksumText(*artifact.sha256), QStringLiteral("artifactChecksum"),
                                monospace(11)));
  }

  // The entry may already hold an answer, so the label is set once here without waiting for a
  // signal. This comes after the layouts are built: showing a label that has no parent yet would
  // open it as a window of its own.
  connect(&exists_, &client::FamilyEntry::changed, this, &ArtifactRow::showExistence);
  showExistence();
}

// Works both ways: the label goes away again when a later answer is yes or a new question is under
// way.
void ArtifactRow::showExistence() {
  // Only a definite "no" counts: while asking and after a failed question the
  // file is taken to be there.
  const bool missing =
      !exists_.loading() && !exists_.error() && exists_.value().has_value() && !*exists_.value();
  missing_->setVisible(missing);
}

}  // namespace anvilo
