/*
 * Shows a project's presets as a header, an empty note and one card per preset, and turns clicks
 * into new preset lists. Duplicating, editing and deleting build a changed list from
 * project_.presets and pass it to report(), which calls the owner's handler; project_ itself stays
 * as it is. The change shows once the owner calls setProject(), which rebuilds the cards if the
 * list differs from the one last drawn. Editing and deleting wait for a dialog, so their answers
 * first check that the section still exists.
 */
#include "ui/projects/preset_section.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "client/client_state.h"
#include "core/text_paths.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/section_header.h"
#include "ui/presets/preset_editor_dialog.h"
#include "ui/theme/icons.h"

// Control names: presetSection, presetsTitle (the header's title), addPreset,
// noPresets, presetCard (one per preset, property "presetId"), presetTitle,
// presetSubtitle, editPreset, duplicatePreset, deletePreset.

namespace anvilo {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QToolButton* cardButton(const char* name, const char* glyph, const QString& tooltip,
                        const Theme& theme) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(tooltip);
  button->setIcon(icon(glyph, theme.colors().onSurface, 18));
  return button;
}

}  // namespace

// Works on its own copy of the list and returns it. Every id in the list counts as taken: with
// "web" and "web-kopie" present, duplicating "web" appends "web-kopie-2". The id has to be free
// because deleting finds a preset by its id alone.
std::vector<BuildPreset> withDuplicatedPreset(std::vector<BuildPreset> presets,
                                              const BuildPreset& preset) {
  std::set<std::string> taken;
  for (const BuildPreset& existing : presets) taken.insert(existing.id);
  BuildPreset copy = preset;
  copy.id = firstFreeId(preset.id + "-kopie", taken);
  copy.name = preset.name + " (Kopie)";
  presets.push_back(std::move(copy));
  return presets;
}

