#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "models/settings.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class PathRow;
class StringListEditor;

// The settings view of the main window: one scrolling page with the
// application-wide settings (shell mode, parallel builds, notifications,
// analysis on project change, upload tags, extra PATH entries), the artifact
// root, the Codemagic token, the AI repair's key and limits, the MCP
// endpoint, the Gradle daemon stop, the application's files, remote access, the version and update
// row with the legal texts, and a hint on disk access. It keeps no values of
// its own: every value comes from the client mirrors and every change goes
// back through them at once, one whole settings record per change, not
// awaited. Mirror changes refresh the switches and dropdowns; the fields the
// user types into (PATH entries, artifact root, the Codemagic token, the AI
// key and budget) keep their text and focus while the tab is shown. `state`
// outlives the tab. UI thread only.
class SettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsTab(client::ClientState& state, QWidget* parent = nullptr);

  // The items of "Parallele Builds" for a stored value: 1 to 4, and the stored
  // value as one more when it is none of them (the settings file allows up
  // to 8).
  static std::vector<int64_t> parallelChoices(int64_t stored);

 private:
  void addExecution(QVBoxLayout* page);
  void addAfterUpload(QVBoxLayout* page);
  void addExtraPath(QVBoxLayout* page);
  void addArtifactRoot(QVBoxLayout* page);
  void addCodemagic(QVBoxLayout* page);
  void addAiRepair(QVBoxLayout* page);
  void addMcp(QVBoxLayout* page);
  void addToolchain(QVBoxLayout* page);
  void addMaintenance(QVBoxLayout* page);
  void addFiles(QVBoxLayout* page);
  void addRemoteAccess(QVBoxLayout* page);
  void addAbout(QVBoxLayout* page);
  void addHints(QVBoxLayout* page);

  // Sends the current settings with `change` applied; not awaited.
  void write(const std::function<void(AppSettings&)>& change);
  void refreshSettings();
  void refreshPaths();
  void openNotice();

  client::ClientState& state_;
  Theme theme_;
  QComboBox* shellMode_ = nullptr;
  QComboBox* parallel_ = nullptr;
  QCheckBox* notify_ = nullptr;
  QCheckBox* analyze_ = nullptr;
  QCheckBox* tag_ = nullptr;
  QCheckBox* pushTags_ = nullptr;
  StringListEditor* extraPath_ = nullptr;
  PathRow* configFile_ = nullptr;
  PathRow* runsFile_ = nullptr;
  PathRow* settingsFile_ = nullptr;
  PathRow* logsDir_ = nullptr;
};

}  // namespace anvilo
