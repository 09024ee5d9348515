#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace anvilo {

namespace client {
class ClientState;
}

// The project's git branch: a header, the text field "Branch" and a menu of
// the folder's local branches that puts the chosen one into the field. The
// branches are asked from the backend whenever setFolder() gets a folder other
// than the last one asked for; an empty folder empties the list at once, and
// an answer for a folder that is no longer the field's is dropped. A failed
// request keeps the list as it was and shows nothing. `onChanged` runs after
// every change of the text, typed or chosen. `state` outlives the field. UI
// thread only.
class BranchField : public QWidget {
  Q_OBJECT

 public:
  BranchField(client::ClientState& state, const Theme& theme, const QString& branch,
              std::function<void()> onChanged, QWidget* parent = nullptr);

  QString text() const;
  // The trimmed folder text of the editor; asks for its branches when it
  // differs from the folder last asked for.
  void setFolder(const QString& folder);

  // The local branches of the folder, none until the first answer.
  const std::optional<std::vector<std::string>>& branches() const { return branches_; }
  // The folder the branches were last asked for.
  const std::optional<QString>& requestedFolder() const { return requestedFolder_; }

 signals:
  // The branch list was replaced.
  void branchesChanged();

 private:
  void loadBranches(const QString& folder);
  void showBranches(std::vector<std::string> branches);

  client::ClientState& state_;
  std::optional<QString> requestedFolder_;
  std::optional<std::vector<std::string>> branches_;
  QLineEdit* field_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QLabel* noBranches_ = nullptr;
};

}  // namespace anvilo