PresetSection::PresetSection(client::ClientState& state, const Theme& theme, const Project& project,
                             PresetsHandler onPresetsChanged, QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(theme),
      project_(project),
      onPresetsChanged_(std::move(onPresetsChanged)) {
  setObjectName(QStringLiteral("presetSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* add = formButton(QStringLiteral("Preset"), "addPreset", "outlined");
  add->setIcon(icon("add", theme_.colors().onSurface, 18));
  connect(add, &QPushButton::clicked, this, [this] { edit(std::nullopt); });
  auto* header = new SectionHeader(theme_, QString(), QString(), add);
  // The title label is looked up under the header's general name and then renamed, so the lookup
  // has to come first. setProject() writes to title_ without a null check.
  title_ = header->findChild<QLabel*>(QStringLiteral("sectionTitle"));
  title_->setObjectName(QStringLiteral("presetsTitle"));
  column->addWidget(header);

  empty_ = new QLabel(QStringLiteral("Noch kein Preset angelegt."));
  empty_->setObjectName(QStringLiteral("noPresets"));
  QFont small = empty_->font();
  small.setPixelSize(12);
  empty_->setFont(small);
  column->addWidget(empty_);

  cards_ = new QVBoxLayout;
  cards_->setSpacing(6);
  column->addLayout(cards_);
  // Comes last because setProject() uses title_, empty_ and cards_.
  setProject(project);
}

QString PresetSection::subtitleOf(const BuildPreset& preset) {
  if (preset.commandMode == CommandMode::custom) {
    return QStringLiteral("Eigenes Script · ") +
           (preset.customScriptPath ? qs(*preset.customScriptPath) : QStringLiteral("inline"));
  }
  QStringList parts{qs(label(preset.platform)), qs(label(preset.outputType)),
                    qs(label(preset.buildMode))};
  if (preset.flavor) parts << qs(*preset.flavor);
  return parts.join(QStringLiteral(" · "));
}

void PresetSection::setProject(const Project& project) {
  project_ = project;
  title_->setText(QStringLiteral("Presets (%1)").arg(project_.presets.size()));
  empty_->setVisible(project_.presets.empty());
  // The project editor calls setProject() on every refresh, so while the user types; the cards are
  // replaced only when the presets differ. cardsBuilt_ makes the first build run even for an empty
  // list, which would equal the initial shownPresets_.
  if (cardsBuilt_ && shownPresets_ == project_.presets) return;
  rebuildCards();
}

void PresetSection::rebuildCards() {
  // A card's own button may be the one reporting this change: it goes once
  // its signal has returned.
  while (QLayoutItem* item = cards_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Deletion waits for the event loop, and until then the widget is still a child of the
      // section; hiding it keeps the old card from showing beside the new ones.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands over the layout item, and deleting it leaves the widget alone.
    delete item;
  }
  for (const BuildPreset& preset : project_.presets) cards_->addWidget(card(preset));
  shownPresets_ = project_.presets;
  cardsBuilt_ = true;
}

// Each button's handler holds its own copy of the preset, so it does not depend on an element of
// project_.presets, which setProject() replaces. Lists that compare unequal rebuild all cards, and
// with them these copies.
QWidget* PresetSection::card(const BuildPreset& preset) {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("presetCard"));
  frame->setProperty("presetId", qs(preset.id));
  frame->setProperty(kRoleProperty, QStringLiteral("card"));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 8, 8, 8);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(qs(preset.name));
  title->setObjectName(QStringLiteral("presetTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  auto* subtitle = new QLabel(subtitleOf(preset));
  subtitle->setObjectName(QStringLiteral("presetSubtitle"));
  subtitle->setFont(Theme::monospaceFont());
  texts->addWidget(title);
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);

  auto* editButton = cardButton("editPreset", "edit", QStringLiteral("Bearbeiten"), theme_);
  connect(editButton, &QToolButton::clicked, this, [this, preset] { edit(preset); });
  auto* duplicateButton =
      cardButton("duplicatePreset", "content_copy", QStringLiteral("Duplizieren"), theme_);
  connect(duplicateButton, &QToolButton::clicked, this, [this, preset] { duplicate(preset); });
  auto* deleteButton = cardButton("deletePreset", "delete", QStringLiteral("Löschen"), theme_);
  connect(deleteButton, &QToolButton::clicked, this, [this, preset] { remove(preset); });
  row->addWidget(editButton);
  row->addWidget(duplicateButton);
  row->addWidget(deleteButton);
  return frame;
}

void PresetSection::edit(std::optional<BuildPreset> preset) {
  QPointer<PresetSection> self(this);
  showPresetEditor(
      this, state_, project_,
      [self](std::optional<PresetEditorResult> result) {
        if (!self || !result) return;
        // Placed by the returned id alone: a preset saved under a new id is
        // appended and the one under the old id stays.
        const PresetEditorResult placed{result->preset, std::nullopt};
        // Reads the list when the editor answers, not when it opened, so presets changed in
        // between are kept.
        self->report(withEditedPreset(self->project_.presets, placed));
      },
      std::move(preset));
}

void PresetSection::duplicate(const BuildPreset& preset) {
  report(withDuplicatedPreset(project_.presets, preset));
}

void PresetSection::remove(const BuildPreset& preset) {
  QPointer<PresetSection> self(this);
  // Copied because `preset` belongs to the click handler of a card, and that card may be gone when
  // the question is answered.
  const std::string id = preset.id;
  confirm(
      this, QStringLiteral("Bereits gelaufene Builds bleiben in der Historie erhalten."),
      QStringLiteral("Preset \"%1\" löschen?").arg(qs(preset.name)),
      [self, id](bool confirmed) {
        if (!self || !confirmed) return;
        std::vector<BuildPreset> kept = self->project_.presets;
        std::erase_if(kept, [&](const BuildPreset& existing) { return existing.id == id; });
        self->report(std::move(kept));
      },
      ConfirmOptions{.confirmLabel = QStringLiteral("Löschen"), .destructive = true});
}

// The handler can call setProject() before it returns and so replace the cards, including the one
// whose button was clicked; callers therefore do nothing after report().
void PresetSection::report(std::vector<BuildPreset> presets) {
  if (onPresetsChanged_) onPresetsChanged_(std::move(presets));
}

}  // namespace anvilo
