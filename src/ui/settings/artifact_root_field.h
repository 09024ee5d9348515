#pragma once

#include <QWidget>
#include <string>

#include "ui/theme/theme.h"

class QLineEdit;

namespace anvilo {

namespace client {
class ConfigNotifier;
class MacActions;
}  // namespace client

// The root of the artifact collection in the settings: a monospace field,
// "Übernehmen" (or Enter) that saves its trimmed text unchecked, "~"
// included, and a button that opens the folder as typed, "~" expanded. The
// field is filled once, at construction; later configuration changes do not
// touch what the user typed. A failed save is the configuration mirror's to
// report. The mirrors outlive it. UI thread only.
class ArtifactRootField : public QWidget {
  Q_OBJECT

 public:
  ArtifactRootField(const Theme& theme, const std::string& root, client::ConfigNotifier& config,
                    client::MacActions& mac, std::string home, QWidget* parent = nullptr);

  QString text() const;

 private:
  void apply();
  void openFolder();

  client::ConfigNotifier& config_;
  client::MacActions& mac_;
  std::string home_;
  QLineEdit* field_;
};

}  // namespace anvilo
