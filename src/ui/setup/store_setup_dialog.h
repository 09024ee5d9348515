#pragma once

#include <QDialog>
#include <QList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "models/artifact.h"
#include "models/project.h"
#include "models/upload_config.h"
#include "ui/setup/store_setup_host.h"
#include "ui/setup/store_setup_state.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace anvilo {

class AppStoreTab;
class MacosTab;
class MicrosoftTab;
class PlayTab;

struct StoreSetupOptions {
  // How long a copied webhook secret stays on the clipboard.
  std::chrono::milliseconds clipboardClearDelay = std::chrono::seconds(60);
};

// The window-modal dialog in which the store access of one project is set
// up: a tab per platform (Google Play, App Store, Microsoft Store, macOS)
// with its upload way, the credentials that go to the keychain and the ids
// that go into the upload settings. "Übernehmen" stores the keychain changes
// through the backend and then closes with the edited settings; "Abbrechen"
// writes nothing. Pending secrets live only in this dialog. Named
// storeSetupDialog; children: storeSetupTitle, storeTabs (tabCheck0 … 3 on
// its bar), saveError, cancelButton, saveButton. `state` outlives it.
class StoreSetupDialog : public QDialog, public StoreSetupHost {
  Q_OBJECT

 public:
  StoreSetupDialog(client::ClientState& state, const Theme& theme, Project project,
                   UploadConfig config, int tab, StoreSetupOptions options = {},
                   QWidget* parent = nullptr);
  ~StoreSetupDialog() override;

  // The edited settings after a successful "Übernehmen"; none before and
  // after "Abbrechen".
  const std::optional<UploadConfig>& uploadConfig() const { return result_; }

  StoreSetupState& setup() override { return setup_; }
  const Project& project() const override { return project_; }
  const Theme& theme() const override { return theme_; }
  client::ClientState& client() override { return state_; }
  std::string home() const override;
  void changed() override;
  void testSecret(StoreSecret secret, std::map<std::string, std::string> params) override;
  void pickKeyFile(StoreSecret secret, const QString& title, const QStringList& extensions,
                   std::function<void(const SecretFileInfo&, const std::string&)> apply) override;
  void openLink(const std::string& url) override;

 private:
  void load();
  void save();
  void saved(const std::optional<std::string>& error);
  QWidget* buildButtons();

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  StoreSetupState setup_;
  std::optional<UploadConfig> result_;
  QTabWidget* tabs_ = nullptr;
  QList<QLabel*> checks_;
  PlayTab* play_ = nullptr;
  AppStoreTab* appStore_ = nullptr;
  MicrosoftTab* microsoft_ = nullptr;
  MacosTab* macos_ = nullptr;
  QVBoxLayout* errorSlot_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Opens the window-modal dialog "Store-Upload einrichten" for the project's
// store access on the given tab (0 Google Play, 1 App Store, 2 Microsoft Store,
// 3 macOS). `done` gets the edited upload settings after "Übernehmen" (the
// secrets are stored by then) and nothing after "Abbrechen". Returns at once;
// the state outlives the dialog. UI thread only.
void showStoreSetupDialog(QWidget* context, client::ClientState& state, int tab,
                          const Project& project, std::optional<UploadConfig> config,
                          std::function<void(std::optional<UploadConfig>)> done);

// Opens the dialog for the project as the configuration mirror holds it and,
// after "Übernehmen", saves the project with only its upload settings
// replaced. `done` runs when it closes, whatever the outcome.
void openStoreSetup(QWidget* context, client::ClientState& state, const Project& project, int tab,
                    std::function<void()> done = {});

// The tab that fits an artifact: ipa 1, msix 2, macOS app 3, else 0.
int storeSetupTabFor(const Artifact& artifact);

}  // namespace anvilo
