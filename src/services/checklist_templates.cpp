/*
 * Builds the release checklist of a build and ticks its items as the work moves on. The labels
 * come from the project's own template or from a list per platform, and instantiate() derives a
 * unique key from each label. The mark functions later find items by these keys or by words in the
 * label, so labels, keys and matching rules depend on each other. They take a checklist by value
 * and return the changed copy.
 */
#include "services/checklist_templates.h"

#include <string_view>
#include <unordered_set>

#include "core/text_paths.h"

namespace anvilo {

namespace {

// Lower case for ASCII and the Latin-1 letters (Ä, Ö, Ü …) in UTF-8: user
// templates write "GEPRÜFT" as well as "geprüft".
std::string toLowerGerman(std::string_view text) {
  // Each change replaces one byte by one byte, so the length stays the same. "Ü" is C3 9C and
  // becomes C3 BC, "ü"; "ß" (C3 9F) lies outside the range and stays.
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    auto byte = static_cast<unsigned char>(out[i]);
    if (byte >= 'A' && byte <= 'Z') {
      out[i] = static_cast<char>(byte - 'A' + 'a');
    } else if (byte == 0xC3 && i + 1 < out.size()) {
      // U+00C0–U+00DE, except the multiplication sign U+00D7, have their lower
      // case letter 0x20 above.
      auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Rewording a label changes the key made from it, so the fixed keys and word tests further down
// must still fit.
std::vector<std::string> ChecklistTemplates::forPlatform(BuildPlatform platform) {
  switch (platform) {
    case BuildPlatform::android:
      return {"Build erfolgreich",
              "Version/Build-Nummer geprüft",
              "AAB in Play Console hochgeladen",
              "Release Notes eingetragen",
              "Internal-Testing-Track freigegeben",
              "Kunde informiert"};
    case BuildPlatform::ios:
      return {"Build erfolgreich",
              "Version/Build-Nummer geprüft",
              "IPA via Transporter hochgeladen",
              "Processing in App Store Connect abgeschlossen",
              "TestFlight-Gruppe freigegeben",
              "Kunde informiert"};
    case BuildPlatform::web:
      return {"Build erfolgreich", "Version/Build-Nummer geprüft", "Web-Artefakt deployed",
              "Smoke-Test auf der Zielumgebung", "Kunde informiert"};
    case BuildPlatform::macos:
    case BuildPlatform::other:
      break;
  }
  return {"Build erfolgreich", "Version/Build-Nummer geprüft", "Artefakt verteilt",
          "Kunde informiert"};
}

std::vector<std::string> ChecklistTemplates::resolveTemplate(const BuildPreset& preset,
                                                             const Project& project) {
  // An empty template counts as none and falls back to the platform's list.
  if (project.checklistTemplate && !project.checklistTemplate->empty()) {
    return *project.checklistTemplate;
  }
  return forPlatform(preset.platform);
}

std::vector<ChecklistItem> ChecklistTemplates::instantiate(const BuildPreset& preset,
                                                           const Project& project) {
  std::vector<ChecklistItem> checklist;
  std::unordered_set<std::string> taken;
  for (const std::string& label : resolveTemplate(preset, project)) {
    // Labels that give the same slug still get different keys, since each key already taken in
    // this checklist is passed over.
    std::string key =
        firstFreeId(slugify(label), [&taken](const std::string& id) { return taken.contains(id); });
    taken.insert(key);
    checklist.push_back(ChecklistItem{.key = std::move(key), .label = label});
  }
  return checklist;
}

std::vector<ChecklistItem> ChecklistTemplates::markBuildSuccessful(
    std::vector<ChecklistItem> checklist, TimePoint now) {
  for (ChecklistItem& item : checklist) {
    // At most one item is ticked, and one already done keeps its original time.
    if (item.key == kBuildKey && !item.done) {
      item.done = true;
      item.doneAt = now;
      break;
    }
  }
  return checklist;
}

std::vector<ChecklistItem> ChecklistTemplates::markUploaded(std::vector<ChecklistItem> checklist,
                                                            TimePoint now) {
  for (ChecklistItem& item : checklist) {
    // An upload also settles the version check, so both kinds are ticked together. In the Android
    // list that is "Version/Build-Nummer geprüft" and "AAB in Play Console hochgeladen"; "Kunde
    // informiert" stays open.
    if (item.done || !(isVersionCheckItem(item) || isUploadItem(item))) continue;
    item.done = true;
    item.doneAt = now;
  }
  return checklist;
}

bool ChecklistTemplates::isVersionCheckItem(const ChecklistItem& item) {
  if (item.key == kVersionCheckKey) return true;
  const std::string label = toLowerGerman(item.label);
  // Both words are required, so an own label such as "Build-Nummer GEPRÜFT" matches, while "Nummer
  // eintragen" does not.
  return contains(label, "nummer") && contains(label, "geprüft");
}

bool ChecklistTemplates::isUploadItem(const ChecklistItem& item) {
  // "Artefakt verteilt" lacks the word searched for below, so only its key can identify it.
  static constexpr std::string_view kUploadKeys[] = {
      "aab-in-play-console-hochgeladen", "ipa-via-transporter-hochgeladen", "artefakt-verteilt"};
  for (std::string_view key : kUploadKeys) {
    if (item.key == key) return true;
  }
  return contains(toLowerGerman(item.label), "hochgeladen");
}

}  // namespace anvilo
