#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "models/git.h"
#include "ui/theme/theme.h"

class QVBoxLayout;

namespace anvilo {

// The build tab's line on the project folder's git state: while the state is
// not known yet a waiting text; then a symbol, the state's one-line label in
// monospace, the branch the project pins (as a chip) and, for a dirty working
// tree, a warning that the build cannot be reproduced. When the pinned branch
// is not the checked-out one, a warning banner below says that the build
// switches branches first. Holds no state beyond what it shows. UI thread
// only.
class GitStatusRow : public QWidget {
  Q_OBJECT

 public:
  explicit GitStatusRow(QWidget* parent = nullptr);

  // Shows `context` (none: not known yet) with the project's `pinnedBranch`
  // (blank counts as none).
  void setState(const std::optional<GitContext>& context,
                const std::optional<std::string>& pinnedBranch);

 private:
  QWidget* stateLine(const GitContext& context, const std::optional<QString>& pinned);

  Theme theme_;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace anvilo
