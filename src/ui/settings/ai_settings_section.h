#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/settings/keychain_secret_lines.h"
#include "ui/theme/theme.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace anvilo {

namespace client {
class ClientState;
}

// The block under "KI-Reparatur" in the settings tab: where the AI repair's
// key comes from (with "Verbindung testen" and, for a key in the keychain,
// "Entfernen"), a field to store a new key in the keychain, the model, the
// daily budget in US dollars and the AI rounds per failure, and today's
// spend. Saving a key tests it at once. While a save, test or removal waits
// for the backend, its buttons are disabled; the outcome shows under the key
// field. The budget is read as typed with "," or "." and stored when editing
// ends; an entry that is no number or below 0 gives the stored budget back.
// Model, budget and rounds go through the settings mirror at once. The key
// status and today's spend come from the client state and follow it. `state`
// outlives the section. UI thread only.
class AiSettingsSection : public QWidget {
  Q_OBJECT

 public:
  explicit AiSettingsSection(client::ClientState& state, QWidget* parent = nullptr);

  // The entries of "KI-Runden pro Fehler" for a stored value: 1 to 5, and
  // the stored value as one more when it is none of them (the settings allow
  // up to 10).
  static std::vector<int64_t> roundChoices(int64_t stored);
  // The budget as typed: a finite number of at least 0, with "," read as
  // "."; none otherwise.
  static std::optional<double> parseBudget(const QString& text);

  // The actions of the buttons and of the budget field.
  void save();
  void test();
  void remove();
  void saveBudget();

 private:
  QWidget* settingsLine();

  void refreshSettings();
  void refreshSpend();

  client::ClientState& state_;
  Theme theme_;
  KeychainSecretLines* keyLines_ = nullptr;
  QComboBox* model_ = nullptr;
  QLineEdit* budget_ = nullptr;
  QComboBox* rounds_ = nullptr;
  QLabel* spend_ = nullptr;
};

}  // namespace anvilo
