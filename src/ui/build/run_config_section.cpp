/*
 * Edits one RunOverrides value through several editors. A user's edit runs through that editor's
 * callback, which replaces its part of overrides_ and calls report() to refresh the subtitle and
 * emit edited. In the other direction setOverrides stores the owner's value and fills the editors
 * with filling_ set, which makes those callbacks return early. Whether the section is open is a
 * separate state: toggle() changes it for the user and emits, setExpanded changes it silently, and
 * both apply it through showExpanded().
 */
#include "ui/build/run_config_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/plural.h"
#include "ui/common/click_area.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/editors/key_value_table.h"
#include "ui/editors/string_list_editor.h"
#include "ui/log/toggle_chip.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"

// Control names: runConfigSection, runConfigHeader, runConfigToggle,
// runConfigTitle, runConfigSubtitle, runConfigBody, runDartDefines, runEnv,
// runPreSteps, preStepChip:<pre-step wire name>, runExtraArgsBox,
// runExtraArgs.

namespace anvilo {

namespace {

constexpr int kArrowSize = 20;

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Three environment entries give "3 Env" as the middle part, a word without a plural form here.
// Extra arguments are not counted, so editing only them leaves the subtitle as it was.
QString summaryOf(const RunOverrides& overrides) {
  const auto count = [](size_t n) { return static_cast<int64_t>(n); };
  return text(countOf(count(overrides.dartDefines.size()), "Dart-Define", "Dart-Defines")) +
         QStringLiteral(" · %1 Env · ").arg(overrides.env.size()) +
         text(countOf(count(overrides.preSteps.size()), "Pre-Step", "Pre-Steps"));
}

QString tooltipOf(PreStep step) {
  switch (step) {
    case PreStep::pubGet:
      return QStringLiteral("Löst die Abhängigkeiten laut pubspec.lock auf");
    case PreStep::clean:
      return QStringLiteral("Löscht build/ und .dart_tool – kostet mehrere Minuten");
    case PreStep::buildRunner:
      return QStringLiteral("Generiert Code (freezed, json_serializable …)");
    case PreStep::podInstall:
      return QStringLiteral("Aktualisiert die iOS-Pods");
    case PreStep::pubUpgrade:
      return QStringLiteral(
          "Hebt Abhängigkeiten auf die neuesten erlaubten Versionen und schreibt pubspec.lock "
          "neu");
  }
  // Reached only by a value outside the listed steps. The switch has no default, so compilers that
  // check enum switches can point out a newly added step.
  return {};
}

}  // namespace

RunConfigSection::RunConfigSection(QWidget* parent)
    : QWidget(parent), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("runConfigSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header());
  column->addWidget(body());
  // Has to come after header() and body(), which create the arrow_ and body_ it dereferences.
  showExpanded();
}

QWidget* RunConfigSection::header() {
  header_ = new QWidget;
  header_->setObjectName(QStringLiteral("runConfigHeader"));
  header_->setCursor(Qt::PointingHandCursor);
  makeClickable(header_, [this] { toggle(); });
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* title = new QLabel(QStringLiteral("Konfiguration für diesen Lauf"));
  title->setObjectName(QStringLiteral("runConfigTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  titles->addWidget(title);
  // Shows the counts of the still empty overrides; setOverrides and report() keep it current from
  // then on.
  subtitle_ = new QLabel(summaryOf(overrides_));
  subtitle_->setObjectName(QStringLiteral("runConfigSubtitle"));
  subtitle_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme_.colors().outline)));
  titles->addWidget(subtitle_);
  row->addLayout(titles, 1);

  arrow_ = new QToolButton;
  arrow_->setObjectName(QStringLiteral("runConfigToggle"));
  arrow_->setAutoRaise(true);
  arrow_->setIconSize(QSize(kArrowSize, kArrowSize));
  // A button consumes the mouse clicks it gets, so the arrow needs its own connection besides the
  // header's click area.
  connect(arrow_, &QToolButton::clicked, this, &RunConfigSection::toggle);
  row->addWidget(arrow_, 0, Qt::AlignVCenter);
  return header_;
}

