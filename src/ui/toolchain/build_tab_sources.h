#pragma once

#include <QCoroTask>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/project.h"
#include "ui/build/android_sdk_banner.h"
#include "ui/build/flutter_update_banner.h"
#include "ui/build/toolchain_banner.h"

namespace anvilo {

namespace client {
class ClientState;
}

// What the build tab's banners and its automatic hotfix take from the
// client's toolchain results. Each waits for the result the client holds
// (or fetches it when it holds none), so that opening a project again does
// not make the backend compute it anew.

// The project's SDK status as the Android banner reads it.
QCoro::Task<AndroidSdkBannerInput> androidSdkBannerInput(client::ClientState& state,
                                                         Project project);
// The findings of the project's files; none without a toolchain or when it
// cannot be read.
QCoro::Task<std::optional<std::vector<ToolchainBannerFinding>>> toolchainBannerFindings(
    client::ClientState& state, Project project);
// The project's Flutter update plan; none without one or when it cannot be
// had.
QCoro::Task<std::optional<FlutterUpdateBannerPlan>> flutterBannerPlan(client::ClientState& state,
                                                                      Project project);
// The hotfix applied for the project, as its new and its old version.
QCoro::Task<std::optional<std::pair<std::string, std::string>>> autoHotfixForBuildTab(
    client::ClientState& state, Project project);

}  // namespace anvilo
