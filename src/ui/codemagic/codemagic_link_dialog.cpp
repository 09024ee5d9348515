/*
 * Lets the user pick the Codemagic app, yaml path and default workflow for a project and hands
 * them back as a link without storing anything. LinkDialogState holds the rules of the choice, and
 * the dialog feeds it taps, typed ids and suggestions and redraws from it. Two entries of the
 * client state, the app list and the project's yaml report, drive redrawApps() and redrawYaml()
 * whenever they change. The app part is rebuilt from scratch on each redraw, so what must survive
 * lives in choice_ and handText_. accept() turns the choice into result_, which the opener's
 * callback reads when the dialog finishes.
 */
#include "ui/codemagic/codemagic_link_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/client_state.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/codemagic/choice_entry.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/form_fields.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/widgets/small_chip.h"

// Control names: codemagicLinkDialog, linkTitle, linkAppsProgress,
// linkAppsFailure, linkAppsError, linkHandField, linkHandHint, linkNoApps,
// linkAppList, linkApp (a ChoiceEntry; its "appId" property),
// linkAppSuggested, linkYamlPath, linkYamlHint,
// linkWorkflow, linkCancel, linkConfirm.

namespace anvilo {

namespace {

// The dialog opens at the content width plus a margin on either side: 560 + 2 * 24 = 608.
constexpr int kContentWidth = 560;
constexpr int kMargin = 24;
constexpr int kListHeight = 280;

// The result is copied into its own string within the same expression, while the temporary UTF-8
// text still exists.
std::string trimmed(const QString& text) { return std::string(trim(text.toStdString())); }

}  // namespace

// chosenName stays unset even when the link has a name: link() falls back to the existing link's
// name as long as nothing was picked here. Without a link the state starts empty.
LinkDialogState LinkDialogState::from(const std::optional<CodemagicLink>& link) {
  LinkDialogState state;
  if (link) {
    state.appId = link->appId;
    state.workflow = link->defaultWorkflowId;
  }
  return state;
}

void LinkDialogState::pick(const CodemagicApp& app) {
  appId = app.id;
  chosenName = app.appName;
}

void LinkDialogState::typeAppId(const QString& text) {
  std::string id = trimmed(text);
  // Blank input counts as no id at all: " abc " gives "abc", while "  " gives none and so disables
  // the confirm button.
  appId = id.empty() ? std::nullopt : std::optional<std::string>(std::move(id));
  chosenName.reset();
}

// An empty answer is stored too. It differs from no answer, and redrawApps() uses that difference
// to decide whether it still has to ask.
void LinkDialogState::takeSuggestions(std::vector<CodemagicApp> apps) {
  suggestions = std::move(apps);
  // An id taken from the existing link or picked meanwhile wins over a late suggestion. With two
  // or more suggestions the user has to decide.
  if (!appId && suggestions->size() == 1) pick(suggestions->front());
}

bool LinkDialogState::suggested(const std::string& id) const {
  if (!suggestions) return false;
  return std::any_of(suggestions->begin(), suggestions->end(),
                     [&](const CodemagicApp& app) { return app.id == id; });
}

std::vector<CodemagicApp> LinkDialogState::ordered(const std::vector<CodemagicApp>& apps) const {
  std::vector<CodemagicApp> first;
  std::vector<CodemagicApp> rest;
  // Splitting into two groups keeps the order inside each: for A, B, C with only C suggested the
  // result is C, A, B.
  for (const CodemagicApp& app : apps) (suggested(app.id) ? first : rest).push_back(app);
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::optional<CodemagicLink> LinkDialogState::link(const std::optional<CodemagicLink>& existing,
                                                   const QString& yamlText) const {
  if (!appId) return std::nullopt;
  CodemagicLink made;
  made.appId = *appId;
  // The conditional reads from left to right: the name picked here, then the existing link's name,
  // then none.
  made.appName = chosenName ? chosenName : existing ? existing->appName : std::nullopt;
  std::string yaml = trimmed(yamlText);
  // A blank path leaves yamlPath unset rather than storing an empty string, since unset is what
  // stands for searching in the project.
  if (!yaml.empty()) made.yamlPath = std::move(yaml);
  made.defaultWorkflowId = workflow;
  return made;
}

QString workflowLabel(const CodemagicWorkflow& workflow) {
  // A name "Release" with the id "ios" gives "Release (ios)". A missing name, or one equal to the
  // id, gives just the id, so it is not shown twice.
  if (workflow.name && *workflow.name != workflow.id) {
    return utf8Text(*workflow.name) + QStringLiteral(" (") + utf8Text(workflow.id) +
           QStringLiteral(")");
  }
  return utf8Text(workflow.id);
}

// choice_ is built from project_, not from the parameter, which has been moved from by then. This
// relies on project_ being declared before choice_ in the class.
CodemagicLinkDialog::CodemagicLinkDialog(client::ClientState& state, Project project,
                                         QWidget* parent)
    : QDialog(parent),
      state_(state),
      project_(std::move(project)),
      theme_(themeOfApplication()),
      choice_(LinkDialogState::from(project_.codemagic)) {
  setObjectName(QStringLiteral("codemagicLinkDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Mit Codemagic verknüpfen"));
  openAtWidth(*this, kContentWidth + 2 * kMargin);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(buildBody(), 1);
  column->addWidget(formDivider());
  column->addWidget(buildButtons());

  // The body and the buttons must exist before this point, because the redraws write into
  // appSlot_, workflowRow_ and link_. The two direct calls at the end show what the entries
  // already hold; the signals cover later changes.
  client::AsyncEntry<client::CodemagicEntries::AppsResult>& apps = state_.codemagicApps();
  connect(&apps, &client::FamilyEntry::changed, this, [this] { redrawApps(); });
  client::AsyncEntry<client::CodemagicEntries::YamlReport>& yaml =
      state_.codemagicYaml().of(project_.id);
  connect(&yaml, &client::FamilyEntry::changed, this, [this] { redrawYaml(); });
  redrawApps();
  redrawYaml();
}

CodemagicLinkDialog::~CodemagicLinkDialog() = default;

QWidget* CodemagicLinkDialog::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kMargin, 16, kMargin, 8);
  auto* title = new QLabel(QStringLiteral("Mit Codemagic verknüpfen"));
  title->setObjectName(QStringLiteral("linkTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  return header;
}

QWidget* CodemagicLinkDialog::buildBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(kMargin, 4, kMargin, 16);
  column->setSpacing(12);

  // A slot of its own keeps the app part at the top of the form when redrawApps() swaps it for a
  // new one.
  appSlot_ = new QVBoxLayout;
  appSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(appSlot_);

  yamlPath_ = formTextField("linkYamlPath",
                            project_.codemagic ? project_.codemagic->yamlPath : std::nullopt, true,
                            this, [] {});
  yamlHint_ = formNote(QString());
  yamlHint_->setObjectName(QStringLiteral("linkYamlHint"));
  column->addWidget(
      labeledField(QStringLiteral("Pfad zur codemagic.yaml (optional)"), yamlPath_, yamlHint_));

  workflow_ = new QComboBox;
  workflow_->setObjectName(QStringLiteral("linkWorkflow"));
  // `activated` fires for a choice of the user's, not for clear() or setCurrentIndex(), so
  // refilling the list in redrawYaml() leaves choice_.workflow alone. The dash entry carries an
  // empty id, which is stored as none.
  connect(workflow_, &QComboBox::activated, this, [this](int index) {
    const QString id = workflow_->itemData(index).toString();
    choice_.workflow = id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString());
  });
  workflowRow_ = labeledField(QStringLiteral("Vorausgewählter Workflow beim Starten"), workflow_);
  column->addWidget(workflowRow_);
  column->addStretch(1);