QWidget* RunConfigSection::body() {
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("runConfigBody"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);

  column->addWidget(new SectionHeader(theme_, QStringLiteral("Dart-Defines"),
                                      QStringLiteral("Nur für diesen Lauf – das Preset bleibt "
                                                     "unverändert.")));
  // The callback gets the table's complete entries and replaces the whole map, so a removed row
  // disappears from the overrides without extra handling. The tables for defines and environment
  // work alike.
  dartDefines_ = new KeyValueTable(theme_, {}, [this](const KeyValueTable::Entries& entries) {
    if (filling_) return;
    overrides_.dartDefines = KeyValueTable::mapOf(entries);
    report();
  });
  dartDefines_->setObjectName(QStringLiteral("runDartDefines"));
  column->addWidget(dartDefines_);

  column->addWidget(new SectionHeader(theme_, QStringLiteral("Env")));
  env_ = new KeyValueTable(theme_, {}, [this](const KeyValueTable::Entries& entries) {
    if (filling_) return;
    overrides_.env = KeyValueTable::mapOf(entries);
    report();
  });
  env_->setObjectName(QStringLiteral("runEnv"));
  column->addWidget(env_);

  column->addWidget(new SectionHeader(theme_, QStringLiteral("Pre-Steps")));
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("runPreSteps"));
  auto* flow = new FlowLayout(chips, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  // Each chip's callback keeps its own copy of the step, and the map lets setOverrides find the
  // chip again. A step missing from orderedPreSteps() would get no chip and could not be switched
  // on here.
  for (PreStep step : orderedPreSteps()) {
    auto* chip = new ToggleChip(theme_, text(label(step)), false,
                                [this, step](bool on) { setPreStep(step, on); });
    chip->setObjectName(QStringLiteral("preStepChip:") + text(wire(step)));
    chip->setToolTip(tooltipOf(step));
    flow->addWidget(chip);
    preStepChips_[step] = chip;
  }
  column->addWidget(chips);

  // The box holds the heading and the editor together, so that setOverrides can hide both with one
  // call in custom mode.
  extraArgsBox_ = new QWidget;
  extraArgsBox_->setObjectName(QStringLiteral("runExtraArgsBox"));
  auto* extra = new QVBoxLayout(extraArgsBox_);
  extra->setContentsMargins(0, 0, 0, 0);
  extra->setSpacing(0);
  extra->addWidget(new SectionHeader(theme_, QStringLiteral("Extra-Args")));
  extraArgs_ = new StringListEditor(
      theme_, {},
      [this](const StringListEditor::Items& items) {
        if (filling_) return;
        overrides_.extraArgs = items;
        report();
      },
      QStringLiteral("Argument"));
  extraArgs_->setObjectName(QStringLiteral("runExtraArgs"));
  extra->addWidget(extraArgs_);
  column->addWidget(extraArgsBox_);
  return body_;
}

// Stores the value before filling the editors, which are filled from overrides_. With customMode
// the extra arguments are only hidden: they stay in overrides_, are still put into the editor and
// go out with the next edited signal.
void RunConfigSection::setOverrides(const RunOverrides& overrides, bool customMode) {
  overrides_ = overrides;
  // Without this flag, a callback fired while filling would write an editor's content back into
  // overrides_ and emit edited for a change the user did not make.
  filling_ = true;
  dartDefines_->setEntries(KeyValueTable::entriesOf(overrides_.dartDefines));
  env_->setEntries(KeyValueTable::entriesOf(overrides_.env));
  for (const auto& [step, chip] : preStepChips_) {
    const bool on = std::find(overrides_.preSteps.begin(), overrides_.preSteps.end(), step) !=
                    overrides_.preSteps.end();
    // Chips of steps missing from the list are switched off here too; a chip that already matches
    // is left alone.
    if (chip->isChecked() != on) chip->setChecked(on);
  }
  extraArgs_->setItems(overrides_.extraArgs);
  filling_ = false;
  extraArgsBox_->setVisible(!customMode);
  // Set directly rather than through report(), which would also emit edited.
  subtitle_->setText(summaryOf(overrides_));
}

void RunConfigSection::setExpanded(bool expanded) {
  expanded_ = expanded;
  showExpanded();
}

void RunConfigSection::toggle() {
  expanded_ = !expanded_;
  showExpanded();
  // Emitted last, when the state and the view have already changed, so a slot that calls
  // setExpanded has the final word.
  emit expandedChanged(expanded_);
}

// The one place that turns expanded_ into what is seen, so body and arrow cannot disagree: the
// arrow offers "expand_less" while the body is visible and "expand_more" while it is not.
void RunConfigSection::showExpanded() {
  body_->setVisible(expanded_);
  arrow_->setIcon(icon(expanded_ ? "expand_less" : "expand_more", theme_.colors().onSurfaceVariant,
                       kArrowSize));
}

void RunConfigSection::setPreStep(PreStep step, bool on) {
  if (filling_) return;
  std::vector<PreStep>& steps = overrides_.preSteps;
  // Erasing first keeps each step in the list at most once: switching on a step that is already
  // there removes it and adds it again. Switching off is the erase alone.
  std::erase(steps, step);
  if (on) steps.push_back(step);
  // The step was appended in click order, but the list has to be in the order the steps run.
  steps = sortedPreSteps(std::move(steps));
  report();
}

// Called after overrides_ has been changed, since both the subtitle and the signal are taken from
// it.
void RunConfigSection::report() {
  subtitle_->setText(summaryOf(overrides_));
  emit edited(overrides_);
}

}  // namespace anvilo
