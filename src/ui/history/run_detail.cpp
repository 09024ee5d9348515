/*
 * Lays out one run in three stacked parts: a top part, the notes and the action buttons. The top
 * part and the buttons are thrown away and built again from run_ and project_ when either changes,
 * while the notes part stays, so typing is not interrupted. Both setRun and followConfig store the
 * new values before they call rebuild, because the fill methods read the members. What has to
 * survive a rebuild, such as whether the error summary is open, is therefore kept in a member.
 */
#include "ui/history/run_detail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <string_view>

#include "client/logged_task.h"
#include "client/text_providers.h"
#include "core/secret_keys.h"
#include "core/text_paths.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/history/artifact_row.h"
#include "ui/history/history_style.h"
#include "ui/history/notes_field.h"
#include "ui/history/run_checklist.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_button.h"

// Control names: runDetail, projectDeletedBanner, warningsBanner,
// errorSummaryToggle, errorSummaryText, commandBlock, noArtifacts,
// openArtifactDir, checklistHeader, notesHeader, logToConsole, logCopy,
// openPlayConsole, openAppStoreConnect, rerunButton.

namespace anvilo {

namespace {

using history_style::smallFont;
using history_style::text;

constexpr int kIndent = 40;
constexpr int kSpacing = 12;
constexpr int kButtonGap = 8;

// Returns a copy, so the panel holds no pointer into the configuration and followConfig can
// compare the old project with the new one. An empty result means that the configuration has no
// project with this id.
std::optional<Project> projectOf(client::ClientState& state, const std::string& projectId) {
  const Project* project = state.config().state().config.projectById(projectId);
  if (project == nullptr) return std::nullopt;
  return *project;
}

// The button has no parent yet; it gets one when the caller's row is added to the panel.
QPushButton* outlinedButton(const QString& name, const QString& label, std::string_view symbol,
                            const QColor& color) {
  auto* button = new QPushButton(icon(symbol, color, 18), label);
  button->setObjectName(name);
  button->setProperty(kVariantProperty, QStringLiteral("outlined"));
  return button;
}

// The run without what only the notes field shows, so that typing notes does
// not redraw the rest of the panel.
BuildRun withoutNotes(BuildRun run) {
  // The parameter is already a copy, so the caller's run keeps its notes.
  run.notes.clear();
  return run;
}

}  // namespace

// The project is looked up through run_, as the `run` parameter has been moved from by then. This
// relies on run_ being declared before project_ in the class, since members are initialised in
// that order.
RunDetail::RunDetail(client::ClientState& state, BuildRun run, std::function<void()> onRerun,
                     RunDetailSections sections, QWidget* parent)
    : QWidget(parent),
      state_(state),
      run_(std::move(run)),
      project_(projectOf(state, run_.projectId)),
      onRerun_(std::move(onRerun)),
      sections_(std::move(sections)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("runDetail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kIndent, kSpacing, 16, 16);
  column->setSpacing(kSpacing);
  top_ = new QWidget;
  column->addWidget(top_);
  notesHolder_ = new QWidget;
  auto* notesColumn = new QVBoxLayout(notesHolder_);
  notesColumn->setContentsMargins(0, 0, 0, 0);
  notesColumn->setSpacing(6);
  auto* notesHeader = new SectionHeader(theme_, QStringLiteral("Notizen"));
  notesHeader->setObjectName(QStringLiteral("notesHeader"));
  notesColumn->addWidget(notesHeader);
  column->addWidget(notesHolder_);
  actions_ = new QWidget;
  column->addWidget(actions_);
  // Both calls need the column complete: startNotes adds to the layout of notesHolder_, and
  // rebuild replaces top_ and actions_ where they sit.
  startNotes();
  rebuild();
  connect(&state_.config(), &client::ConfigNotifier::changed, this, &RunDetail::followConfig);
}

void RunDetail::setRun(BuildRun run) {
  const bool otherRun = run.id != run_.id;
  // Has to be worked out before run_ is overwritten. If a run with the same id differs just in its
  // notes, this is false: the new notes are stored in run_, but nothing is drawn again and the
  // field keeps its text.
  const bool redraw = otherRun || withoutNotes(run) != withoutNotes(run_);
  run_ = std::move(run);
  // Another run starts with its error summary closed and may belong to another project. This comes
  // before the rebuild, which reads both members.
  if (otherRun) {
    errorSummaryOpen_ = false;
    project_ = projectOf(state_, run_.projectId);
    startNotes();
  }
  if (redraw) rebuild();
}

void RunDetail::followConfig() {
  std::optional<Project> project = projectOf(state_, run_.projectId);
  // The signal covers the whole configuration, so a change to some other project stops here. A
  // deleted project compares as empty against the stored copy and leads to a rebuild with the
  // banner and without the project's buttons.
  if (project == project_) return;
  project_ = std::move(project);
  rebuild();
}

void RunDetail::startNotes() {
  // Edits go only to the run the field was started from; another run gets a
  // field of its own.
  if (notes_) {
    // Hidden at once, because deleteLater waits for the event loop and both fields would show
    // until then. No text is lost, as the old field has already sent each edit.
    notes_->hide();
    notes_->deleteLater();
  }
  notes_ = new NotesField(state_.runs(), run_.id, run_.notes);
  notesHolder_->layout()->addWidget(notes_);
}

void RunDetail::rebuild() {
  // The old parts may be mid-signal (a ticked box redraws the panel), so they
  // go on the next turn of the loop.
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Goes through the addresses of the members, so that the loop can tell which part it is filling
  // and store the new widget in the same member.
  for (QWidget** part : {&top_, &actions_}) {
    QWidget* fresh = new QWidget;
    auto* inner = new QVBoxLayout(fresh);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(kSpacing);
    if (part == &top_) {
      fillTop(inner);
    } else {
      fillActions(inner);
    }
    // replaceWidget puts the new part in the old one's place and returns the old layout item,
    // which the caller owns. Deleting that item does not delete the old widget, which is still a
    // child of the panel and is dealt with next.
    delete column->replaceWidget(*part, fresh);
    (*part)->hide();
    (*part)->deleteLater();
    *part = fresh;
  }
}

// Adds the sections from top to bottom in the order they appear. Optional ones are skipped
// entirely, so they leave no gap in the column.
void RunDetail::fillTop(QVBoxLayout* top) {
  const ColorScheme& colors = theme_.colors();
  if (!project_) {
    auto* banner = new MessageBanner(
        theme_,
        QStringLiteral("Projekt gelöscht – Build-Aktionen sind deaktiviert. Artefakte und Log "
                       "bleiben erhalten."),
        IssueSeverity::warning);
    banner->setObjectName(QStringLiteral("projectDeletedBanner"));
    top->addWidget(banner);
  }
  if (!run_.warnings.empty()) {
    QStringList lines;
    for (const std::string& warning : run_.warnings) lines << text(warning);
    auto* banner = new MessageBanner(theme_, QStringLiteral("Hinweise zu diesem Build"),
                                     IssueSeverity::warning, {}, lines);
    banner->setObjectName(QStringLiteral("warningsBanner"));
    top->addWidget(banner);
  }
  if (run_.status == RunStatus::failed && !run_.errorSummary.empty()) addErrorSummary(top);
  // The factory may be unset, and it may return null when it has nothing to offer; in both cases
  // the section is left out. The upload section further down is treated the same way.
  if (sections_.failureFixBanner) {
    if (QWidget* fix = sections_.failureFixBanner(state_, run_, project_, onRerun_)) {
      top->addWidget(fix);
    }
  }

  // Masking happens before the block gets the text, so the block never holds the raw command line.
  auto* command = new CopyableCodeBlock(theme_, text(maskSecrets(run_.commandLine, {})),
                                        QStringLiteral("Ausgeführt"));
  command->setObjectName(QStringLiteral("commandBlock"));
  top->addWidget(command);

  top->addWidget(new SectionHeader(theme_, QStringLiteral("Artefakte")));
  if (run_.artifacts.empty()) {
    auto* none =
        new QLabel(run_.status == RunStatus::success
                       ? QStringLiteral("Kein Artefakt erkannt.")
                       : QStringLiteral("Kein Artefakt – der Build war nicht erfolgreich."));
    none->setObjectName(QStringLiteral("noArtifacts"));
    none->setFont(smallFont(none->font()));
    top->addWidget(none);
  }
  for (const Artifact& artifact : run_.artifacts) {
    top->addWidget(new ArtifactRow(state_, theme_, artifact));
  }
  if (run_.artifactDir) {
    // The click handler keeps its own copy, so the button opens the folder named in its label even
    // if run_ has been replaced in the meantime.
    const std::string folder = *run_.artifactDir;
    // A long path is shortened in its middle in a narrow window.
    auto* open = new ElidedButton(icon("folder_open", colors.primary, 18),
                                  QStringLiteral("Sammelordner öffnen · ") +
                                      text(collapseTilde(folder, state_.homeDirectory())));
    open->setObjectName(QStringLiteral("openArtifactDir"));
    open->setProperty(kVariantProperty, QStringLiteral("text"));
    connect(open, &QPushButton::clicked, this, [this, folder] {
      client::startLogged(state_.macActions().openPath(folder), "Sammelordner öffnen");
    });
    auto* line = new QHBoxLayout;
    line->addWidget(open);
    // Takes up the spare width, so the button stays at the left.
    line->addStretch(1);
    top->addLayout(line);
  }
  if (!run_.artifacts.empty() && sections_.uploadSection) {
    if (QWidget* upload = sections_.uploadSection(state_, run_, project_, false))
      top->addWidget(upload);
  }

  auto* checklistHeader = new SectionHeader(theme_, QStringLiteral("Checkliste"));
  checklistHeader->setObjectName(QStringLiteral("checklistHeader"));
  top->addWidget(checklistHeader);
  // The run id is copied into the handler, so a tick goes to the run this checklist was made from,
  // not to whatever run_ holds later.
  top->addWidget(new RunChecklist(theme_, run_, [this, runId = run_.id](const std::string& key) {
    state_.runs().toggleChecklistItem(runId, key);
  }));
}

// Adds a toggle and the text it opens. The open state lives in errorSummaryOpen_, so a summary the
// user has opened is still open after a rebuild for the same run.
void RunDetail::addErrorSummary(QVBoxLayout* top) {
  const ColorScheme& colors = theme_.colors();
  auto* toggle = new QToolButton;
  toggle->setObjectName(QStringLiteral("errorSummaryToggle"));
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setAutoRaise(true);
  toggle->setCheckable(true);
  toggle->setChecked(errorSummaryOpen_);
  // The number is the count of stored entries: three entries give "(3 Zeilen)".
  toggle->setText(
      QStringLiteral("Fehler-Zusammenfassung (%1 Zeilen)").arg(run_.errorSummary.size()));
  toggle->setIcon(icon(errorSummaryOpen_ ? "expand_more" : "chevron_right", colors.error, 18));
  top->addWidget(toggle);

  QStringList lines;
  for (const std::string& line : run_.errorSummary) lines << text(line);
  auto* summary = new QLabel(lines.join(QLatin1Char('\n')));
  summary->setObjectName(QStringLiteral("errorSummaryText"));
  summary->setFont(codeFont());
  summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary->setWordWrap(true);
  summary->setMargin(8);
  summary->setProperty(kRoleProperty, QStringLiteral("errorBlock"));
  summary->setVisible(errorSummaryOpen_);
  top->addWidget(summary);
  connect(toggle, &QToolButton::toggled, this, [this, toggle, summary, colors](bool open) {
    // Opening and closing changes these widgets directly, without a rebuild; the member is set for
    // the next one. The handler owns a copy of the colours, although `colors` is a reference
    // outside it.
    errorSummaryOpen_ = open;
    summary->setVisible(open);
    toggle->setIcon(icon(open ? "expand_more" : "chevron_right", colors.error, 18));
  });
}

// The log buttons depend on the run having a log path, the store and rerun buttons on the project
// still being configured. A run of a deleted project can therefore still offer its log.
void RunDetail::fillActions(QVBoxLayout* actions) {
  const QColor iconColor = theme_.colors().primary;
  auto* row = new QHBoxLayout;
  row->setSpacing(kButtonGap);
  if (run_.logPath) {
    const std::string logPath = *run_.logPath;
    auto* console = outlinedButton(QStringLiteral("logToConsole"), QStringLiteral("Log in Console"),
                                   "article", iconColor);
    connect(console, &QPushButton::clicked, this, [this, logPath] {
      client::startLogged(state_.macActions().openInConsole(logPath), "Log in Console öffnen");
    });
    row->addWidget(console);
    auto* copy = outlinedButton(QStringLiteral("logCopy"), QStringLiteral("Log kopieren"),
                                "content_copy", iconColor);
    connect(copy, &QPushButton::clicked, this, &RunDetail::copyLog);
    row->addWidget(copy);
  }
  if (project_) {
    // Captures by reference, which is fine as it is called just within this method. The click
    // handler inside it runs later and so copies the address.
    const auto addConsole = [&](const std::optional<std::string>& address, const QString& name,
                                const QString& label) {
      // An unset address and an empty one both mean no button.
      if (!address || address->empty()) return;
      auto* open = outlinedButton(name, label, "open_in_new", iconColor);
      connect(open, &QPushButton::clicked, this, [this, url = *address] {
        client::startLogged(state_.macActions().openUrl(url), "Store-Konsole öffnen");
      });
      row->addWidget(open);
    };
    addConsole(project_->playConsoleUrl, QStringLiteral("openPlayConsole"),
               QStringLiteral("Play Console"));
    addConsole(project_->appStoreConnectUrl, QStringLiteral("openAppStoreConnect"),
               QStringLiteral("App Store Connect"));
    auto* rerun = new QPushButton(icon("replay", theme_.colors().onPrimary, 18),
                                  QStringLiteral("Erneut bauen (⌘R)"));
    rerun->setObjectName(QStringLiteral("rerunButton"));
    rerun->setProperty(kVariantProperty, QStringLiteral("filled"));
    connect(rerun, &QPushButton::clicked, this, [this] {
      // The callback may be empty, in which case a click does nothing.
      if (onRerun_) onRerun_();
    });
    row->addWidget(rerun);
  }
  row->addStretch(1);
  actions->addLayout(row);
}

// Asks for the log by run id, unlike the Console button, which passes the path. The text arrives
// later, through the first callback; a failure goes to the second.
void RunDetail::copyLog() {
  ifStillShown(
      this, client::runLogText(state_.api(), run_.id),
      [this](std::string log) {
        copyWithToast(this, QString::fromStdString(log), QStringLiteral("Log kopiert"));
      },
      [this](const std::string&) {
        showToast(this, QStringLiteral("Logdatei existiert nicht mehr."));
      });
}

void RunDetail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Qt paints a parent before its children, so this fill lies behind all sections and also shows
  // in the margins.
  painter.fillRect(rect(), theme_.colors().surfaceContainerLowest);
}

}  // namespace anvilo
