#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "models/analysis.h"
#include "models/app_config.h"
#include "models/build_request.h"
#include "models/enums.h"
#include "models/git.h"
#include "models/settings.h"

namespace anvilo {

// What the build tab's form holds for the next run of one project: the two
// version fields as typed, the per-run overrides that leave the preset as it
// is, and whether the backend writes the version into pubspec.yaml. Each edit
// replaces a whole map or list.
struct BuildForm {
  QString versionText;
  QString buildNumberText;
  StringMap dartDefines;
  StringMap env;
  std::vector<PreStep> preSteps;  // always in execution order
  std::vector<std::string> extraArgs;
  bool writeBack = false;

  // The trimmed version field; none when empty.
  std::optional<std::string> buildName() const;
  // The trimmed build-number field as a whole number; none when it is not one.
  std::optional<int64_t> buildNumber() const;

  bool operator==(const BuildForm&) const = default;
};

// The run request of the form for the project's preset (as stored; the
// overrides travel beside it). A clean build puts "clean" in front of the
// pre-steps unless they already hold it.
BuildRequest buildRequestOf(const BuildForm& form, const Project& project,
                            const BuildPreset& preset, const AppSettings& settings,
                            const std::string& artifactRoot, std::string runId,
                            bool extraClean = false);

// The text that keys the command preview: {"request": …, "git": …}, with a
// stand-in context (a repository without branch or commit, clean) while the
// folder's git state is not yet known.
std::string previewKeyOf(const BuildRequest& request, const std::optional<GitContext>& git);

// The question before building over a blocking analysis result: title and
// message. None when there is no result or it does not block.
struct AnalysisQuestion {
  QString title;
  QString message;
};
std::optional<AnalysisQuestion> analysisQuestionOf(const std::optional<AnalysisResult>& result);

// The warning when the project's own Flutter version differs from the one its
// .fvmrc pins; none when either is unset or they agree.
std::optional<QString> flutterVersionWarning(const std::optional<std::string>& projectVersion,
                                             const std::optional<std::string>& fvmrcVersion);

}  // namespace anvilo
