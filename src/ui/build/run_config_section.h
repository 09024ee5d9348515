#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "models/enums.h"
#include "ui/theme/theme.h"

class QLabel;
class QToolButton;

namespace anvilo {

class KeyValueTable;
class StringListEditor;
class ToggleChip;

// What one build run sets on top of its preset, without changing the preset.
struct RunOverrides {
  StringMap dartDefines;
  StringMap env;
  // In the order they run.
  std::vector<PreStep> preSteps;
  std::vector<std::string> extraArgs;

  bool operator==(const RunOverrides&) const = default;
};

// The build tab's section that opens to edit the overrides of the next run:
// Dart defines and environment as key/value tables, the pre-steps as chips and,
// for a Flutter preset, extra arguments of the build command. The closed
// section's subtitle counts defines, environment entries and pre-steps. Every
// edit by the user reports the whole overrides; filling the editors from the
// owner reports nothing. UI thread only.
class RunConfigSection : public QWidget {
  Q_OBJECT

 public:
  explicit RunConfigSection(QWidget* parent = nullptr);

  // Fills the editors; with `customMode` (a preset running its own script)
  // the extra arguments are left out. Emits nothing.
  void setOverrides(const RunOverrides& overrides, bool customMode);
  const RunOverrides& overrides() const { return overrides_; }

  // Opens or closes the section from code; emits nothing.
  void setExpanded(bool expanded);

 signals:
  void edited(const RunOverrides& overrides);
  // The user opened (true) or closed (false) the section.
  void expandedChanged(bool expanded);

 private:
  QWidget* header();
  QWidget* body();
  void toggle();
  void showExpanded();
  void setPreStep(PreStep step, bool on);
  void report();

  Theme theme_;
  RunOverrides overrides_;
  bool expanded_ = false;
  // While the owner's value is put into the editors, whose change callbacks
  // then must not report.
  bool filling_ = false;
  QWidget* header_ = nullptr;
  QToolButton* arrow_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* body_ = nullptr;
  KeyValueTable* dartDefines_ = nullptr;
  KeyValueTable* env_ = nullptr;
  std::map<PreStep, ToggleChip*> preStepChips_;
  QWidget* extraArgsBox_ = nullptr;
  StringListEditor* extraArgs_ = nullptr;
};

}  // namespace anvilo
