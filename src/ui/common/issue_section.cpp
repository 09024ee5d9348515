/*
 * Keeps a header and an IssueList in step with the latest findings by rebuilding both when these
 * change.
 */
#include "ui/common/issue_section.h"

#include <QVBoxLayout>

#include "ui/common/issue_list.h"
#include "ui/common/section_header.h"

namespace anvilo {

namespace {

constexpr int kMaxIssueLines = 12;

}  // namespace

IssueSection::IssueSection(const Theme& theme, const QString& title, const QString& listName,
                           QWidget* parent)
    : QWidget(parent), theme_(theme), title_(title), listName_(listName) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  hide();
}

void IssueSection::setIssues(const std::vector<ConfigIssue>& issues) {
  // shown_ starts out empty, so without filled_ a first call with no issues would pass for
  // unchanged.
  if (filled_ && issues == shown_) return;
  filled_ = true;
  shown_ = issues;
  // takeAt hands over the item but leaves its widget alive, so both are deleted; pointers to the
  // old list dangle from here on.
  while (QLayoutItem* item = column_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!shown_.empty()) {
    column_->addWidget(new SectionHeader(theme_, title_));
    auto* list = new IssueList(theme_, shown_, kMaxIssueLines);
    list->setObjectName(listName_);
    column_->addWidget(list);
  }
  setVisible(!shown_.empty());
}

}  // namespace anvilo
