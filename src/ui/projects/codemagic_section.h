#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "models/codemagic.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;

namespace anvilo {

// The project's link to a Codemagic app: the header with "Lösen" (while
// linked) and the link button, and a status line naming the linked app. It
// never changes the project itself: "Lösen" reports none at once, and the link
// button opens `linkDialog` with the project and reports the link it returns
// (nothing when cancelled). Without a link dialog the button stays disabled.
// UI thread only.
class CodemagicSection : public QWidget {
  Q_OBJECT

 public:
  using LinkHandler = std::function<void(std::optional<CodemagicLink>)>;
  // Opens the link dialog over `context` for `project`; `done` gets the
  // chosen link, or nothing when the dialog was cancelled.
  using LinkDialog = std::function<void(QWidget* context, const Project& project,
                                        std::function<void(std::optional<CodemagicLink>)> done)>;

  CodemagicSection(const Theme& theme, const Project& project, LinkHandler onLinkChanged,
                   LinkDialog linkDialog = {}, QWidget* parent = nullptr);

  // The project as the editor's form stands.
  void setProject(const Project& project);

  // "Nicht verknüpft." or the linked app's parts joined by " · ".
  static QString statusText(const std::optional<CodemagicLink>& link);

 private:
  void openLinkDialog();

  Theme theme_;
  Project project_;
  LinkHandler onLinkChanged_;
  LinkDialog linkDialog_;
  QPushButton* unlink_ = nullptr;
  QPushButton* link_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace anvilo
