#pragma once

#include <QWidget>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "models/upload_config.h"
#include "ui/setup/store_setup_host.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace anvilo {

class AppStoreTab;
struct GuideStep;
class SecretRow;
class TestRow;
class UpdateKeySection;

// The macOS tab of the store set-up dialog: the distribution way and what
// each needs (Mac App Store; Developer ID with a GitHub release, a signed
// webhook or the artifact server), and the Sparkle updates with their key.
// Named macosTab. The App Store tab's key fields tell whether the shared key
// is ready.
class MacosTab : public QWidget {
  Q_OBJECT

 public:
  MacosTab(StoreSetupHost& host, const AppStoreTab& appStore,
           std::chrono::milliseconds clipboardClearDelay, QWidget* parent = nullptr);

  void refresh();
  // Writes the fields into `config`, trimmed, blank as none.
  void applyTo(UploadConfig& config) const;
  // Empties the secret fields whose values the keychain took, without
  // touching what waits.
  void clearSecret(StoreSecret secret);

 private:
  // A section named `name`: its column (in `column`) opens with `heading`
  // and the numbered `steps`, whose links open in the browser.
  QWidget* guidedSection(const char* name, const QString& heading,
                         const std::vector<GuideStep>& steps, QVBoxLayout*& column);
  QWidget* buildAppStoreSection();
  QWidget* buildDirectSection();
  QWidget* buildArtifactSection();
  QLineEdit* secretField(const char* name, StoreSecret secret);
  void generateWebhookSecret();
  void pickBucketAccount();
  std::optional<std::string> feedUrl() const;

  StoreSetupHost& host_;
  const AppStoreTab& appStore_;
  std::chrono::milliseconds clipboardClearDelay_;
  QComboBox* mode_;
  QLabel* keyNote_;
  QWidget* keyMissing_;
  QWidget* appStoreSection_;
  QWidget* directSection_;
  QWidget* githubPart_;
  QWidget* webhookPart_;
  QWidget* artifactPart_;
  QLineEdit* signIdentity_;
  QLineEdit* githubRepo_;
  QLineEdit* webhookUrl_;
  QLineEdit* webhookSecret_;
  QLabel* webhookSecretHint_;
  QLineEdit* downloadBase_;
  QLineEdit* artifactServer_;
  QLineEdit* artifactPackage_;
  QLineEdit* artifactSoftwareId_;
  QLineEdit* artifactToken_;
  QLabel* artifactTokenHint_;
  QLineEdit* artifactBucket_;
  QWidget* bucketPart_;
  SecretRow* bucketRow_;
  TestRow* bucketTest_;
  QLabel* flowText_;
  QCheckBox* sparkle_;
  QLabel* sparkleSubtitle_;
  UpdateKeySection* updateKey_;
};

}  // namespace anvilo
