/*
 * Turns the build tab's form into what a build needs: a run request, the key of its command
 * preview, and the texts of the questions and warnings around it. The functions work only on their
 * arguments and touch no widget. buildRequestOf() parses the two text fields on the way, and
 * previewKeyOf() serializes the finished request, so what toJson() writes decides whether two
 * forms share a preview.
 */
#include "ui/build/build_form.h"

#include <QStringList>
#include <algorithm>
#include <charconv>

#include "core/json_utils.h"

namespace anvilo {

std::optional<std::string> BuildForm::buildName() const {
  const QString trimmed = versionText.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.toStdString();
}

std::optional<int64_t> BuildForm::buildNumber() const {
  const std::string text = buildNumberText.trimmed().toStdString();
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars reads a minus sign but no plus, so one leading plus is skipped by hand. It also
  // stops at the first foreign character without an error, hence the comparison with end: "+42"
  // gives 42, while "12a" and a number too large for 64 bits give none.
  const auto [rest, error] = std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), end, value);
  if (error != std::errc() || rest != end) return std::nullopt;
  return value;
}

BuildRequest buildRequestOf(const BuildForm& form, const Project& project,
                            const BuildPreset& preset, const AppSettings& settings,
                            const std::string& artifactRoot, std::string runId, bool extraClean) {
  BuildRequest request;
  request.runId = std::move(runId);
  request.project = project;
  request.preset = preset;
  request.settings = settings;
  request.dartDefines = form.dartDefines;
  request.env = form.env;
  request.preSteps = form.preSteps;
  if (extraClean && std::find(request.preSteps.begin(), request.preSteps.end(), PreStep::clean) ==
                        request.preSteps.end()) {
    request.preSteps.insert(request.preSteps.begin(), PreStep::clean);
  }
  request.buildName = form.buildName();
  request.buildNumber = form.buildNumber();
  request.extraArgs = form.extraArgs;
  request.writeBackToPubspec = form.writeBack;
  request.artifactRoot = artifactRoot;
  return request;
}

std::string previewKeyOf(const BuildRequest& request, const std::optional<GitContext>& git) {
  GitContext context;
  if (git) {
    context = *git;
  } else {
    context.isRepository = true;
  }
  return dumpJson(Json{{"request", request.toJson()}, {"git", context.toJson()}});
}

std::optional<AnalysisQuestion> analysisQuestionOf(const std::optional<AnalysisResult>& result) {
  if (!result || !result->blocksBuild()) return std::nullopt;
  std::vector<const AnalysisIssue*> errors;
  for (const AnalysisIssue& issue : result->issues) {
    if (issue.severity == AnalysisSeverity::error) errors.push_back(&issue);
  }
  QStringList lines;
  for (size_t i = 0; i < errors.size() && i < 3; ++i) {
    // Both values go into one arg() call, so a "%2" inside a message stays text and is not
    // replaced by the location.
    lines << QStringLiteral("• %1 (%2)")
                 .arg(QString::fromStdString(errors[i]->message),
                      QString::fromStdString(errors[i]->location));
  }
  // With five errors three are listed and this line says "… und 2 weitere"; the title counts all
  // five.
  if (errors.size() > 3) lines << QStringLiteral("• … und %1 weitere").arg(errors.size() - 3);
  AnalysisQuestion question;
  question.title = QStringLiteral("Analyse meldet %1 Fehler").arg(errors.size());
  question.message =
      QStringLiteral(
          "flutter analyze hat Fehler gefunden, die den Build sehr wahrscheinlich scheitern "
          "lassen:\n\n") +
      lines.join(QLatin1Char('\n')) + QStringLiteral("\n\nTrotzdem bauen?");
  return question;
}

std::optional<QString> flutterVersionWarning(const std::optional<std::string>& projectVersion,
                                             const std::optional<std::string>& fvmrcVersion) {
  if (!projectVersion || !fvmrcVersion || *projectVersion == *fvmrcVersion) return std::nullopt;
  return QStringLiteral(
             "Die konfigurierte Flutter-Version %1 weicht von der .fvmrc des Projekts (%2) ab. "
             "Der Build läuft mit der Projekt-Version – \"fvm use\" wird bewusst nicht "
             "automatisch ausgeführt.")
      .arg(QString::fromStdString(*projectVersion), QString::fromStdString(*fvmrcVersion));
}

}  // namespace anvilo
