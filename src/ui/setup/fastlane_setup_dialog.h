#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "models/fastlane_setup.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace anvilo {

class ProgressCircle;

// Opens the window-modal dialog "Upload einrichten" for the project: the
// fastlane prerequisites on this Mac and in the project (checked at once),
// the fastlane installation, the Fastfile and Appfile templates, and the
// steps in the store web consoles. `done` runs when it closes. Returns at
// once; the state outlives the dialog. UI thread only.
void showFastlaneSetupDialog(QWidget* context, client::ClientState& state, const Project& project,
                             std::function<void()> done = {});

// The dialog itself. It starts busy and checks at once; every check answer
// replaces the report, and a failed request (check, templates) ends the busy
// state and shows its text in a banner until the next check succeeds.
// Installing runs "brew install fastlane" through the command output dialog
// and checks again after a success. Escape closes it. Deletes itself when
// closed (opened by showFastlaneSetupDialog).
class FastlaneSetupDialog : public QDialog {
  Q_OBJECT

 public:
  FastlaneSetupDialog(client::ClientState& state, Project project, QWidget* parent = nullptr);

  bool busy() const { return checksRunning_ > 0 || writing_; }
  const std::optional<SetupReport>& report() const { return report_; }
  // The failure text the banner shows, if any.
  const std::optional<QString>& error() const { return error_; }

  // Asks the backend for a new report; `then` runs after a successful answer
  // while the dialog still shows.
  void recheck(std::function<void()> then = {});

  // The toast after writing the templates: "Nichts angelegt – die Dateien gab
  // es schon." for none, else "2 Datei(en) angelegt: Fastfile, Appfile".
  static QString writtenText(const std::vector<std::string>& written);

 private:
  QWidget* buildHeader();
  QWidget* buildBody();
  QWidget* buildFooter();
  QWidget* buildGuides();
  // Redraws the header and the report's parts from the state.
  void redraw();
  QWidget* reportPart();
  QWidget* installCard();
  QWidget* fastfileCard();
  void install();
  void writeTemplates();
  void openUrl(std::string url);

  client::ClientState& state_;
  Project project_;
  Theme theme_;
  std::optional<SetupReport> report_;
  std::optional<QString> error_;
  int checksRunning_ = 0;
  bool writing_ = false;

  ProgressCircle* spinner_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QVBoxLayout* reportSlot_ = nullptr;
  QWidget* reportPart_ = nullptr;
};

}  // namespace anvilo
