/*
 * Shows the analysis of a project's codemagic.yaml and sends the edits of the ticked findings to
 * the backend. The report lives in a shared client entry, and the entry's changed signal leads to
 * redraw(), which throws away the middle part and builds a new one for the entry's current state.
 * What must survive such a rebuild, namely ticks, banner and the running apply, is kept in choice_
 * and applying_ and not in widgets. apply() collects the fixes, blocks a second run while the
 * answer is pending, then stores the outcome and invalidates the entry so that a new report
 * follows.
 */
#include "ui/codemagic/codemagic_yaml_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: codemagicYamlDialog, yamlTitle, yamlSpinner, yamlFailure,
// yamlNoFile, yamlPath, yamlOpenEditor, yamlWorkflows, yamlResult (the
// banner; its "ok" property), yamlNoFindings, yamlFinding (its "position"
// property), yamlFindingCheck, yamlFindingIcon, yamlFindingPlace,
// yamlFindingMessage, yamlFixBefore, yamlFixAfter, yamlRecheck, yamlClose,
// yamlApply.

namespace anvilo {

namespace {

constexpr QSize kSize(760, 560);
constexpr int kMargin = 24;

// For display alone: the indentation of an edit is cut off here, while the YamlFix sent to the
// backend keeps its text as it was.
QString trimmedText(const std::string& text) { return utf8Text(trim(text)); }

// PlainText matters because paths, messages and yaml lines come from outside the dialog: with Qt's
// automatic format, a text such as "<b>x</b>" would be rendered as markup instead of being shown
// literally.
QLabel* plain(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Returns the label it was given, so that the call can wrap plain() in one expression.
QLabel* colored(QLabel* label, const QColor& color) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
  return label;
}

}  // namespace

// Fills the selection just once. An existing selection is kept even if it is empty, so a user who
// unticked everything does not get the ticks back on the next redraw. Example: with findings 0 and
// 2 fixable and 1 not, the selection becomes [0, 2].
void YamlDialogState::startFrom(const CodemagicYamlReport& report) {
  if (selection) return;
  selection.emplace();
  for (size_t i = 0; i < report.findings.size(); ++i) {
    if (report.findings[i].isFixable()) selection->push_back(static_cast<int>(i));
  }
}

bool YamlDialogState::selected(int position) const {
  return selection && std::find(selection->begin(), selection->end(), position) != selection->end();
}

// Safe to call twice with the same value: a position that is already there is not added again, and
// a missing one is not erased. The order follows the clicks: from [0, 2], unticking 0 gives [2]
// and ticking it again gives [2, 0], so fixes() then returns the edits of finding 2 first.
void YamlDialogState::toggle(int position, bool on) {
  if (!selection) selection.emplace();
  auto found = std::find(selection->begin(), selection->end(), position);
  if (on && found == selection->end()) selection->push_back(position);
  if (!on && found != selection->end()) selection->erase(found);
}

std::vector<YamlFix> YamlDialogState::fixes(const CodemagicYamlReport& report) const {
  std::vector<YamlFix> all;
  if (!selection) return all;
  for (int position : *selection) {
    // A recheck keeps the selection while the report is replaced, so a position can lie past the
    // end of a shorter list. With 3 findings, position 4 is skipped instead of read out of bounds.
    if (position < 0 || position >= static_cast<int>(report.findings.size())) continue;
    const std::vector<YamlFix>& own = report.findings[static_cast<size_t>(position)].fixes;
    all.insert(all.end(), own.begin(), own.end());
  }
  return all;
}

// Builds the fixed frame once: header, scrolling body and button row. redraw() needs both slot_
// and apply_, so its first call has to come after the body and buildButtons().
CodemagicYamlDialog::CodemagicYamlDialog(client::ClientState& state, Project project,
                                         QWidget* parent)
    : QDialog(parent), state_(state), project_(std::move(project)), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("codemagicYamlDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("codemagic.yaml prüfen"));
  openAtSize(*this, kSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  auto* body = new QWidget;
  slot_ = new QVBoxLayout(body);
  slot_->setContentsMargins(kMargin, 4, kMargin, 16);
  QScrollArea* scroll = formScrollArea(body);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll, 1);
  column->addWidget(formDivider());
  column->addWidget(buildButtons());

  // Has to use project_, since the parameter was moved from in the initializer list. With this as
  // the connection's context, Qt drops the connection when the dialog is destroyed.
  client::AsyncEntry<client::CodemagicEntries::YamlReport>& report =
      state_.codemagicYaml().of(project_.id);
  connect(&report, &client::FamilyEntry::changed, this, [this] { redraw(); });
  redraw();
}

CodemagicYamlDialog::~CodemagicYamlDialog() = default;

QWidget* CodemagicYamlDialog::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kMargin, 16, kMargin, 8);
  auto* title = new QLabel(QStringLiteral("codemagic.yaml prüfen"));
  title->setObjectName(QStringLiteral("yamlTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  return header;
}

QWidget* CodemagicYamlDialog::buildButtons() {
  auto* recheck = formButton(QStringLiteral("Neu prüfen"), "yamlRecheck", "text");
  connect(recheck, &QPushButton::clicked, this, &CodemagicYamlDialog::recheck);
  auto* close = formButton(QStringLiteral("Schließen"), "yamlClose", "text");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // Created without a label because redraw() sets the text and the enabled state from the
  // selection.
  apply_ = formButton(QString(), "yamlApply", "filled");
  connect(apply_, &QPushButton::clicked, this, &CodemagicYamlDialog::apply);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kMargin, 10, kMargin, 14);
  line->setSpacing(8);
  line->addWidget(recheck);
  line->addStretch(1);
  line->addWidget(close);
  line->addWidget(apply_);
  return row;
}

