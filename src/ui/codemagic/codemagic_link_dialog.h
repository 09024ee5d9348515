#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// What the link dialog has chosen so far, apart from its two text fields.
// A value without widgets, so the rules of the choice can be tried alone.
struct LinkDialogState {
  std::optional<std::string> appId;
  std::optional<std::string> chosenName;  // the app picked in this dialog
  std::optional<std::string> workflow;
  // The account's apps that fit the project, once the backend named them.
  std::optional<std::vector<CodemagicApp>> suggestions;

  // Starts from the project's link: its app and its default workflow.
  static LinkDialogState from(const std::optional<CodemagicLink>& link);

  // A tap on an app of the list.
  void pick(const CodemagicApp& app);
  // An edit of the hand field: its trimmed text, none when that is empty; the
  // chosen name goes.
  void typeAppId(const QString& text);
  // The suggestions arrived: kept, and the only one picked when nothing is.
  void takeSuggestions(std::vector<CodemagicApp> apps);
  bool suggested(const std::string& id) const;
  // The suggested apps first, then the others, each group in `apps`' order.
  std::vector<CodemagicApp> ordered(const std::vector<CodemagicApp>& apps) const;

  // The link "Verknüpfen" returns, none while no app id is set. The name is
  // the one chosen here, else the existing link's; `yamlText` is the path
  // field's text.
  std::optional<CodemagicLink> link(const std::optional<CodemagicLink>& existing,
                                    const QString& yamlText) const;
};

// A workflow as its drop-downs name it: "<name> (<id>)" when its name differs
// from its id, else the id.
QString workflowLabel(const CodemagicWorkflow& workflow);

// The modal dialog "Mit Codemagic verknüpfen": the app to link (the
// account's apps with those that fit the project first, or an app id typed
// by hand when the list cannot be read), the optional path of codemagic.yaml
// and the workflow the start dialog offers first. It saves nothing: result()
// is the new link after "Verknüpfen", none otherwise. Escape closes it.
// Answers that arrive after it closed are dropped. Deletes itself when
// closed (opened by showCodemagicLinkDialog). `state` outlives it. UI thread
// only.
class CodemagicLinkDialog : public QDialog {
  Q_OBJECT

 public:
  CodemagicLinkDialog(client::ClientState& state, Project project, QWidget* parent = nullptr);
  ~CodemagicLinkDialog() override;

  const LinkDialogState& choice() const { return choice_; }
  // Set once "Verknüpfen" was pressed.
  const std::optional<CodemagicLink>& chosenLink() const { return result_; }

 private:
  QWidget* buildHeader();
  QWidget* buildBody();
  QWidget* buildButtons();
  // The app part, following the account's app list.
  void redrawApps();
  QWidget* appPicker(const std::vector<CodemagicApp>& apps);
  QWidget* handField(const CodemagicError& error);
  // The yaml hint and the workflow drop-down, following the yaml report.
  void redrawYaml();
  void requestSuggestions(const std::vector<CodemagicApp>& apps);
  void updateButtons();
  void fitHeight();
  void accept() override;

  client::ClientState& state_;
  Project project_;
  Theme theme_;
  LinkDialogState choice_;
  std::optional<CodemagicLink> result_;
  bool suggesting_ = false;
  QString handText_;

  QWidget* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* appSlot_ = nullptr;
  QWidget* appPart_ = nullptr;
  QLineEdit* hand_ = nullptr;
  QLineEdit* yamlPath_ = nullptr;
  QLabel* yamlHint_ = nullptr;
  QWidget* workflowRow_ = nullptr;
  QComboBox* workflow_ = nullptr;
  QPushButton* link_ = nullptr;
};

// Opens the link dialog over `context`'s window for `project`; `done` gets
// the new link, or none when it was cancelled. The caller stores the link.
// Returns the open dialog.
CodemagicLinkDialog* showCodemagicLinkDialog(
    QWidget* context, client::ClientState& state, const Project& project,
    std::function<void(std::optional<CodemagicLink>)> done);

// The link dialog as the project editor's Codemagic section and the
// Codemagic tab open it: over `context`, for `project`, handing the new link
// (or none) to `done`.
using CodemagicLinkOpener =
    std::function<void(QWidget* context, const Project& project,
                       std::function<void(std::optional<CodemagicLink>)> done)>;
CodemagicLinkOpener codemagicLinkOpener(client::ClientState& state);

}  // namespace anvilo
