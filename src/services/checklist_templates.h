#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "models/build_preset.h"
#include "models/checklist_item.h"
#include "models/enums.h"
#include "models/project.h"

namespace anvilo {

// The release checklist of a build run: made from the project's own template or
// the built-in one of the preset's platform, and ticked automatically where the
// system knows an item is done (a successful build, a finished upload). Static
// operations only; the ticking ones return a changed copy.
class ChecklistTemplates {
 public:
  // The keys the automatic ticks look for (slugs of the built-in labels).
  static constexpr std::string_view kBuildKey = "build-erfolgreich";
  static constexpr std::string_view kVersionCheckKey = "version-build-nummer-geprueft";

  // The built-in labels of the platform, in order; macos and other share one.
  static std::vector<std::string> forPlatform(BuildPlatform platform);

  // The project's template when it holds at least one label, else the built-in
  // one of the preset's platform.
  static std::vector<std::string> resolveTemplate(const BuildPreset& preset,
                                                  const Project& project);

  // One open item per label; the key is the label's slug, made unique within
  // the list by "-2", "-3" … so that a repeated label stays addressable.
  static std::vector<ChecklistItem> instantiate(const BuildPreset& preset, const Project& project);

  // Ticks the first open "build-erfolgreich" item; nothing else changes.
  static std::vector<ChecklistItem> markBuildSuccessful(
      std::vector<ChecklistItem> checklist, TimePoint now = std::chrono::system_clock::now());

  // Ticks every open version check and upload item, all with the same time;
  // items already done keep theirs.
  static std::vector<ChecklistItem> markUploaded(std::vector<ChecklistItem> checklist,
                                                 TimePoint now = std::chrono::system_clock::now());

  // The built-in key, or a label that mentions both "nummer" and "geprüft" in
  // any letter case.
  static bool isVersionCheckItem(const ChecklistItem& item);
  // One of the built-in upload keys, or a label that mentions "hochgeladen" in
  // any letter case.
  static bool isUploadItem(const ChecklistItem& item);
};

}  // namespace anvilo