  body_ = body;
  scroll_ = formScrollArea(body);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return scroll_;
}

// Both redraws call this, since each can change how tall the body is. Tying the timer to the
// dialog drops the pending call if the dialog is destroyed first.
void CodemagicLinkDialog::fitHeight() {
  // What the answers bring arrives after the dialog opened: it grows with
  // its body up to the screen's room and scrolls beyond.
  // On the next turn, once the new part's layout has settled.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible()) return;
    // Wrapped texts are as tall as the width they get, not their hint.
    const int needed = body_->heightForWidth(scroll_->viewport()->width());
    // What the dialog needs besides the scrolled area: header, divider and buttons. With a height
    // of 400 and a viewport of 300 that is 100, so a body needing 450 asks for 550, capped at the
    // maximum height. heightForWidth() is not positive for a layout that doesn't depend on its
    // width; then the size hint counts.
    const int chrome = height() - scroll_->viewport()->height();
    resize(width(),
           std::min(chrome + (needed > 0 ? needed : body_->sizeHint().height()), maximumHeight()));
  });
}

QWidget* CodemagicLinkDialog::buildButtons() {
  auto* cancel = formButton(QStringLiteral("Abbrechen"), "linkCancel", "text");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  link_ = formButton(QStringLiteral("Verknüpfen"), "linkConfirm", "filled");
  connect(link_, &QPushButton::clicked, this, &CodemagicLinkDialog::accept);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kMargin, 10, kMargin, 14);
  line->setSpacing(8);
  line->addStretch(1);
  line->addWidget(cancel);
  line->addWidget(link_);
  return row;
}

