/*
 * Shows what is known of one project's code analysis as a row, a warning or a collapsible section.
 * Each change signal of the analysis notifier leads to refresh(), which compares the project's
 * entry with the one last drawn and calls rebuild() only when they differ. rebuild() makes a new
 * widget tree and hands it to setContent(), so nothing is patched in place except by setOpen(),
 * which shows or hides the body and swaps the arrow. The buttons only start an analysis; its
 * outcome comes back through the same signal. The pointers to the body and the arrow last only as
 * long as the section they were built into.
 */
#include "ui/build/analysis_banner.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/common/click_area.h"
#include "ui/common/formatting.h"
#include "ui/common/message_banner.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: analysisBanner;
//   analysisRunning (with analysisSpinner);
//   analysisNotRun (with analysisNotRunIcon, analysisNotRunText, analysisStart);
//   analysisFailed (a MessageBanner with analysisRetry);
//   analysisSection: analysisHeader (analysisIcon, analysisTitle,
//     analysisSubtitle, analysisRerun or analysisRerunSpinner, analysisToggle)
//     and analysisBody (analysisClean, or analysisIssue rows with
//     analysisIssueSeverity, analysisIssueMessage, analysisIssueLocation, then
//     analysisMore).
// The verdict icon carries its symbol's name in the property "icon".

namespace anvilo {

namespace {

constexpr int kSmallPixels = 12;
// Also part of the sum that indents the issue list in body(), so the list follows when the icon's
// size changes.
constexpr int kIconSize = 18;
constexpr int kSeverityWidth = 70;
// Fixed colours for the two verdicts that do not block a build; the error icon takes the theme's
// own error colour instead.
const QColor kCleanColor(0x38, 0x8E, 0x3C);
const QColor kNoticeColor(0x8A, 0x5E, 0x00);

QString text(const std::string& value) { return QString::fromStdString(value); }

QFont smallFont(QFont font) {
  font.setPixelSize(kSmallPixels);
  return font;
}

QString colorStyle(const QColor& color) {
  return QStringLiteral("color: %1;").arg(cssColor(color));
}

QLabel* smallLabel(const QString& value, const QString& name) {
  auto* label = new QLabel(value);
  label->setObjectName(name);
  label->setFont(smallFont(label->font()));
  return label;
}

QLabel* iconLabel(std::string_view name, const QColor& color, const QString& objectName) {
  auto* label = new QLabel;
  label->setObjectName(objectName);
  label->setPixmap(iconPixmap(name, color, kIconSize));
  label->setFixedSize(kIconSize, kIconSize);
  // A string_view need not end in a zero byte, so its length is passed along with the pointer.
  label->setProperty("icon", QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  return label;
}

// Passing the owner to the constructor installs the row as its layout, so the owner must not have
// another layout yet. The margins are set to zero because Qt would otherwise use the style's;
// header() puts in its own afterwards.
QHBoxLayout* flatRow(QWidget* owner, int spacing) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

QString checkedText(const AnalysisResult& result) {
  QString when = QStringLiteral("–");
  // Without a time the line keeps its form, with the dash in the time's place: "geprüft – · " and
  // the duration. Otherwise the time is cut to whole milliseconds, the unit QDateTime reads.
  if (result.checkedAt) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(result.checkedAt->time_since_epoch());
    when = formatDateTime(QDateTime::fromMSecsSinceEpoch(ms.count()));
  }
  return QStringLiteral("geprüft ") + when + QStringLiteral(" · ") +
         formatDuration(result.duration);
}

}  // namespace

AnalysisBanner::AnalysisBanner(client::ClientState& state, Project project, QWidget* parent)
    : BannerSlot(parent), state_(state), project_(std::move(project)) {
  setObjectName(QStringLiteral("analysisBanner"));
  connect(&state_.analysis(), &client::AnalysisNotifier::changed, this, &AnalysisBanner::refresh);
  // The signal connected above only brings later changes, so the present entry is drawn here.
  refresh();
}

void AnalysisBanner::setProject(Project project) {
  // With the same id only the stored copy is replaced, so that a later analyze() works with the
  // edited project. The content can stay, as entry() depends on the id alone.
  const bool otherProject = project.id != project_.id;
  project_ = std::move(project);
  if (!otherProject) return;
  open_ = false;
  // Forgetting the drawn entry forces a rebuild. Otherwise two projects with equal entries would
  // count as unchanged, and a section left open would stay visible although open_ is already
  // false.
  shown_.reset();
  refresh();
}

std::vector<AnalysisIssue> AnalysisBanner::listedIssues(const std::vector<AnalysisIssue>& issues) {
  // Works on a copy, so the result keeps its own order for other readers. With 45 issues, 3 of
  // them errors, the list holds the 3 errors and the first 37 others.
  std::vector<AnalysisIssue> listed = issues;
  std::stable_partition(listed.begin(), listed.end(), [](const AnalysisIssue& issue) {
    return issue.severity == AnalysisSeverity::error;
  });
  if (listed.size() > static_cast<size_t>(kMaxIssues)) listed.resize(kMaxIssues);
  return listed;
}

AnalysisState AnalysisBanner::entry() const {
  const AnalysisStates& states = state_.analysis().state();
  const auto found = states.find(project_.id);
  // A project without an entry gets a default one, and the entry is returned as a copy, which
  // refresh() can move into shown_.
  return found == states.end() ? AnalysisState() : found->second;
}

void AnalysisBanner::refresh() {
  // While shown_ is empty it equals no entry, not even a default one. So the first call, and the
  // one after setProject() has reset it, draws in any case.
  AnalysisState current = entry();
  // The mirror is replaced whole on every project's change; only a change of
  // this project's entry is rebuilt.
  if (shown_ == current) return;
  shown_ = std::move(current);
  rebuild();
}

void AnalysisBanner::rebuild() {
  // Cleared before the new content is built, not after it: resultSection() sets the pointers while
  // the argument of setContent() is evaluated. The other kinds of content leave them null, which
  // setOpen() tests for.
  header_ = nullptr;
  body_ = nullptr;
  toggle_ = nullptr;
  const AnalysisState& shown = *shown_;
  // The running flag counts only without a result or with a usable one; a failed result shows its
  // banner either way.
  if (!shown.result) {
    setContent(shown.running ? runningRow() : notRunRow());
  } else if (shown.result->failureReason) {
    setContent(failedBanner(*shown.result->failureReason));
  } else {
    setContent(resultSection(*shown.result, shown.running));
  }
}

void AnalysisBanner::analyze() {
  // The second argument forces the analysis. BuildTab passes false for the one it starts by itself
  // when a project is selected.
  client::startLogged(state_.analysis().analyze(project_, true), "Analyse starten");
}

QWidget* AnalysisBanner::runningRow() {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("analysisRunning"));
  QHBoxLayout* row = flatRow(line, 8);
  auto* spinner = new ProgressCircle(14, 2);
  spinner->setObjectName(QStringLiteral("analysisSpinner"));
  row->addWidget(spinner);
  row->addWidget(
      smallLabel(QStringLiteral("flutter analyze läuft …"), QStringLiteral("analysisRunningText")),
      1);
  return line;
}

