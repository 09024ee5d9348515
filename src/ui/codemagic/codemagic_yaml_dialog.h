#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "models/codemagic_yaml.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// Which findings' fixes the yaml dialog is to apply, and how its last apply
// ended. A value without widgets.
struct YamlDialogState {
  // Positions in the report's finding list, in the order they were ticked;
  // none until a report was first shown.
  std::optional<std::vector<int>> selection;
  std::optional<QString> resultMessage;
  bool resultOk = false;

  // With no selection yet: every finding that carries a fix, in list order.
  void startFrom(const CodemagicYamlReport& report);
  bool selected(int position) const;
  // Ticking adds the position at the end, unticking removes it.
  void toggle(int position, bool on);
  int count() const { return selection ? static_cast<int>(selection->size()) : 0; }
  // The fixes of the selected findings, finding by finding in the order of
  // the selection, each finding's fixes in their order.
  std::vector<YamlFix> fixes(const CodemagicYamlReport& report) const;
};

// The modal dialog "codemagic.yaml prüfen": the analysis of the project's
// codemagic.yaml with every finding's place, message and line edits; the
// ticked findings' edits are applied through the backend, which reports how
// it went in a banner and makes the report load again. Escape closes it.
// Answers that arrive after it closed are dropped. Deletes itself when
// closed (opened by showCodemagicYamlDialog). `state` outlives it. UI thread
// only.
class CodemagicYamlDialog : public QDialog {
  Q_OBJECT

 public:
  CodemagicYamlDialog(client::ClientState& state, Project project, QWidget* parent = nullptr);
  ~CodemagicYamlDialog() override;

  const YamlDialogState& choice() const { return choice_; }
  bool applying() const { return applying_; }

  // Applies the fixes of the selected findings.
  void apply();

 private:
  QWidget* buildHeader();
  QWidget* buildButtons();
  void redraw();
  QWidget* reportPart(const CodemagicYamlReport& report);
  QWidget* findingCard(const YamlFinding& finding, int position);
  void recheck();

  client::ClientState& state_;
  Project project_;
  Theme theme_;
  YamlDialogState choice_;
  bool applying_ = false;

  QVBoxLayout* slot_ = nullptr;
  QWidget* part_ = nullptr;
  QPushButton* apply_ = nullptr;
};

// Opens the yaml dialog over `context`'s window for `project`; `done`, when
// given, runs once it closed. Returns the open dialog.
CodemagicYamlDialog* showCodemagicYamlDialog(QWidget* context, client::ClientState& state,
                                             const Project& project,
                                             std::function<void()> done = {});

}  // namespace anvilo
