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

// What keeps a form from being saved, for the tooltip of its disabled save
// button (the list of findings may be scrolled out of sight): "Vor dem
// Speichern zu beheben:" and the first three errors, one a line; empty
// without errors.
QString blockingErrorsText(const std::vector<ConfigIssue>& issues);

}  // namespace anvilo
