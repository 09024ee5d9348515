#include "models/android_sdk_rules.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace anvilo {

namespace {

// A part that spells a whole decimal number counts as it; anything else as 0.
// Parts too long for 64 bits are saturated rather than wrapped.
uint64_t partValue(std::string_view part) {
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value =
        value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::vector<uint64_t> parts(std::string_view text) {
  std::vector<uint64_t> result;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    result.push_back(partValue(text.substr(start, dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return result;
}

}  // namespace

int AndroidSdkRules::compareVersions(std::string_view a, std::string_view b) {
  std::vector<uint64_t> left = parts(a);
  std::vector<uint64_t> right = parts(b);
  const size_t count = std::max(left.size(), right.size());
  for (size_t i = 0; i < count; ++i) {
    uint64_t x = i < left.size() ? left[i] : 0;
    uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {

// The line with the first occurrence of `raw` replaced by the target level.
MigrationEdit raiseEdit(const SdkSetting& setting, const std::string& label,
                        const std::string& rationale) {
  std::string after = setting.line;
  if (const size_t at = after.find(setting.rawValue); at != std::string::npos) {
    after.replace(at, setting.rawValue.size(), std::to_string(AndroidSdkRules::kTargetApi));
  }
  MigrationEdit edit;
  edit.filePath = setting.filePath;
  edit.lineNumber = setting.lineNumber;
  edit.before = setting.line;
  edit.after = std::move(after);
  edit.label = label;
  edit.rationale = rationale;
  return edit;
}

ConfigIssue warning(std::string path, std::string message) {
  return ConfigIssue{IssueSeverity::warning, std::move(path), std::move(message)};
}

// The edit or issue for one level that the plan raises.
void planSetting(const SdkSetting& setting, MigrationPlan& plan) {
  const std::string target = std::to_string(AndroidSdkRules::kTargetApi);
  switch (setting.source) {
    case SdkSource::flutterSdk:
      plan.edits.push_back(raiseEdit(
          setting, setting.key + ": " + setting.rawValue + " → " + target,
          "Der Wert kommt bisher aus dem Flutter-SDK und ändert sich mit jedem SDK-Update. Fest "
          "eingetragen ist er nachvollziehbar – und unabhängig davon, welche Flutter-Version "
          "gerade baut."));
      break;
    case SdkSource::literal:
      if (setting.value && *setting.value < AndroidSdkRules::kTargetApi) {
        plan.edits.push_back(
            raiseEdit(setting, setting.key + ": " + std::to_string(*setting.value) + " → " + target,
                      "Eine Zahl, die direkt im Projekt steht."));
      }
      break;
    case SdkSource::unresolved:
      plan.issues.push_back(warning(
          setting.key, setting.key + " steht als „" + setting.rawValue +
                           "\" da – daran ändert die App nichts. Der Wert kommt vermutlich aus "
                           "einem Version-Catalog oder einer geteilten Datei."));
      break;
  }
}

std::vector<MigrationCheck> fixedChecks(std::string_view androidDocs) {
  const std::string changes = std::string(androidDocs) + "/about/versions/16/behavior-changes-16";
  return {
      {"Edge-to-Edge wird erzwungen",
       "Die App zeichnet unter die Systemleisten. Der Opt-out aus Android 15 greift nicht mehr. "
       "Prüfen: SafeArea, eigene AppBars, alles was am unteren Rand klebt.",
       changes},
      {"Große Bildschirme ignorieren Orientierungssperren",
       "Auf Displays ab 600dp werden Einschränkungen für Ausrichtung und Größenänderung "
       "übergangen. Eine auf Hochformat festgelegte App läuft auf Tablets und faltbaren Geräten "
       "also im Querformat.",
       changes},
      {"Hintergrundarbeit ist strenger begrenzt",
       "JobScheduler-Quoten und Vordergrunddienste sind enger gefasst. Betrifft Synchronisation, "
       "Uploads und Benachrichtigungslogik.",
       changes},
      {"Plugins auf den neuen Stand bringen",
       "Ein Plugin mit altem compileSdk kann den Build kippen. Nach der Umstellung einmal `pub "
       "upgrade` und einen vollständigen Build.",
       std::nullopt},
      {"Auf einem Android-16-Gerät testen",
       "Emulator mit API 36 reicht für das Meiste. Der Store-Upload prüft nur die Zahl, nicht das "
       "Verhalten.",
       std::nullopt},
  };
}

}  // namespace

MigrationPlan AndroidSdkRules::plan(const AndroidSdkStatus& status) {
  return plan(status, ServiceOrigins{}.androidDeveloperDocs);
}

MigrationPlan AndroidSdkRules::plan(const AndroidSdkStatus& status, std::string_view androidDocs) {
  MigrationPlan plan;
  plan.status = status;
  plan.target = kTargetApi;
  if (!status.buildFilePath) return plan;
  if (status.compileSdk) planSetting(*status.compileSdk, plan);
  if (status.targetSdk) {
    planSetting(*status.targetSdk, plan);
  } else {
    const std::string fileName = std::filesystem::path(*status.buildFilePath).filename().string();
    plan.issues.push_back(warning("targetSdk", "Kein targetSdk in " + fileName +
                                                   " gefunden. Ohne Eintrag gilt der Wert des "
                                                   "Flutter-SDK."));
  }
  if (status.agpVersion && compareVersions(*status.agpVersion, "8.9.1") < 0) {
    plan.issues.push_back(
        warning("agp", "Android-Gradle-Plugin " + *status.agpVersion +
                           " – für compileSdk 36 wird mindestens 8.9.1 erwartet. Gradle warnt "
                           "sonst beim Bauen oder bricht ab."));
  }
  if (status.gradleVersion && compareVersions(*status.gradleVersion, "8.11.1") < 0) {
    plan.issues.push_back(warning(
        "gradle",
        "Gradle " + *status.gradleVersion + " – zu AGP 8.9.1 gehört mindestens Gradle 8.11.1."));
  }
  plan.checks = fixedChecks(androidDocs);
  return plan;
}

}  // namespace anvilo
