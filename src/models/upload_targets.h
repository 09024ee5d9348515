#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/artifact.h"
#include "models/build_run.h"
#include "models/enums.h"
#include "models/project.h"

namespace anvilo {

// The manual upload channels that the upload section of a run offers. The
// label is the button text; never serialised.
enum class UploadChannel { playConsole, transporter, appStoreConnect, partnerCenter, manual };

template <>
struct EnumTraits<UploadChannel> {
  static constexpr std::string_view name = "UploadChannel";
  static constexpr std::array<EnumMember<UploadChannel>, 5> members{{
      {UploadChannel::playConsole, "playConsole", "Play Console"},
      {UploadChannel::transporter, "transporter", "Transporter"},
      {UploadChannel::appStoreConnect, "appStoreConnect", "App Store Connect"},
      {UploadChannel::partnerCenter, "partnerCenter", "Partner Center"},
      {UploadChannel::manual, "manual", "Manuell"},
  }};
};

// The button's tooltip, also the tail of the confirmation message.
std::string_view hint(UploadChannel channel);

// One manual upload action offered for an artifact.
struct UploadAction {
  UploadChannel channel = UploadChannel::manual;
  std::optional<std::string> url;  // the web page the action opens
  bool available = false;
  std::optional<std::string> reason;  // German: why it is not available

  bool operator==(const UploadAction&) const = default;
};

// Which manual upload actions a run's upload section offers; stateless.
struct UploadTargets {
  // Microsoft's Partner Center web host; the apps overview lives below it.
  static constexpr std::string_view partnerCenterWeb = "https://partner.microsoft.com";

  // The actions for one artifact of a run. `project` may be null (the run's
  // project is gone); `transporterInstalled` is what the window side knows
  // about the Transporter application.
  static std::vector<UploadAction> forArtifact(
      const Artifact& artifact, const Project* project, bool transporterInstalled,
      std::string_view partnerCenterOrigin = partnerCenterWeb);

  // The label of the run's first unchecked checklist item; nothing when all
  // are checked or the list is empty.
  static std::optional<std::string> nextOpenStep(const BuildRun& run);
};

}  // namespace anvilo
