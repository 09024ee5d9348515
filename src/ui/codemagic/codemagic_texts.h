#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "ui/theme/theme.h"

namespace anvilo {

// What the Codemagic screens show of builds, steps and codemagic.yaml
// reports: texts and colours only, no widgets. Pure functions; "local" means
// the process's time zone.

// Active builds blue, successful green, failed red, the rest grey; opaque.
QColor codemagicStatusColor(CodemagicBuildStatus status);

// A step's dot by the service's status text: "success" green, "failed" and
// "timeout" red, "skipped" or none grey, any other blue.
QColor codemagicActionColor(const std::optional<std::string>& status);

// The status's German label ("baut", "fehlgeschlagen" …).
QString codemagicStatusLabel(CodemagicBuildStatus status);

// A row's title: "#<index>" (with an index), the workflow ("?" without) and
// the ref label, joined by " · ".
QString codemagicBuildTitle(const CodemagicBuild& build);

// A row's subtitle: the status label, the local start and the duration (once
// started) and the commit message's first line (when there is one), joined
// by " · ".
QString codemagicBuildSubtitle(const CodemagicBuild& build,
                               TimePoint now = std::chrono::system_clock::now());

// The detail's title: "#<index> · <label>", or the label alone.
QString codemagicDetailTitle(const CodemagicBuild& build);

// The detail's "Commit" value: the first 8 characters of the commit id and,
// with a message, " – " and its first line; none without a commit.
std::optional<QString> codemagicCommitText(const CodemagicBuild& build);

// A step's duration: finished (or `now` while it runs) minus started,
// formatted; empty before it started.
QString codemagicActionDuration(const CodemagicBuildAction& action,
                                TimePoint now = std::chrono::system_clock::now());

// The builds the list shows: all of them, or with `onlyOwnBranch` and a
// branch only those of that branch (a tag build has none).
std::vector<CodemagicBuild> shownCodemagicBuilds(const std::vector<CodemagicBuild>& builds,
                                                 bool onlyOwnBranch,
                                                 const std::optional<std::string>& branch);

// Whether a build of the list is queued or running.
bool anyCodemagicBuildActive(const std::vector<CodemagicBuild>& builds);

// The summary of a codemagic.yaml report: "<w> Workflow(s)", then
// "<e> Fehler", "<h> Hinweis(e)", "<f> automatisch behebbar" where not zero,
// or "keine Befunde", joined by " · ".
QString yamlSummaryText(const CodemagicYamlReport& report);
// Its dot: the theme's error colour with errors, orange with other findings,
// green without any.
QColor yamlSummaryColor(const CodemagicYamlReport& report, const Theme& theme);
// The button beside it: "Ansehen" without findings, else "Prüfen & reparieren …".
QString yamlSummaryAction(const CodemagicYamlReport& report);

// A workflow in the start dialog's menu: "<name> (<id>)" when it has a name
// other than its id, else the id.
QString codemagicWorkflowLabel(const CodemagicWorkflow& workflow);

// The first line of a text.
std::string firstLine(const std::string& text);

inline QString cmText(const std::string& value) { return QString::fromStdString(value); }

}  // namespace anvilo
