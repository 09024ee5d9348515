#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "models/enums.h"
#include "ui/theme/theme.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;

namespace anvilo {

class ApiClient;
class CommandOutputModel;
class ProgressCircle;

namespace client {
class CommandRun;
}

// What the command output dialog runs and how it names it.
struct CommandOutputRequest {
  // The header, e.g. "fastlane installieren".
  QString title;
  // The command line, shown and run.
  std::string command;
  std::string workingDirectory;
  ShellMode shellMode = ShellMode::loginShell;
  // Folders put in front of the search path.
  std::vector<std::string> extraPath;
  // Extra environment variables.
  StringMap env;
  // The footer after an exit code 0, e.g. "fastlane installiert.".
  QString successMessage;
};

// Runs one shell command in the backend once it is first shown and follows
// its output live: a spinner, then a green check or an error icon; the
// command; the output lines (error-looking ones in the error colour), always
// scrolled to the newest; the footer with the outcome, "Ausgabe kopieren" and
// "Abbrechen" or "Schließen". While the command runs the dialog refuses every
// way of closing (Escape, the window's close button, reject(), done()); "Abbrechen"
// asks the backend to stop it and the dialog waits for the reported end.
// Window-modal; deletes itself when closed.
class CommandOutputDialog : public QDialog {
  Q_OBJECT

 public:
  CommandOutputDialog(ApiClient& api, const Theme& theme, CommandOutputRequest request,
                      QWidget* parent = nullptr);
  ~CommandOutputDialog() override;

  bool isRunning() const { return running_; }
  // Ended with exit code 0 and no start error.
  bool succeeded() const;
  std::optional<int> exitCode() const { return exitCode_; }
  const std::optional<QString>& startError() const { return startError_; }
  const QStringList& outputLines() const;

 public slots:
  // Refused while the command runs (so are reject() and accept()).
  void done(int result) override;

 signals:
  // The command ended (with an exit code or a start error).
  void commandEnded();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildFooter(const Theme& theme);
  void start();
  void appendLines(const std::vector<std::string>& lines);
  void onRunFinished();
  void cancel();
  // Header icon, footer text and buttons after the state.
  void refresh();

  ApiClient& api_;
  CommandOutputRequest request_;
  QColor errorColor_;
  std::shared_ptr<client::CommandRun> run_;
  bool started_ = false;
  bool running_ = true;
  std::optional<int> exitCode_;
  std::optional<QString> startError_;

  ProgressCircle* spinner_;
  QLabel* statusIcon_;
  CommandOutputModel* model_;
  QStackedLayout* outputPages_;
  QListView* output_;
  QLabel* startErrorLabel_;
  QLabel* footer_;
  QPushButton* copyOutput_;
  QPushButton* cancel_;
  QPushButton* close_;
};

// Opens a CommandOutputDialog over `context`'s window (in the application's
// brand theme) and calls `done` with whether the command succeeded once it is
// closed. Returns the open dialog.
CommandOutputDialog* showCommandOutputDialog(QWidget* context, ApiClient& api,
                                             CommandOutputRequest request,
                                             std::function<void(bool succeeded)> done);

}  // namespace anvilo