// Picks one of four views from the entry. A loaded report wins, even while a newer one is loading,
// so the findings stay readable during a recheck. An entry that loaded but holds no report means
// that no file was found, and an error is shown when there is no value at all; both of these wait
// until loading has ended. Everything else shows the spinner.
void CodemagicYamlDialog::redraw() {
  if (part_ != nullptr) {
    // The old part may hold the check box whose click led here.
    part_->hide();
    // Deletion waits for the event loop, so without the hide() before it the old and the new part
    // would both be visible for a moment.
    part_->deleteLater();
  }
  const client::AsyncEntry<client::CodemagicEntries::YamlReport>& entry =
      state_.codemagicYaml().of(project_.id);
  QWidget* part = nullptr;
  if (entry.value() && entry.value()->has_value()) {
    // Not from a report that is being replaced: after an apply the new one
    // ticks its own fixable findings.
    if (!entry.loading()) choice_.startFrom(**entry.value());
    part = reportPart(**entry.value());
  } else if (entry.value() && !entry.loading()) {
    part = new QWidget;
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plain(QStringLiteral("Keine codemagic.yaml gefunden. Pfad in der "
                                           "Verknüpfung (Projekt bearbeiten → Codemagic) "
                                           "angeben."),
                            "yamlNoFile"));
    column->addStretch(1);
  } else if (entry.error() && !entry.loading()) {
    part = new QWidget;
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plain(utf8Text(*entry.error()), "yamlFailure"));
    column->addStretch(1);
  } else {
    part = new QWidget;
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 40, 0, 0);
    auto* spinner = new ProgressCircle(32, 3);
    spinner->setObjectName(QStringLiteral("yamlSpinner"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }
  part_ = part;
  slot_->addWidget(part);
  part->show();
  // Read after startFrom(), which may just have filled the selection. The number counts ticked
  // findings, not line edits: one finding with three fixes adds 1.
  const int count = choice_.count();
  apply_->setText(QStringLiteral("%1 Korrektur(en) anwenden").arg(count));
  apply_->setEnabled(count > 0 && !applying_);
}

