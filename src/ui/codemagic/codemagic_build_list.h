#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/codemagic.h"
#include "models/config_issue.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// A failed Codemagic request where its value would be: a crossed-out cloud
// for a network failure, an error symbol otherwise, and the message, centred.
QWidget* codemagicErrorView(const Theme& theme, const CodemagicError& error);

// A message banner whose text is shown as written: texts from Codemagic and
// from the user's files are never read as markup.
QWidget* plainMessageBanner(const Theme& theme, const QString& message, IssueSeverity severity,
                            const QList<QWidget*>& actions = {});

// The recent cloud builds of a project (the client state's builds provider
// for its id): the heading "Builds in Codemagic" with, for a project with a
// branch, the chip "nur <branch>"; then a spinner while loading, the failure,
// "Noch keine Builds in Codemagic." or one row per build (status dot, title,
// subtitle), the chosen one highlighted. A tap on a row calls `onSelect`, the
// chip `onFilter`; the tab owns both choices and tells them back. UI thread
// only; `state` outlives the list.
class CodemagicBuildList : public QWidget {
  Q_OBJECT

 public:
  CodemagicBuildList(client::ClientState& state, const Theme& theme, const Project& project,
                     bool onlyOwnBranch, std::function<void(std::string)> onSelect,
                     std::function<void(bool)> onFilter, QWidget* parent = nullptr);

  void setSelected(const std::optional<std::string>& buildId);
  void setOnlyOwnBranch(bool on);

 private:
  void showBuilds();

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  bool onlyOwnBranch_;
  std::optional<std::string> selected_;
  std::function<void(std::string)> onSelect_;
  std::function<void(bool)> onFilter_;
  QVBoxLayout* content_ = nullptr;
  QWidget* shown_ = nullptr;
};

}  // namespace anvilo
