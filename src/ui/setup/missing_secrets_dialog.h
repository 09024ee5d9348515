#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "models/project.h"
#include "models/project_settings.h"
#include "models/secret_requirement.h"
#include "ui/theme/theme.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

class InlineInput;

// The store setup tab that holds a secret: the App Store Connect key 1, the
// Partner Center secret 2, the macOS distribution's secrets 3, else 0.
int storeSetupTabForSecret(StoreSecret secret);

// The credentials a project needs on this machine, one row per requirement
// in the backend's order: a status dot, title and detail, and for a missing
// one its action (the store setup on the secret's tab, a key-file picker,
// the keystore in the Finder, Xcode, or an inline input for a value the
// settings file left out). Actions save through the configuration mirror or
// the backend's keychain, never by the dialog itself; after one the
// requirements are checked again ("Erneut prüfen" does the same). Typed text
// of an inline input survives a re-check and goes with the dialog. A failed
// check shows its text above the rows and leaves the controls usable.
// Window-modal; deletes itself when closed. `state` outlives it. UI thread
// only.
class MissingSecretsDialog : public QDialog {
  Q_OBJECT

 public:
  MissingSecretsDialog(client::ClientState& state, Project project,
                       std::vector<OmittedValue> omitted,
                       std::vector<SecretRequirement> requirements, QWidget* parent = nullptr);

  const std::vector<SecretRequirement>& requirements() const { return requirements_; }
  bool checking() const { return checking_; }
  // The configured project with the dialog's id, else the one it was given.
  Project currentProject() const;
  // Asks the backend again (after the stored secrets were reloaded) and
  // shows its answer; a second call while one runs checks once more after it.
  void recheck();

 private:
  void rebuild();
  QWidget* row(const SecretRequirement& requirement);
  QWidget* actionButton(const SecretRequirement& requirement);
  InlineInput* omittedInput(const std::string& path);
  InlineInput* tokenInput();
  void setChecking(bool checking);
  void pickKeyFile();
  void revealKeystore(const std::string& path);

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  std::vector<OmittedValue> omitted_;
  std::vector<SecretRequirement> requirements_;
  bool checking_ = false;
  bool checkAgain_ = false;
  // The inline inputs by the dotted path of their value; kept across
  // re-checks so that typed text stays.
  std::map<std::string, QPointer<InlineInput>> inputs_;

  QLabel* heading_ = nullptr;
  QLabel* error_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QVBoxLayout* content_ = nullptr;
  QWidget* rows_ = nullptr;
  QPushButton* recheck_ = nullptr;
  QPushButton* close_ = nullptr;
};

// Asks the backend which credentials the project needs on this machine (the
// values its settings file left out included) and shows them in the
// window-modal dialog "Zugangsdaten für „<name>"", one row per requirement
// with an action for each missing one. With `onlyIfMissing` the dialog opens
// only when something is missing; otherwise always, also for none. A failed
// check shows as a toast on `context`'s window. Returns at once; nothing
// happens when `context` is gone by the time the answer arrives. The state
// outlives the dialog. UI thread only.
void showMissingSecrets(QWidget* context, client::ClientState& state, const Project& project,
                        bool onlyIfMissing = false);

}  // namespace anvilo
