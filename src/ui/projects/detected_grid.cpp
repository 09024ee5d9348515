/*
 * Turns one detection result into a two-column table of labels and values. rowsOf() makes all
 * decisions about the texts, including the placeholders, and needs no widget; the constructor only
 * lays out the pairs it returns. The position of a pair therefore fixes both its place in the grid
 * and its control names.
 */
#include "ui/projects/detected_grid.h"

#include <QGridLayout>
#include <QLabel>
#include <optional>
#include <string>

#include "ui/common/visuals.h"

// Control names: detectedLabel_<row>, detectedValue_<row> (row 0 to 8).

namespace anvilo {

namespace {

// Used for the column's minimum and for the labels' fixed width, so the values start at the same x
// position in each row.
constexpr int kLabelWidth = 130;
const QString kNone = QStringLiteral("–");

QString qs(const std::string& value) { return QString::fromStdString(value); }

QString orNone(const std::optional<std::string>& value) { return value ? qs(*value) : kNone; }

QString joined(const std::vector<std::string>& items) {
  if (items.empty()) return kNone;
  QStringList texts;
  for (const std::string& item : items) texts << qs(item);
  return texts.join(QStringLiteral(", "));
}

// Name "1.4.2" with build 7 gives "1.4.2+7", and without a build number "1.4.2+?". Without a name
// the result is the dash, even if a build number was found.
QString versionOf(const DetectedProject& detected) {
  if (!detected.versionName) return kNone;
  const QString build =
      detected.buildNumber ? QString::number(*detected.buildNumber) : QStringLiteral("?");
  return qs(*detected.versionName) + QStringLiteral("+") + build;
}

}  // namespace

// Rows are kept even when nothing was found, so their number and order do not depend on the
// detection. Inserting a row shifts the numbers in the control names of those after it.
std::vector<std::pair<QString, QString>> DetectedGrid::rowsOf(const DetectedProject& detected) {
  std::vector<std::string> platforms;
  // Platforms become display names first, so that joined() can treat them like the other string
  // lists.
  for (BuildPlatform platform : detected.platforms) platforms.emplace_back(label(platform));
  return {
      {QStringLiteral("App-Name"), orNone(detected.appName)},
      {QStringLiteral("Version"), versionOf(detected)},
      {QStringLiteral("Flutter (fvm)"),
       detected.flutterVersion ? qs(*detected.flutterVersion) : QStringLiteral("keine .fvmrc")},
      {QStringLiteral("applicationId"), orNone(detected.packageName)},
      {QStringLiteral("Bundle-ID"), orNone(detected.bundleId)},
      {QStringLiteral("Plattformen"), joined(platforms)},
      {QStringLiteral("Flavors"), joined(detected.flavors)},
      {QStringLiteral("Entry-Points"), joined(detected.entryPoints)},
      {QStringLiteral("Build-Scripts"), joined(detected.buildScripts)},
  };
}

DetectedGrid::DetectedGrid(const Theme& theme, const DetectedProject& detected, QWidget* parent)
    : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  grid->setColumnMinimumWidth(0, kLabelWidth);
  // Only the value column grows with the window; long values get the extra width before they wrap.
  grid->setColumnStretch(1, 1);
  // The app stylesheet colours every text; the grey of the labels has to win.
  const QString grey = QStringLiteral("color: %1;").arg(cssColor(theme.colors().onSurfaceVariant));
  int row = 0;
  for (const auto& [labelText, valueText] : rowsOf(detected)) {
    auto* name = new QLabel(labelText);
    name->setObjectName(QStringLiteral("detectedLabel_%1").arg(row));
    name->setFixedWidth(kLabelWidth);
    name->setStyleSheet(grey);
    auto* value = new QLabel(valueText);
    value->setObjectName(QStringLiteral("detectedValue_%1").arg(row));
    value->setFont(Theme::monospaceFont());
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Top alignment keeps the label beside the first line of a value that wraps over several
    // lines.
    grid->addWidget(name, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    ++row;
  }
}

}  // namespace anvilo
