#include "ui/queue/queue_texts.h"

#include <QStringList>
#include <string_view>

#include "models/enums.h"

namespace anvilo {

namespace {

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

QString queueRunTitle(const BuildRun& run) {
  return QStringLiteral("%1 · %2").arg(text(run.projectName.value_or(run.projectId)),
                                       text(run.presetName.value_or(run.presetId)));
}

QString runningRunDetail(const BuildRun& run) {
  return QStringLiteral("%1 · %2").arg(text(run.versionLabel()), text(label(run.platform)));
}

QString waitingRunDetail(const QueueEntryInfo& entry) {
  const QString second =
      entry.kind == RunKind::build ? text(entry.run.versionLabel()) : text(label(entry.kind));
  QString detail = QStringLiteral("%1 · %2").arg(second, text(label(entry.run.platform)));
  if (!entry.preSteps.empty()) {
    QStringList steps;
    for (PreStep step : sortedPreSteps(entry.preSteps)) steps << text(label(step));
    detail += QStringLiteral(" · Pre-Steps: ") + steps.join(QStringLiteral(", "));
  }
  return detail;
}

}  // namespace anvilo