QWidget* AnalysisBanner::notRunRow() {
  const QColor outline = themeOfApplication().colors().outline;
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("analysisNotRun"));
  QHBoxLayout* row = flatRow(line, 8);
  row->addWidget(iconLabel("help_outline", outline, QStringLiteral("analysisNotRunIcon")));
  row->addWidget(smallLabel(QStringLiteral("Analyse noch nicht gelaufen"),
                            QStringLiteral("analysisNotRunText")));
  auto* start = new QPushButton(QStringLiteral("Jetzt prüfen"));
  start->setObjectName(QStringLiteral("analysisStart"));
  start->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(start, &QPushButton::clicked, this, &AnalysisBanner::analyze);
  row->addWidget(start);
  row->addStretch(1);
  return line;
}

QWidget* AnalysisBanner::failedBanner(const std::string& reason) {
  auto* retry = new QPushButton(QStringLiteral("Erneut"));
  retry->setObjectName(QStringLiteral("analysisRetry"));
  retry->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(retry, &QPushButton::clicked, this, &AnalysisBanner::analyze);
  auto* banner = new MessageBanner(themeOfApplication(),
                                   QStringLiteral("Analyse nicht möglich: ") + text(reason),
                                   IssueSeverity::warning, {retry});
  banner->setObjectName(QStringLiteral("analysisFailed"));
  return banner;
}