// There are two kinds of failure. When Codemagic answered with an error, the entry has a value
// that is not ok, and an id can be typed by hand. When the request itself failed, the entry has an
// error and no value, and only its text is shown. A list that is being reloaded stays visible
// under the progress bar.
void CodemagicLinkDialog::redrawApps() {
  if (appPart_ != nullptr) {
    // The old part may hold the entry whose click led here.
    appPart_->hide();
    appPart_->deleteLater();
  }
  // The old field goes with the old part, so the pointer is cleared before anything can read it.
  // It is set again only if handField() runs.
  hand_ = nullptr;
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  const client::AsyncEntry<client::CodemagicEntries::AppsResult>& entry = state_.codemagicApps();
  if (entry.value() && entry.value()->isOk()) {
    const std::vector<CodemagicApp>& apps = entry.value()->value();
    column->addWidget(appPicker(apps));
    // Each redraw passes here until the suggestions arrive; requestSuggestions() itself prevents a
    // second request.
    if (!choice_.suggestions) requestSuggestions(apps);
  } else if (entry.value()) {
    column->addWidget(handField(entry.value()->error()));
  } else if (entry.error() && !entry.loading()) {
    auto* failure = new QLabel(utf8Text(*entry.error()));
    failure->setObjectName(QStringLiteral("linkAppsFailure"));
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    column->addWidget(failure);
  }
  if (entry.loading()) {
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("linkAppsProgress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    // Inserted at the top, because the list or the failure is already in the column.
    column->insertWidget(0, progress);
  }
  appPart_ = part;
  appSlot_->addWidget(part);
  part->show();
  updateButtons();
  fitHeight();
}

QWidget* CodemagicLinkDialog::handField(const CodemagicError& error) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* message = new QLabel(utf8Text(error.message));
  message->setObjectName(QStringLiteral("linkAppsError"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
  column->addWidget(message);

  // The typed text survives a redraw of the part (a reload of the list).
  hand_ = formTextField("linkHandField", handText_.toStdString(), true, this, [this] {
    // Null while the field is still being made and after a redraw has dropped it; an edit reported
    // then must not touch handText_ or the choice.
    if (hand_ == nullptr) return;
    handText_ = hand_->text();
    choice_.typeAppId(handText_);
    updateButtons();
  });
  const QString url =
      utf8Text(ServiceOrigins{}.codemagicWeb) + QStringLiteral("/app/<App-ID>/settings");
  QLabel* hint = formNote(QStringLiteral("Steht in der URL: ") + url);
  hint->setObjectName(QStringLiteral("linkHandHint"));
  // Plain text keeps the angle brackets of "<App-ID>" visible instead of letting them be read as a
  // tag.
  hint->setTextFormat(Qt::PlainText);
  column->addWidget(labeledField(QStringLiteral("App-ID von Hand"), hand_, hint));
  return box;
}

QWidget* CodemagicLinkDialog::appPicker(const std::vector<CodemagicApp>& apps) {
  if (apps.empty()) {
    auto* none = new QLabel(QStringLiteral("Das Konto hat noch keine Apps in Codemagic."));
    none->setObjectName(QStringLiteral("linkNoApps"));
    none->setWordWrap(true);
    return none;
  }
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  for (const CodemagicApp& app : choice_.ordered(apps)) {
    QString detail = utf8Text(app.id);
    if (app.repositoryUrl) detail += QStringLiteral(" · ") + utf8Text(*app.repositoryUrl);
    QWidget* chip = nullptr;
    if (choice_.suggested(app.id)) {
      chip = smallChip(theme_, "link", QStringLiteral("passt zum Repo"));
      chip->setObjectName(QStringLiteral("linkAppSuggested"));
    }
    // The click handler holds its own copy of the app, because the list in the client state may be
    // replaced by a reload while the entry is on screen. It picks first and redraws second, since
    // the highlight is computed from choice_.appId.
    auto* entry = new ChoiceEntry(
        theme_, utf8Text(app.appName), detail, choice_.appId == app.id,
        [this, app] {
          choice_.pick(app);
          redrawApps();
        },
        chip);
    entry->setObjectName(QStringLiteral("linkApp"));
    entry->setProperty("appId", utf8Text(app.id));
    column->addWidget(entry);
  }
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("linkAppList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  // A short list takes just its own height, a long one scrolls: a hint of 100 gives 102, a hint of
  // 500 gives 280.
  scroll->setFixedHeight(std::min(kListHeight, list->sizeHint().height() + 2));
  return scroll;
}

void CodemagicLinkDialog::requestSuggestions(const std::vector<CodemagicApp>& apps) {
  if (suggesting_) return;
  // Never reset, so one dialog asks at most once, however often the app part is redrawn.
  suggesting_ = true;
  // Asked for once; a failed request leaves the list without suggestions.
  ifStillShown(this, state_.codemagicApi().suggestApps(project_, apps),
               [this](std::vector<CodemagicApp> suggested) {
                 choice_.takeSuggestions(std::move(suggested));
                 redrawApps();
               });
}

void CodemagicLinkDialog::redrawYaml() {
  const client::AsyncEntry<client::CodemagicEntries::YamlReport>& entry =
      state_.codemagicYaml().of(project_.id);
  // Null both while no report has arrived and when the answer holds no report; both cases show the
  // search hint and hide the workflow row. The pointer refers into the entry and is used only
  // within this call.
  const CodemagicYamlReport* report =
      entry.value() && entry.value()->has_value() ? &**entry.value() : nullptr;
  if (report && report->path) {
    yamlHint_->setText(QStringLiteral("Leer = gefunden: ") +
                       utf8Text(collapseTilde(*report->path, state_.homeDirectory())));
  } else {
    yamlHint_->setText(
        QStringLiteral("Leer = im Projektordner und aufwärts bis zur Repo-Wurzel suchen"));
  }
  const bool workflows = report && !report->workflows.empty();
  workflowRow_->setVisible(workflows);
  workflow_->clear();
  fitHeight();
  if (!workflows) return;
  // The dash comes first and stands for no default workflow, so the workflows themselves start at
  // index 1.
  workflow_->addItem(QStringLiteral("–"), QString());
  int shown = 0;
  for (const CodemagicWorkflow& each : report->workflows) {
    workflow_->addItem(workflowLabel(each), utf8Text(each.id));
    // The entry just added is the last one, hence count() - 1. If no workflow matches, the dash
    // stays selected.
    if (choice_.workflow == each.id) shown = workflow_->count() - 1;
  }
  workflow_->setCurrentIndex(shown);
}

void CodemagicLinkDialog::updateButtons() { link_->setEnabled(choice_.appId.has_value()); }

void CodemagicLinkDialog::accept() {
  // result_ must be set before QDialog::accept(), because finishing the dialog runs the callback
  // that reads it. A cancelled dialog never gets here and so keeps none.
  result_ = choice_.link(project_.codemagic, yamlPath_->text());
  if (!result_) return;
  QDialog::accept();
}

CodemagicLinkDialog* showCodemagicLinkDialog(
    QWidget* context, client::ClientState& state, const Project& project,
    std::function<void(std::optional<CodemagicLink>)> done) {
  // Opening over the window that contains `context`, not over `context` itself, makes that whole
  // window the parent. Without a context the dialog has no parent.
  auto* dialog = new CodemagicLinkDialog(state, project, context ? context->window() : nullptr);
  return openForResult(dialog, std::function<void(int)>([dialog, done = std::move(done)](int) {
                         if (done) done(dialog->chosenLink());
                       }));
}

CodemagicLinkOpener codemagicLinkOpener(client::ClientState& state) {
  // The opener keeps a reference to `state`, so the client state must outlive each copy of it.
  return [&state](QWidget* context, const Project& project,
                  std::function<void(std::optional<CodemagicLink>)> done) {
    showCodemagicLinkDialog(context, state, project, std::move(done));
  };
}

}  // namespace anvilo