// Builds the view from the report and choice_ without changing either, so redraw() can call it as
// often as the entry changes.
QWidget* CodemagicYamlDialog::reportPart(const CodemagicYamlReport& report) {
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(8);
  QLabel* path =
      plain(utf8Text(collapseTilde(report.path.value_or(""), state_.homeDirectory())), "yamlPath");
  path->setFont(Theme::monospaceFont());
  pathRow->addWidget(path, 1);
  auto* open = formButton(QStringLiteral("Im Editor öffnen"), "yamlOpenEditor", "outlined");
  open->setIcon(icon("open_in_new", theme_.colors().primary, 18));
  open->setEnabled(report.path.has_value());
  // The path is copied into the lambda because the report it comes from can be replaced before the
  // click. Without a path the button is disabled, so the fallback "" is not opened.
  connect(open, &QPushButton::clicked, this, [this, file = report.path.value_or("")] {
    client::startLogged(state_.macActions().openPath(file), "codemagic.yaml öffnen");
  });
  pathRow->addWidget(open, 0, Qt::AlignTop);
  column->addLayout(pathRow);

  QStringList ids;
  for (const CodemagicWorkflow& workflow : report.workflows) ids << utf8Text(workflow.id);
  column->addWidget(smallText(theme_,
                              QStringLiteral("Workflows: ") + ids.join(QStringLiteral(", ")),
                              QStringLiteral("yamlWorkflows")));

  // The banner is rebuilt from choice_ on each redraw and thus stays through a recheck. Success
  // takes the warning look and failure the error look; the "ok" property carries the outcome
  // itself.
  if (choice_.resultMessage) {
    auto* banner =
        new MessageBanner(theme_, *choice_.resultMessage,
                          choice_.resultOk ? IssueSeverity::warning : IssueSeverity::error);
    banner->setObjectName(QStringLiteral("yamlResult"));
    banner->setProperty("ok", choice_.resultOk);
    column->addWidget(banner);
  }

  if (report.findings.empty()) {
    QLabel* fine =
        plain(QStringLiteral("Keine Befunde – die Datei sieht gut aus."), "yamlNoFindings");
    fine->setAlignment(Qt::AlignHCenter);
    column->addSpacing(24);
    column->addLayout(centered(fine));
  }
  for (size_t i = 0; i < report.findings.size(); ++i) {
    column->addWidget(findingCard(report.findings[i], static_cast<int>(i)));
  }
  column->addStretch(1);
  return part;
}

