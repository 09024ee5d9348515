#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "models/config_issue.h"
#include "ui/theme/theme.h"

class QVBoxLayout;

namespace anvilo {

// The findings under a form ("Prüfung", "Trockenlauf"): a section header over
// an issue list (named `listName`) of at most 12 lines, hidden while there
// is nothing to list. UI thread only.
class IssueSection : public QWidget {
  Q_OBJECT

 public:
  IssueSection(const Theme& theme, const QString& title, const QString& listName,
               QWidget* parent = nullptr);

  // Shows `issues`; the list is made anew only when they differ from the
  // ones shown.
  void setIssues(const std::vector<ConfigIssue>& issues);

 private:
  Theme theme_;
  QString title_;
  QString listName_;
  QVBoxLayout* column_;
  std::vector<ConfigIssue> shown_;
  bool filled_ = false;
};

}  // namespace anvilo
