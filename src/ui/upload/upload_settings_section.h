#pragma once

#include <QMetaObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "models/project.h"
#include "models/store_secret.h"
#include "models/upload_config.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The project editor's part for direct store uploads: per platform the
// upload way and its settings, whether successful builds go up by
// themselves, and whether the keychain holds each credential the chosen ways
// need (it never shows one). It edits its own copy of the project's upload
// settings, taken once when it is made, and hands every change to
// `onChanged` at once; it saves nothing. The store setup dialog (for the
// credentials and the ids that go with them) and the fastlane setup dialog
// open from it; what the store setup returns becomes its configuration. Text
// fields keep blanks out: a field's value is its trimmed text, none when
// empty. The stored secrets, the App Store Connect key file and the Play key
// file come from the client state's families and redraw the section when
// they answer. `state` outlives it. UI thread only.
class UploadSettingsSection : public QWidget {
  Q_OBJECT

 public:
  using ChangeHandler = std::function<void(const UploadConfig&)>;

  UploadSettingsSection(client::ClientState& state, const Theme& theme, const Project& project,
                        ChangeHandler onChanged, QWidget* parent = nullptr);
  ~UploadSettingsSection() override;

  const UploadConfig& config() const { return config_; }
  // The project as the editor's form stands, for the dialogs it opens; the
  // upload settings stay this section's own.
  void setProject(const Project& project);

  // The macOS card's summary line for a configuration: its parts joined by
  // " · "; a webhook address shows without its query, fragment and user info.
  static QString macosSummary(const UploadConfig& config);

 private:
  QWidget* header();
  QWidget* autoUploadRow();
  QWidget* iosCard();
  QWidget* androidCard();
  QWidget* windowsCard();
  QWidget* macosCard();
  QLineEdit* field(const char* name, const std::optional<std::string>& value,
                   const QString& placeholder,
                   std::function<void(UploadConfig&, std::optional<std::string>)> set);
  QCheckBox* box(const char* name, const QString& label, bool value,
                 std::function<void(UploadConfig&, bool)> set);
  QComboBox* trackChoice(const char* name);
  // A check box for `option` into `column`, with `note` in small text below.
  QCheckBox* notedBox(QVBoxLayout* column, const char* name, const QString& label,
                      bool UploadConfig::*option, const QString& note);
  // A card's upload-way choice; picking a way stores it in `mode`.
  template <typename Mode>
  QComboBox* wayChoice(const char* name, Mode UploadConfig::*mode);
  // A text button into `column` that opens the store setup at `tab`.
  void setupButton(QVBoxLayout* column, const QString& label, const char* name, int tab);
  // A card's panel with the fastlane lane field for `lane` (in `laneField`).
  QWidget* lanePanel(const char* name, std::optional<std::string> UploadConfig::*lane,
                     const QString& placeholder, const QString& note, QLineEdit*& laneField);

  // Replaces the configuration, redraws and tells the caller.
  void change(UploadConfig next);
  // Everything that follows the configuration and the families' answers.
  void refresh();
  void follow();
  std::set<StoreSecret> stored() const;
  // A row with the green check and `text`, or a warning with "Einrichten …"
  // that opens the store setup at `tab`, into `slot` (emptied first).
  void storedRow(QVBoxLayout* slot, const QString& text);
  void missingRow(QVBoxLayout* slot, const QString& text, int tab, const char* name);
  void openStoreSetup(int tab);
  void pickKeyFile();

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  UploadConfig config_;
  ChangeHandler onChanged_;
  // While the section itself writes into its fields.
  bool filling_ = false;

  QMetaObject::Connection secretsWatch_;
  QMetaObject::Connection ascKeyWatch_;
  QMetaObject::Connection keyFileWatch_;
  std::optional<std::string> watchedKeyId_;
  std::optional<std::string> watchedKeyFile_;

  QCheckBox* autoUpload_ = nullptr;
  QLabel* autoUploadNote_ = nullptr;
  QComboBox* iosMode_ = nullptr;
  QWidget* iosAltool_ = nullptr;
  QWidget* iosLane_ = nullptr;
  QLineEdit* ascKeyId_ = nullptr;
  QLineEdit* ascIssuerId_ = nullptr;
  QLineEdit* ascProvider_ = nullptr;
  QLineEdit* iosLaneField_ = nullptr;
  QVBoxLayout* ascKeyLine_ = nullptr;
  QCheckBox* validate_ = nullptr;
  QComboBox* androidMode_ = nullptr;
  QWidget* androidApi_ = nullptr;
  QWidget* androidSupply_ = nullptr;
  QWidget* androidLane_ = nullptr;
  QVBoxLayout* playAccountLine_ = nullptr;
  QComboBox* apiTrack_ = nullptr;
  QComboBox* supplyTrack_ = nullptr;
  QCheckBox* playDraft_ = nullptr;
  QCheckBox* skipMetadata_ = nullptr;
  QWidget* apiProductionWarning_ = nullptr;
  QWidget* supplyProductionWarning_ = nullptr;
  QLineEdit* playJsonKey_ = nullptr;
  QLabel* playJsonHelp_ = nullptr;
  QLineEdit* androidLaneField_ = nullptr;
  QComboBox* windowsMode_ = nullptr;
  QWidget* windowsPanel_ = nullptr;
  QLabel* windowsIds_ = nullptr;
  QVBoxLayout* windowsSecretLine_ = nullptr;
  QComboBox* macosMode_ = nullptr;
  QWidget* macosPanel_ = nullptr;
  QLabel* macosSummary_ = nullptr;
  QVBoxLayout* macosMissing_ = nullptr;
};

}  // namespace anvilo
