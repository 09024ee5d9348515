/*
 * Reduces the client's toolchain results for a project to the small values that the build tab's
 * banners show. Each coroutine awaits its result and copies over just the fields its banner needs.
 * The findings and the update plan turn a ToolchainApiError into nullopt, while the SDK status and
 * the automatic hotfix have no handler, so an exception there reaches the awaiting caller.
 */
#include "ui/toolchain/build_tab_sources.h"

#include "client/client_state.h"
#include "ui/toolchain/flutter_update_section.h"
#include "ui/toolchain/toolchain_sources.h"

namespace anvilo {

QCoro::Task<AndroidSdkBannerInput> androidSdkBannerInput(client::ClientState& state,
                                                         Project project) {
  QCoro::Task<AndroidSdkStatus> read =
      settledValue(state.toolchain().androidSdkStatus().of(project.id));
  const AndroidSdkStatus status = co_await std::move(read);
  AndroidSdkBannerInput input{.buildFilePath = status.buildFilePath, .targetSdk = std::nullopt};
  // Two checks are needed: targetSdk itself can be missing, and when it is there its value can
  // still be empty. In both cases the input keeps nullopt.
  if (status.targetSdk && status.targetSdk->value) input.targetSdk = *status.targetSdk->value;
  co_return input;
}

QCoro::Task<std::optional<std::vector<ToolchainBannerFinding>>> toolchainBannerFindings(
    client::ClientState& state, Project project) {
  client::ToolchainRef toolchain;
  try {
    QCoro::Task<client::ToolchainRef> read =
        settledValue(state.toolchain().projectToolchain().of(project.id));
    toolchain = co_await std::move(read);
  } catch (const client::ToolchainApiError&) {
    co_return std::nullopt;
  }
  // No toolchain gives nullopt, whereas a toolchain without findings gives an empty vector, so the
  // caller can tell the two apart.
  if (!toolchain) co_return std::nullopt;
  std::vector<ToolchainBannerFinding> findings;
  for (const CompatFinding& finding : state.toolchainCompat().evaluate(*toolchain)) {
    findings.push_back(ToolchainBannerFinding{
        .optional = finding.optional, .severity = finding.severity, .title = finding.title});
  }
  co_return findings;
}

QCoro::Task<std::optional<FlutterUpdateBannerPlan>> flutterBannerPlan(client::ClientState& state,
                                                                      Project project) {
  std::optional<FlutterUpdatePlan> plan;
  try {
    QCoro::Task<std::optional<FlutterUpdatePlan>> read =
        settledValue(state.toolchain().flutterUpdatePlan().of(project.id));
    plan = co_await std::move(read);
  } catch (const client::ToolchainApiError&) {
    co_return std::nullopt;
  }
  if (!plan) co_return std::nullopt;
  // A plan without newest, hotfix or releases still gives a banner plan that holds just the
  // current version.
  FlutterUpdateBannerPlan shown{.current = plan->current,
                                .newestVersion = std::nullopt,
                                .hotfixVersion = std::nullopt,
                                .releaseVersions = {}};
  if (plan->newest) shown.newestVersion = plan->newest->version;
  if (plan->hotfix) shown.hotfixVersion = plan->hotfix->release.version;
  for (const FlutterUpdate& release : plan->releases) {
    shown.releaseVersions.push_back(release.release.version);
  }
  co_return shown;
}

QCoro::Task<std::optional<std::pair<std::string, std::string>>> autoHotfixForBuildTab(
    client::ClientState& state, Project project) {
  QCoro::Task<std::optional<FlutterUpdate>> apply = autoApplyFlutterHotfix(state, project);
  const std::optional<FlutterUpdate> applied = co_await std::move(apply);
  if (!applied) co_return std::nullopt;
  // The new version comes first, then the one it replaces: an update from 3.24.1 to 3.24.3 gives
  // 3.24.3, 3.24.1.
  co_return std::make_pair(applied->release.version, applied->from);
}

}  // namespace anvilo
