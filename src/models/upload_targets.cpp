#include "models/upload_targets.h"

#include "core/strings.h"

namespace anvilo {

std::string_view hint(UploadChannel channel) {
  switch (channel) {
    case UploadChannel::playConsole:
      return "AAB/APK per Drag&Drop in den Track ziehen";
    case UploadChannel::transporter:
      return "IPA in Transporter ziehen und „Deliver\" drücken";
    case UploadChannel::appStoreConnect:
      return "Processing und TestFlight-Freigabe";
    case UploadChannel::partnerCenter:
      return "MSIX in eine neue Einreichung ziehen";
    case UploadChannel::manual:
      return "Artefakt liegt bereit – Verteilung nach eigenem Weg";
  }
  return {};
}

namespace {

// A project address that is set and not blank.
std::optional<std::string> address(const Project* project,
                                   std::optional<std::string> Project::*field) {
  if (project == nullptr) return std::nullopt;
  const std::optional<std::string>& value = project->*field;
  if (!value || isBlank(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::vector<UploadAction> UploadTargets::forArtifact(const Artifact& artifact,
                                                     const Project* project,
                                                     bool transporterInstalled,
                                                     std::string_view partnerCenterOrigin) {
  switch (artifact.type) {
    case ArtifactType::aab:
    case ArtifactType::apk: {
      std::optional<std::string> url = address(project, &Project::playConsoleUrl);
      UploadAction action{UploadChannel::playConsole, url, url.has_value(), std::nullopt};
      if (!url) action.reason = "Keine Play-Console-URL im Projekt hinterlegt";
      return {action};
    }
    case ArtifactType::ipa: {
      std::vector<UploadAction> actions;
      UploadAction transporter{UploadChannel::transporter, std::nullopt, transporterInstalled,
                               std::nullopt};
      if (!transporterInstalled) {
        transporter.reason = "Transporter ist nicht installiert (App Store → Transporter)";
      }
      actions.push_back(transporter);
      if (std::optional<std::string> url = address(project, &Project::appStoreConnectUrl)) {
        actions.push_back({UploadChannel::appStoreConnect, url, true, std::nullopt});
      }
      return actions;
    }
    case ArtifactType::msix:
      return {{UploadChannel::partnerCenter,
               std::string(partnerCenterOrigin) + "/dashboard/apps-and-games/overview", true,
               std::nullopt}};
    case ArtifactType::app:
    case ArtifactType::webDir:
    case ArtifactType::other:
      break;
  }
  return {{UploadChannel::manual, std::nullopt, true, std::nullopt}};
}

std::optional<std::string> UploadTargets::nextOpenStep(const BuildRun& run) {
  for (const ChecklistItem& item : run.checklist) {
    if (!item.done) return item.label;
  }
  return std::nullopt;
}

}  // namespace anvilo