// The position is the finding's index in the report, the same number that choice_ stores. A
// fixable finding gets a check box and its line edits, any other an icon in the same place.
QWidget* CodemagicYamlDialog::findingCard(const YamlFinding& finding, int position) {
  const ColorScheme& colors = theme_.colors();
  const bool error = finding.severity == IssueSeverity::error;
  const QColor severity = error ? colors.error : QColor(0xE0, 0x87, 0x00);
  const QColor added(0x38, 0x8E, 0x3C);

  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("yamlFinding"));
  card->setProperty("position", position);
  card->setProperty(kRoleProperty, QStringLiteral("card"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(10, 10, 14, 10);
  row->setSpacing(10);
  if (finding.isFixable()) {
    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("yamlFindingCheck"));
    // Set before the connection is made, so that restoring a tick does not run the toggle handler.
    check->setChecked(choice_.selected(position));
    // Updates the button directly instead of calling redraw(), which would replace the card
    // together with the check box being clicked.
    connect(check, &QCheckBox::toggled, this, [this, position](bool on) {
      choice_.toggle(position, on);
      const int count = choice_.count();
      apply_->setText(QStringLiteral("%1 Korrektur(en) anwenden").arg(count));
      apply_->setEnabled(count > 0 && !applying_);
    });
    row->addWidget(check, 0, Qt::AlignTop);
  } else {
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("yamlFindingIcon"));
    mark->setPixmap(iconPixmap(error ? "error_outline" : "info_outline", severity, 18));
    mark->setFixedSize(18, 18);
    row->addWidget(mark, 0, Qt::AlignTop);
  }

  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  QString place = utf8Text(finding.path);
  if (finding.line) place += QStringLiteral(" · Zeile %1").arg(*finding.line);
  QLabel* where = colored(plain(place, "yamlFindingPlace"), severity);
  where->setFont(Theme::monospaceFont());
  text->addWidget(where);
  text->addWidget(plain(utf8Text(finding.message), "yamlFindingMessage"));
  if (finding.isFixable()) {
    auto* edits = new QGridLayout;
    edits->setHorizontalSpacing(6);
    edits->setVerticalSpacing(0);
    edits->setColumnStretch(1, 1);
    int line = 0;
    // Captures by reference, including the row counter, and so must not outlive this block. Each
    // call fills one grid row: the first fix takes rows 0 (before) and 1 (after), the second rows
    // 2 and 3.
    auto addLine = [&](const QString& sign, const std::string& value, const char* name,
                       const QColor& color) {
      QLabel* mark = colored(plain(sign, "yamlFixSign"), color);
      mark->setFont(Theme::monospaceFont());
      QLabel* body = colored(plain(trimmedText(value), name), color);
      body->setFont(Theme::monospaceFont());
      edits->addWidget(mark, line, 0, Qt::AlignTop);
      edits->addWidget(body, line, 1);
      ++line;
    };
    for (const YamlFix& fix : finding.fixes) {
      addLine(QStringLiteral("−"), fix.before, "yamlFixBefore", colors.error);
      addLine(QStringLiteral("+"), fix.after, "yamlFixAfter", added);
    }
    text->addLayout(edits);
  }
  row->addLayout(text, 1);
  return card;
}

// Draws nothing itself: the view follows through the entry's changed signal.
void CodemagicYamlDialog::recheck() {
  // The selection and the banner stay.
  state_.codemagicYaml().invalidate(project_.id);
}

// Does nothing while an apply is running, or without a loaded report that has a path. The fixes
// are copied out of the report first, because the report belongs to the entry and may be replaced
// while the request runs.
void CodemagicYamlDialog::apply() {
  const client::AsyncEntry<client::CodemagicEntries::YamlReport>& entry =
      state_.codemagicYaml().of(project_.id);
  if (applying_ || !entry.value() || !entry.value()->has_value()) return;
  const CodemagicYamlReport& report = **entry.value();
  if (!report.path) return;
  std::vector<YamlFix> fixes = choice_.fixes(report);
  applying_ = true;
  // Disables the apply button through applying_ before the request goes out.
  redraw();
  ifStillShown(
      this, state_.codemagicApi().applyYamlFixes(project_.id, std::move(fixes)),
      [this](client::CodemagicOutcome answer) {
        applying_ = false;
        choice_.resultOk = answer.ok;
        choice_.resultMessage = utf8Text(answer.message);
        // All fixable findings of the new report start ticked again.
        if (answer.ok) choice_.selection.reset();
        // The report is loaded again even if the backend answered that it did not work; in that
        // case the selection stays. The redraw() after it shows the banner without waiting for the
        // new report.
        state_.codemagicYaml().invalidate(project_.id);
        redraw();
      },
      [this](const std::string& failure) {
        // The request itself failed (no backend): the selection stays.
        applying_ = false;
        // Unlike an answer from the backend, a failed request does not invalidate the entry, so
        // the report on screen stays as it is.
        choice_.resultOk = false;
        choice_.resultMessage = utf8Text(failure);
        redraw();
      });
}

CodemagicYamlDialog* showCodemagicYamlDialog(QWidget* context, client::ClientState& state,
                                             const Project& project, std::function<void()> done) {
  auto* dialog = new CodemagicYamlDialog(state, project, context ? context->window() : nullptr);
  // The result code is dropped: done runs the same way however the dialog was closed, and an empty
  // done is skipped. A null context gives a dialog without a parent.
  return openForResult(dialog, std::function<void(int)>([done = std::move(done)](int) {
                         if (done) done();
                       }));
}

}  // namespace anvilo
