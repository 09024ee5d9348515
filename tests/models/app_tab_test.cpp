/*
 * Checks the app's tabs against one table: label, scope and order. Tabs that aren't global belong
 * to a single project and form the list given by projectTabs().
 */
#include "models/app_tab.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(AppTab, MembersLabelsAndScope) {
  struct Row {
    AppTab tab;
    const char* label;
    bool global;
  };
  // The order of the rows is part of the test, because it is compared with the order of the enum
  // at the end. A new tab needs its row at the same position.
  const Row rows[] = {
      {AppTab::build, "Build", false},         {AppTab::history, "Verlauf", false},
      {AppTab::codemagic, "Codemagic", false}, {AppTab::overview, "Übersicht", true},
      {AppTab::queue, "Warteschlange", true},  {AppTab::pending, "Offen", true},
      {AppTab::cleanup, "Aufräumen", true},    {AppTab::settings, "Einstellungen", true},
  };
  std::vector<AppTab> order;
  for (const auto& row : rows) {
    SCOPED_TRACE(toString(row.tab));
    EXPECT_EQ(label(row.tab), row.label);
    EXPECT_EQ(global(row.tab), row.global);
    order.push_back(row.tab);
  }
  EXPECT_EQ(enumValues<AppTab>(), order);
}

TEST(AppTab, ProjectTabs) {
  EXPECT_EQ(projectTabs(),
            (std::vector<AppTab>{AppTab::build, AppTab::history, AppTab::codemagic}));
}

}  // namespace
}  // namespace anvilo