QWidget* AnalysisBanner::resultSection(const AnalysisResult& result, bool running) {
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("analysisSection"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  header_ = header(result, running);
  column->addWidget(header_);
  // The body is built with its rows even while the section is closed, so opening it needs no
  // rebuild and setOpen() only has to change its visibility.
  body_ = body(result);
  body_->setVisible(open_);
  column->addWidget(body_);
  return section;
}

QWidget* AnalysisBanner::header(const AnalysisResult& result, bool running) {
  const ColorScheme colors = themeOfApplication().colors();
  // Asked once for both icon and title, so that the two cannot disagree. Issues that do not block
  // get the notice icon and the result's own summary.
  const bool blocks = result.blocksBuild();

  auto* head = new QWidget;
  head->setObjectName(QStringLiteral("analysisHeader"));
  head->setCursor(Qt::PointingHandCursor);
  // A click anywhere on the header opens or closes the section, as on its arrow.
  makeClickable(head, [this] { setOpen(!open_); });
  QHBoxLayout* row = flatRow(head, 12);
  row->setContentsMargins(4, 4, 4, 4);

  if (blocks) {
    row->addWidget(iconLabel("error_outline", colors.error, QStringLiteral("analysisIcon")));
  } else if (result.issues.empty()) {
    row->addWidget(iconLabel("check_circle", kCleanColor, QStringLiteral("analysisIcon")));
  } else {
    row->addWidget(iconLabel("info_outline", kNoticeColor, QStringLiteral("analysisIcon")));
  }

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* title = new QLabel;
  title->setObjectName(QStringLiteral("analysisTitle"));
  title->setWordWrap(true);
  if (blocks) {
    title->setText(QStringLiteral("Analyse: %1 Fehler – der Build wird voraussichtlich scheitern")
                       .arg(result.errorCount()));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    title->setStyleSheet(colorStyle(colors.error));
  } else {
    title->setText(QStringLiteral("Analyse: ") + text(result.summary()));
  }
  texts->addWidget(title);
  QLabel* subtitle = smallLabel(checkedText(result), QStringLiteral("analysisSubtitle"));
  subtitle->setStyleSheet(colorStyle(colors.outline));
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);

  // While an analysis runs the spinner takes the button's place, so no second one can be started
  // from this header. When the entry's running flag falls, the rebuild brings the button back.
  if (running) {
    auto* spinner = new ProgressCircle(14, 2);
    spinner->setObjectName(QStringLiteral("analysisRerunSpinner"));
    row->addWidget(spinner);
  } else {
    auto* rerun = new QToolButton;
    rerun->setObjectName(QStringLiteral("analysisRerun"));
    rerun->setIcon(icon("refresh", colors.onSurfaceVariant, kIconSize));
    rerun->setIconSize(QSize(kIconSize, kIconSize));
    rerun->setAutoRaise(true);
    rerun->setToolTip(QStringLiteral("Erneut prüfen"));
    connect(rerun, &QToolButton::clicked, this, &AnalysisBanner::analyze);
    row->addWidget(rerun);
  }

  // Kept in a member because setOpen() swaps its icon later. The first icon depends on open_ as
  // well, since a rebuild can happen while the section is open.
  toggle_ = new QToolButton;
  toggle_->setObjectName(QStringLiteral("analysisToggle"));
  toggle_->setIconSize(QSize(kIconSize + 4, kIconSize + 4));
  toggle_->setAutoRaise(true);
  toggle_->setIcon(
      icon(open_ ? "expand_less" : "expand_more", colors.onSurfaceVariant, kIconSize + 4));
  connect(toggle_, &QToolButton::clicked, this, [this] { setOpen(!open_); });
  row->addWidget(toggle_);
  return head;
}

QWidget* AnalysisBanner::body(const AnalysisResult& result) {
  const ColorScheme colors = themeOfApplication().colors();
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("analysisBody"));
  // The left margin below repeats the header's figures: margin 4, icon 18 and row spacing 12 make
  // 34 pixels, where the title starts.
  auto* column = new QVBoxLayout(list);
  // Under the title, past the verdict icon.
  column->setContentsMargins(4 + kIconSize + 12, 0, 4, 6);
  column->setSpacing(3);
  // rebuild() sends failed results to the warning banner, so an empty list here means that the
  // analyzer found nothing, not that it did not get through.
  if (result.issues.empty()) {
    column->addWidget(smallLabel(QStringLiteral("flutter analyze meldet nichts."),
                                 QStringLiteral("analysisClean")));
    return list;
  }
  const QFont mono = codeFont();
  QFont location = codeFont();
  location.setPixelSize(11);
  for (const AnalysisIssue& issue : listedIssues(result.issues)) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("analysisIssue"));
    QHBoxLayout* row = flatRow(line, 0);

    QLabel* severity = smallLabel(text(std::string(label(issue.severity))),
                                  QStringLiteral("analysisIssueSeverity"));
    // Each row is a layout of its own, so only a fixed width makes the messages start at one
    // common edge.
    severity->setFixedWidth(kSeverityWidth);
    severity->setStyleSheet(
        colorStyle(issue.severity == AnalysisSeverity::error ? colors.error : colors.outline));
    row->addWidget(severity, 0, Qt::AlignTop);

    auto* message = new QLabel(text(issue.message));
    message->setObjectName(QStringLiteral("analysisIssueMessage"));
    message->setFont(mono);
    message->setWordWrap(true);
    // The message takes the spare width and wraps, while the location keeps the width it asks for.
    // Top alignment holds severity and location at the message's first line.
    row->addWidget(message, 1, Qt::AlignTop);
    row->addSpacing(10);

    auto* where = new QLabel(text(issue.location));
    where->setObjectName(QStringLiteral("analysisIssueLocation"));
    where->setFont(location);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setStyleSheet(colorStyle(colors.outline));
    row->addWidget(where, 0, Qt::AlignTop);
    column->addWidget(line);
  }
  // The test also keeps the unsigned subtraction from wrapping around. 45 issues give "… und 5
  // weitere", 40 give no such line.
  if (result.issues.size() > static_cast<size_t>(kMaxIssues)) {
    column->addWidget(
        smallLabel(QStringLiteral("… und %1 weitere").arg(result.issues.size() - kMaxIssues),
                   QStringLiteral("analysisMore")));
  }
  return list;
}

void AnalysisBanner::setOpen(bool open) {
  // The flag is stored even when no section is shown; the next resultSection() applies it.
  open_ = open;
  if (body_ != nullptr) body_->setVisible(open_);
  if (toggle_ != nullptr) {
    toggle_->setIcon(icon(open_ ? "expand_less" : "expand_more",
                          themeOfApplication().colors().onSurfaceVariant, kIconSize + 4));
  }
}

}  // namespace anvilo
