#pragma once

#include <QWidget>
#include <vector>

#include "models/config_issue.h"
#include "ui/theme/theme.h"

namespace anvilo {

// The first `max` issues, one line each ("<path>: <message>" after a
// severity icon), and "… und <n> weitere" for the rest. Shows nothing for an
// empty list.
class IssueList : public QWidget {
  Q_OBJECT

 public:
  IssueList(const Theme& theme, const std::vector<ConfigIssue>& issues, int max,
            QWidget* parent = nullptr);
};

}  // namespace anvilo
