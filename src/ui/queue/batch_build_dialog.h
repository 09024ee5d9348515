#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/build_preset.h"
#include "models/enums.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class BuildStarter;
class ClientState;
class ConfigNotifier;
}  // namespace client

class ProgressCircle;
class ProjectRow;
class ToggleChip;

// Queues one preset build per chosen project in one go, each as the build
// tab would start it unchanged. The user picks a preset (or none) per project
// (a platform chip picks the first preset of that platform everywhere,
// "Erstes Preset" the first one of any), and whether to clean first and to
// upload after success (only for projects with an upload way). The requests
// go one after the other; when every one queued a run the dialog emits
// enqueued(count) and closes. When some were refused (a reason from the
// backend or a failed request), it stays open with their lines in a banner,
// the toast "<n> eingereiht, <m> übersprungen.", and the projects that were
// queued no longer chosen, so pressing again sends only the rest. Closed
// while sending, it lets the remaining requests go out and reports nothing.
// Window-modal; deletes itself when closed. UI thread only; the config
// mirror and the build starter outlive the requests.
class BatchBuildDialog : public QDialog {
  Q_OBJECT

 public:
  using Choice = std::optional<std::string>;

  BatchBuildDialog(client::ConfigNotifier& config, client::BuildStarter& starter,
                   const Theme& theme, QWidget* parent = nullptr);
  ~BatchBuildDialog() override;

  // The chosen projects with their presets, in configuration order, from the
  // configuration as it is now.
  std::vector<std::pair<Project, BuildPreset>> selection() const;
  const std::map<std::string, Choice>& choices() const { return choices_; }
  std::optional<BuildPlatform> platform() const { return platform_; }
  bool isBusy() const { return busy_; }
  const QStringList& skipped() const { return skipped_; }

  // Chooses for every project its first preset of `platform` (of any
  // platform for none), or none; earlier choices are overwritten.
  void applyPlatform(std::optional<BuildPlatform> platform);
  // Sends the selection (the filled button).
  void start();

  // The upload flag sent for a project: without an upload way an upload
  // after the build could only fail, so it is off then.
  static bool sendsUpload(const Project& project, bool uploadAfter);

  // "3 Builds eingereiht – Fortschritt unter „Warteschlange".", "Nichts eingereiht."
  static QString resultMessage(int count);

 signals:
  // Every request was accepted; the dialog closes right after.
  void enqueued(int count);

 private:
  struct Outcome {
    int queued = 0;
    QStringList skipped;
    std::vector<std::string> queuedProjects;
  };

  void rebuild();
  void rebuildChips();
  void rebuildRows();
  void setChoice(const std::string& projectId, Choice choice);
  void refresh();
  void finishSending(const Outcome& outcome);
  static QCoro::Task<void> send(QPointer<BatchBuildDialog> dialog, client::BuildStarter& starter,
                                std::vector<std::pair<Project, BuildPreset>> selection, bool clean,
                                bool uploadAfter);

  client::ConfigNotifier& config_;
  client::BuildStarter& starter_;
  Theme theme_;
  std::map<std::string, Choice> choices_;
  std::optional<BuildPlatform> platform_ = BuildPlatform::android;
  bool uploadAfter_ = true;
  bool clean_ = false;
  bool busy_ = false;
  QStringList skipped_;

  QHBoxLayout* chipRow_ = nullptr;
  std::vector<std::pair<std::optional<BuildPlatform>, ToggleChip*>> chips_;
  QWidget* projectList_ = nullptr;
  QVBoxLayout* rowList_ = nullptr;
  std::vector<ProjectRow*> rows_;
  QCheckBox* upload_ = nullptr;
  QCheckBox* cleanCheck_ = nullptr;
  QVBoxLayout* bannerSlot_ = nullptr;
  QWidget* banner_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* start_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

// Opens the batch build dialog over context's window (in the application's
// theme). When it closes having queued builds and `context` is still shown,
// context's window shows the toast resultMessage(count); `done` then gets the
// count, or none when the dialog was closed without.
BatchBuildDialog* showBatchBuildDialog(QWidget* context, client::ClientState& state,
                                       std::function<void(std::optional<int>)> done = {});

}  // namespace anvilo
