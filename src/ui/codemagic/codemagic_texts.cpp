/*
 * Turns builds, build steps and yaml reports into the German texts and the colours that the
 * widgets display. The functions keep no state and take the current time as a parameter, so the
 * same input gives the same result. Optional values are tested before use and a missing one drops
 * its part, mostly by collecting the parts in a list and joining them. The yaml text and the dot's
 * colour both rest on countFindings, which keeps them in agreement.
 */
#include "ui/codemagic/codemagic_texts.h"

#include <QStringList>
#include <algorithm>

#include "ui/common/formatting.h"

namespace anvilo {

namespace {

constexpr QRgb kBlue = 0xFF3F5EFB;
constexpr QRgb kGreen = 0xFF2E9D4F;
constexpr QRgb kRed = 0xFFD93025;
constexpr QRgb kGrey = 0xFF8A8A8A;
constexpr QRgb kOrange = 0xFFE08700;

constexpr qsizetype kCommitShown = 8;

}  // namespace

QColor codemagicStatusColor(CodemagicBuildStatus status) {
  // Active statuses are handled first, so the switch decides only among the others. A warning
  // counts as success here, and a status not named below turns grey.
  if (isActive(status)) return QColor::fromRgb(kBlue);
  switch (status) {
    case CodemagicBuildStatus::finished:
    case CodemagicBuildStatus::warning:
      return QColor::fromRgb(kGreen);
    case CodemagicBuildStatus::failed:
    case CodemagicBuildStatus::timeout:
      return QColor::fromRgb(kRed);
    default:
      return QColor::fromRgb(kGrey);
  }
}

QColor codemagicActionColor(const std::optional<std::string>& status) {
  if (!status || *status == "skipped") return QColor::fromRgb(kGrey);
  if (*status == "success") return QColor::fromRgb(kGreen);
  if (*status == "failed" || *status == "timeout") return QColor::fromRgb(kRed);
  // Unlike an unlisted build status, an unknown step text is taken as still in progress and shown
  // blue.
  return QColor::fromRgb(kBlue);
}

QString codemagicStatusLabel(CodemagicBuildStatus status) {
  // The length is passed explicitly, so the conversion does not rely on a terminating zero.
  return QString::fromUtf8(label(status).data(), static_cast<qsizetype>(label(status).size()));
}

std::string firstLine(const std::string& text) {
  // Stops at whichever line break comes first, so "Fix\r\nDetails" gives "Fix" without a trailing
  // carriage return.
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

QString codemagicBuildTitle(const CodemagicBuild& build) {
  QStringList parts;
  if (build.index) parts << QStringLiteral("#%1").arg(*build.index);
  // Index 12, workflow "release" and ref "main" give "#12 · release · main"; without index and
  // workflow the result is "? · main".
  parts << (build.workflowId ? cmText(*build.workflowId) : QStringLiteral("?"));
  parts << cmText(build.refLabel());
  return parts.join(QStringLiteral(" · "));
}

QString codemagicBuildSubtitle(const CodemagicBuild& build, TimePoint now) {
  QStringList parts;
  parts << codemagicStatusLabel(build.status);
  // A build that has not started has neither a time nor a duration, so its label is followed
  // directly by the commit message.
  if (build.startedAt) {
    parts << formatDateTime(localTime(*build.startedAt));
    parts << formatDuration(build.duration(now));
  }
  if (build.commitMessage && !build.commitMessage->empty()) {
    parts << cmText(firstLine(*build.commitMessage));
  }
  return parts.join(QStringLiteral(" · "));
}

QString codemagicDetailTitle(const CodemagicBuild& build) {
  const QString status = codemagicStatusLabel(build.status);
  if (!build.index) return status;
  return QStringLiteral("#%1 · %2").arg(*build.index).arg(status);
}

std::optional<QString> codemagicCommitText(const CodemagicBuild& build) {
  if (!build.commitHash) return std::nullopt;
  // left returns the whole text when it is shorter, so a short id needs no special case.
  QString text = cmText(*build.commitHash).left(kCommitShown);
  if (build.commitMessage && !build.commitMessage->empty()) {
    text += QStringLiteral(" – ") + cmText(firstLine(*build.commitMessage));
  }
  return text;
}

QString codemagicActionDuration(const CodemagicBuildAction& action, TimePoint now) {
  if (!action.startedAt) return {};
  // For a running step the end is `now`, so the text grows with each redraw. A step from 12:00:00
  // to 12:01:05 passes 65000 ms to formatDuration.
  const TimePoint end = action.finishedAt.value_or(now);
  return formatDuration(
      std::chrono::duration_cast<std::chrono::milliseconds>(end - *action.startedAt));
}

std::vector<CodemagicBuild> shownCodemagicBuilds(const std::vector<CodemagicBuild>& builds,
                                                 bool onlyOwnBranch,
                                                 const std::optional<std::string>& branch) {
  // An empty branch name counts as no branch: the filter is then ignored and the full list
  // returned, instead of an empty one.
  if (!onlyOwnBranch || !branch || branch->empty()) return builds;
  std::vector<CodemagicBuild> shown;
  std::copy_if(builds.begin(), builds.end(), std::back_inserter(shown),
               [&](const CodemagicBuild& build) { return build.branch == branch; });
  return shown;
}

bool anyCodemagicBuildActive(const std::vector<CodemagicBuild>& builds) {
  // False for an empty list, in which case the tab's poll has nothing to reload.
  return std::any_of(builds.begin(), builds.end(),
                     [](const CodemagicBuild& build) { return isActive(build.status); });
}

namespace {

// Each finding counts as either an error or a hint, and fixable ones are counted a second time.
// One fixable error and two hints, one of them fixable, give errors 1, hints 2 and fixable 2, so
// the three must not be added up.
struct FindingCounts {
  size_t errors = 0;
  size_t hints = 0;
  size_t fixable = 0;
};

FindingCounts countFindings(const CodemagicYamlReport& report) {
  FindingCounts counts;
  for (const YamlFinding& finding : report.findings) {
    if (finding.severity == IssueSeverity::error) {
      ++counts.errors;
    } else {
      ++counts.hints;
    }
    if (finding.isFixable()) ++counts.fixable;
  }
  return counts;
}

}  // namespace

QString yamlSummaryText(const CodemagicYamlReport& report) {
  const FindingCounts counts = countFindings(report);
  QStringList parts;
  parts << QStringLiteral("%1 Workflow(s)").arg(report.workflows.size());
  if (counts.errors > 0) parts << QStringLiteral("%1 Fehler").arg(counts.errors);
  if (counts.hints > 0) parts << QStringLiteral("%1 Hinweis(e)").arg(counts.hints);
  if (counts.fixable > 0) parts << QStringLiteral("%1 automatisch behebbar").arg(counts.fixable);
  // Every finding raises errors or hints, so this part appears exactly when both of those are
  // missing.
  if (report.findings.empty()) parts << QStringLiteral("keine Befunde");
  return parts.join(QStringLiteral(" · "));
}

QColor yamlSummaryColor(const CodemagicYamlReport& report, const Theme& theme) {
  const FindingCounts counts = countFindings(report);
  // Errors are tested first, so a report with both kinds takes the error colour.
  if (counts.errors > 0) return theme.colors().error;
  if (counts.hints > 0) return QColor::fromRgb(kOrange);
  return QColor::fromRgb(kGreen);
}

QString yamlSummaryAction(const CodemagicYamlReport& report) {
  return report.findings.empty() ? QStringLiteral("Ansehen")
                                 : QStringLiteral("Prüfen & reparieren …");
}

QString codemagicWorkflowLabel(const CodemagicWorkflow& workflow) {
  if (workflow.name && !workflow.name->empty() && *workflow.name != workflow.id) {
    // Both values go into one arg call, which fills the placeholders in a single pass; a "%2"
    // inside a name is therefore not replaced. Name "Release" and id "ios" give "Release (ios)".
    return QStringLiteral("%1 (%2)").arg(cmText(*workflow.name), cmText(workflow.id));
  }
  return cmText(workflow.id);
}

}  // namespace anvilo
