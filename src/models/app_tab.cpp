#include "models/app_tab.h"

namespace anvilo {

bool global(AppTab tab) {
  switch (tab) {
    case AppTab::build:
    case AppTab::history:
    case AppTab::codemagic:
      return false;
    case AppTab::overview:
    case AppTab::queue:
    case AppTab::pending:
    case AppTab::cleanup:
    case AppTab::settings:
      return true;
  }
  return true;
}

std::vector<AppTab> projectTabs() {
  std::vector<AppTab> tabs;
  for (AppTab tab : enumValues<AppTab>()) {
    if (!global(tab)) tabs.push_back(tab);
  }
  return tabs;
}

}  // namespace anvilo
