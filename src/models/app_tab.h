#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "models/enums.h"

namespace anvilo {

// The tabs of the main window, in the order they are shown. The wire string
// is the member name.
enum class AppTab { build, history, codemagic, overview, queue, pending, cleanup, settings };

template <>
struct EnumTraits<AppTab> {
  static constexpr std::string_view name = "AppTab";
  static constexpr std::array<EnumMember<AppTab>, 8> members{{
      {AppTab::build, "build", "Build"},
      {AppTab::history, "history", "Verlauf"},
      {AppTab::codemagic, "codemagic", "Codemagic"},
      {AppTab::overview, "overview", "Übersicht"},
      {AppTab::queue, "queue", "Warteschlange"},
      {AppTab::pending, "pending", "Offen"},
      {AppTab::cleanup, "cleanup", "Aufräumen"},
      {AppTab::settings, "settings", "Einstellungen"},
  }};
};

// The tab shows all projects rather than the selected one.
bool global(AppTab tab);

// The tabs that belong to the selected project, in declaration order.
std::vector<AppTab> projectTabs();

}  // namespace anvilo
