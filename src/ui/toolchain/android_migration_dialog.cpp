/*
 * Shows the Android SDK levels of one project together with the edits a migration plan proposes,
 * and applies the ticked ones after a confirmation. The project's status entry in the client state
 * drives the dialog: its changed signal leads to a redraw that computes the plan anew and replaces
 * the body's content. The ticks live outside that content, as a set of positions in the current
 * list of edits, so they outlast a rebuild. Applying turns the positions back into edits, runs the
 * migration as a coroutine, then invalidates the status entry, which makes the old plan obsolete,
 * and draws again. The footer and the body layout have to exist before the first redraw, because
 * it writes to both.
 */
#include "ui/toolchain/android_migration_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/android_sdk_rules.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/issue_list.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

// Control names: androidMigrationDialog, migrationTitle, migrationLoading,
// migrationFailed, migrationNoBuildFile, migrationBuildFile, sdkRow (its
// "label" property), sdkLabel, sdkValue, sdkNote, migrationIssues,
// migrationEdit (its "position" property), migrationEditCheck,
// migrationEditPlace, migrationEditRationale, migrationNothing,
// migrationChanged, migrationChangedFile, migrationCheck, migrationCheckLink,
// migrationAndroid16, migrationClose, migrationApply.

namespace anvilo {

namespace {

constexpr QSize kSize(820, 780);
constexpr int kMargin = 24;
constexpr int kMaxIssues = 12;

QString qs(const std::string& text) { return utf8Text(text); }

QString linesText(size_t count) { return QStringLiteral("%1 Zeile(n) ändern").arg(count); }

// Says why a value may not be a plain number. A literal needs no explanation and gives an empty
// string, for which the table leaves the note cell out.
QString settingNote(const std::optional<SdkSetting>& setting) {
  if (!setting) return QStringLiteral("nicht gefunden");
  switch (setting->source) {
    case SdkSource::flutterSdk:
      return QStringLiteral("kommt aus dem Flutter-SDK");
    case SdkSource::unresolved:
      return QStringLiteral("Ausdruck – wird nicht angefasst");
    case SdkSource::literal:
      break;
  }
  return {};
}

// `edits` is taken by value so that the copy lives in the coroutine frame until the request has
// finished; the caller's vector may be gone by then. `migration` stays a reference and has to
// outlive the task.
QCoro::Task<std::vector<std::string>> migrate(const client::AndroidSdkMigration& migration,
                                              std::vector<MigrationEdit> edits) {
  QCoro::Task<std::vector<std::string>> request = migration.apply(edits);
  co_return co_await std::move(request);
}

}  // namespace

AndroidMigrationDialog::AndroidMigrationDialog(client::ClientState& state, Project project,
                                               ToolchainDocSites sites, QWidget* parent)
    : QDialog(parent),
      state_(state),
      project_(std::move(project)),
      sites_(std::move(sites)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("androidMigrationDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Android-API-Level"));
  openAtSize(*this, kSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kMargin, 16, kMargin, 8);
  row->setSpacing(10);
  auto* mark = new QLabel;
  mark->setPixmap(iconPixmap("android", theme_.colors().primary, 24));
  mark->setFixedSize(24, 24);
  row->addWidget(mark);
  auto* title = new QLabel(QStringLiteral("Android-API-Level %1").arg(AndroidSdkRules::kTargetApi));
  title->setObjectName(QStringLiteral("migrationTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  column->addWidget(header);

  auto* body = new QWidget;
  body_ = new QVBoxLayout(body);
  body_->setContentsMargins(kMargin, 4, kMargin, 16);
  // What the body shows goes above this stretch.
  body_->addStretch(1);
  QScrollArea* scroll = formScrollArea(body);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll, 1);
  column->addWidget(formDivider());
  QWidget* footer = buildFooter();
  column->addWidget(footer);
  (new ToastHost(this))->keepClearOf(footer);

  // The first redraw is called by hand because the signal reports later changes only. With the
  // dialog as the connection's context, Qt drops the connection when the dialog is destroyed.
  auto& status = state_.toolchain().androidSdkStatus().of(project_.id);
  connect(&status, &client::FamilyEntry::changed, this, [this] { redraw(); });
  redraw();
}

AndroidMigrationDialog::~AndroidMigrationDialog() = default;

// Sets `apply_` as a side effect, so it has to run before anything calls updateApplyButton().
QWidget* AndroidMigrationDialog::buildFooter() {
  QPushButton* changes =
      formButton(QStringLiteral("Android-16-Änderungen"), "migrationAndroid16", "text");
  changes->setIcon(icon("open_in_new", theme_.colors().primary, 16));
  connect(changes, &QPushButton::clicked, this, [this] {
    client::startLogged(state_.macActions().openUrl(sites_.android16Changes()), "Seite öffnen");
  });
  QPushButton* close = formButton(QStringLiteral("Schließen"), "migrationClose", "text");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // The count of 0 is a placeholder; the redraw at the end of the constructor sets the real text
  // and the enabled state.
  apply_ = formButton(linesText(0), "migrationApply", "filled");
  connect(apply_, &QPushButton::clicked, this, &AndroidMigrationDialog::apply);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kMargin, 10, kMargin, 14);
  line->setSpacing(8);
  line->addWidget(changes);
  line->addStretch(1);
  line->addWidget(close);
  line->addWidget(apply_);
  return row;
}

// Both conditions are needed: the ticks survive a reload, while the edits are emptied at the start
// of a redraw. With three ticks, the button still says 3 during loading but is disabled until a
// plan is there again.
void AndroidMigrationDialog::updateApplyButton() {
  apply_->setText(linesText(selected_.size()));
  apply_->setEnabled(!selected_.empty() && !planEdits_.empty());
}

// Picks one of three contents: the plan, the error or a progress circle. A value or an error left
// over from an earlier load is not shown while the entry is loading, and a value wins over an
// error. An entry with neither also gets the circle.
void AndroidMigrationDialog::redraw() {
  const client::AsyncEntry<AndroidSdkStatus>& entry =
      state_.toolchain().androidSdkStatus().of(project_.id);
  QWidget* made = nullptr;
  // Emptied first, so that the error and loading branches leave nothing to apply.
  planEdits_.clear();
  if (entry.value() && !entry.loading()) {
    // The plan is local to this call. What is needed later has to be copied out of it: the edits
    // for apply(), and the links for the click handlers made in content().
    const MigrationPlan plan = AndroidSdkRules::plan(*entry.value(), sites_.android);
    planEdits_ = plan.edits;
    // The first plan starts with everything ticked; later redraws keep the user's choice. For
    // three edits the set becomes 0, 1, 2; once 1 is unticked, a redraw leaves 0 and 2. apply()
    // resets the flag after a run, so the next plan starts fully ticked again.
    if (!filled_) {
      selected_.clear();
      for (size_t i = 0; i < plan.edits.size(); ++i) selected_.insert(i);
      filled_ = true;
    }
    made = content(plan);
  } else if (entry.error() && !entry.loading()) {
    made =
        toolchainLabel(QStringLiteral("Android-Konfiguration nicht lesbar: ") + qs(*entry.error()),
                       QStringLiteral("migrationFailed"));
  } else {
    made = new QWidget;
    made->setObjectName(QStringLiteral("migrationLoading"));
    made->setFixedHeight(200);
    auto* center = new QVBoxLayout(made);
    center->addWidget(new ProgressCircle(32, 3), 0, Qt::AlignCenter);
  }
  if (shown_ != nullptr) {
    // The old content may hold the check box whose click led here.
    shown_->hide();
    // Deletion waits for the event loop, so the old widget stays in the layout for a moment; being
    // hidden, it takes up no space there.
    shown_->deleteLater();
  }
  shown_ = made;
  // The index just before the stretch. On the first call the layout holds the stretch alone, so
  // the index is 0; while an old content still awaits deletion the count is 2 and the new one goes
  // to index 1.
  body_->insertWidget(body_->count() - 1, made);
  updateApplyButton();
}

// Builds the content from scratch and returns it without a parent; inserting it into the body
// layout gives it one. It reads `selected_` and `changed_`, so both have to be up to date before a
// redraw.
QWidget* AndroidMigrationDialog::content(const MigrationPlan& plan) {
  const AndroidSdkStatus& status = plan.status;
  const ColorScheme& colors = theme_.colors();
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // Without a build file there is nothing to tabulate or edit, so the banner is the whole content.
  // The return also guards the dereference of the path below.
  if (!status.buildFilePath) {
    auto* banner = new MessageBanner(
        theme_,
        QStringLiteral("Kein android/app/build.gradle gefunden – das hier ist kein Projekt mit "
                       "Android-Teil."),
        IssueSeverity::error);
    banner->setObjectName(QStringLiteral("migrationNoBuildFile"));
    column->addWidget(banner);
    column->addStretch(1);
    return part;
  }

  column->addWidget(tinted(toolchainLabel(toolchainDisplayPath(project_.path, *status.buildFilePath,
                                                               state_.homeDirectory()),
                                          QStringLiteral("migrationBuildFile")),
                           colors.outline, true));
  auto* table = new QWidget;
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(4);
  grid->setColumnStretch(2, 1);
  int row = 0;
  // Adds one table row and moves the counter on, so the order of the calls is the order of the
  // rows. A missing value appears as a dash, and each label in the row carries the setting's name
  // in its "label" property to tell equal object names apart.
  auto add = [&](const QString& label, const std::optional<std::string>& value,
                 const QString& note) {
    QLabel* name = toolchainLabel(label, QStringLiteral("sdkLabel"));
    name->setProperty("label", label);
    grid->addWidget(name, row, 0);
    QLabel* shown =
        toolchainLabel(value ? qs(*value) : QStringLiteral("—"), QStringLiteral("sdkValue"));
    shown->setFont(Theme::monospaceFont());
    shown->setProperty("label", label);
    grid->addWidget(shown, row, 1);
    if (!note.isEmpty()) {
      QLabel* muted = tinted(toolchainLabel(note, QStringLiteral("sdkNote")), colors.outline);
      muted->setProperty("label", label);
      grid->addWidget(muted, row, 2);
    }
    ++row;
  };
  // Passes a missing setting on as a missing value, which the table shows as a dash. The return
  // type is spelled out because the two returns have different types and could not be deduced.
  auto raw = [](const std::optional<SdkSetting>& setting) -> std::optional<std::string> {
    if (!setting) return std::nullopt;
    return setting->rawValue;
  };
  add(QStringLiteral("compileSdk"), raw(status.compileSdk), settingNote(status.compileSdk));
  add(QStringLiteral("targetSdk"), raw(status.targetSdk), settingNote(status.targetSdk));
  // The note is fixed here, so the source of this value is not shown.
  add(QStringLiteral("minSdk"), raw(status.minSdk), QStringLiteral("bleibt unverändert"));
  add(QStringLiteral("Gradle-Plugin"), status.agpVersion, {});
  add(QStringLiteral("Gradle"), status.gradleVersion, {});
  column->addWidget(table);

  if (!plan.issues.empty()) {
    column->addWidget(new SectionHeader(theme_, QStringLiteral("Was noch im Weg steht")));
    auto* issues = new IssueList(theme_, plan.issues, kMaxIssues);
    issues->setObjectName(QStringLiteral("migrationIssues"));
    column->addWidget(issues);
  }

  column->addWidget(new SectionHeader(theme_, QStringLiteral("Änderungen")));
  // The position `i` ties a card to its edit: the set of ticks and apply() use the same index into
  // the same order.
  for (size_t i = 0; i < plan.edits.size(); ++i) {
    const MigrationEdit& edit = plan.edits[i];
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("migrationEdit"));
    card->setProperty("position", static_cast<int>(i));
    card->setProperty(kRoleProperty, QStringLiteral("card"));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(10, 10, 14, 10);
    line->setSpacing(10);
    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("migrationEditCheck"));
    // Set before the signal is connected, so restoring a tick does not run the handler below.
    check->setChecked(selected_.contains(i));
    // `i` is captured by value because the handler runs long after the loop. A toggle changes just
    // the set and the footer button; the cards are not rebuilt.
    connect(check, &QCheckBox::toggled, this, [this, i](bool on) {
      if (on) {
        selected_.insert(i);
      } else {
        selected_.erase(i);
      }
      updateApplyButton();
    });
    line->addWidget(check, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    QLabel* label = toolchainLabel(qs(edit.label), QStringLiteral("migrationEditLabel"));
    label->setFont(Theme::monospaceFont());
    text->addWidget(label);
    text->addWidget(
        tinted(toolchainLabel(QStringLiteral("%1:%2")
                                  .arg(qs(std::filesystem::path(edit.filePath).filename().string()))
                                  .arg(edit.lineNumber),
                              QStringLiteral("migrationEditPlace")),
               colors.outline));
    text->addWidget(lineDiff(theme_, edit.before, edit.after));
    text->addWidget(
        smallText(theme_, qs(edit.rationale), QStringLiteral("migrationEditRationale")));
    line->addLayout(text, 1);
    column->addWidget(card);
  }
  if (plan.edits.empty()) {
    column->addWidget(toolchainLabel(
        QStringLiteral("Nichts zu tun – das Projekt zielt bereits auf %1 oder höher.")
            .arg(plan.target),
        QStringLiteral("migrationNothing")));
  }

  // Holds the files of the last successful run and is kept across redraws, so the card stays
  // visible while the status is read again. Before the first run it is empty and there is no card.
  if (!changed_.empty()) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("migrationChanged"));
    card->setProperty(kRoleProperty, QStringLiteral("card"));
    auto* list = new QVBoxLayout(card);
    list->setContentsMargins(14, 10, 14, 10);
    list->setSpacing(4);
    auto* heading = new QLabel(QStringLiteral("Geändert"));
    heading->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
    list->addWidget(heading);
    for (const std::string& file : changed_) {
      QLabel* path =
          toolchainLabel(toolchainDisplayPath(project_.path, file, state_.homeDirectory()),
                         QStringLiteral("migrationChangedFile"));
      path->setFont(Theme::monospaceFont());
      list->addWidget(path);
    }
    list->addWidget(
        toolchainLabel(QStringLiteral("Vor dem nächsten Build einmal aufräumen – Gradle "
                                      "merkt sich das alte Level sonst."),
                       QStringLiteral("migrationCleanHint")));
    column->addWidget(card);
  }

  // Shown even when there is nothing to edit. The 36 is part of the text, whereas the dialog's
  // title takes its number from kTargetApi.
  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Danach prüfen"),
      QStringLiteral("Das Umstellen der Zahl ist der kleine Teil. Diese Änderungen greifen erst, "
                     "wenn die App auf 36 zielt – und fallen nur beim Ausprobieren auf.")));
  for (const MigrationCheck& check : plan.checks) {
    auto* item = new QWidget;
    item->setObjectName(QStringLiteral("migrationCheck"));
    auto* line = new QHBoxLayout(item);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* arrow = new QLabel;
    arrow->setPixmap(iconPixmap("arrow_forward", colors.primary, 18));
    arrow->setFixedSize(18, 18);
    line->addWidget(arrow, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel* title = toolchainLabel(qs(check.title), QStringLiteral("migrationCheckTitle"));
    // Starting from the label's own font keeps its family and size and changes the weight alone.
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    text->addWidget(title);
    text->addWidget(smallText(theme_, qs(check.detail), QStringLiteral("migrationCheckDetail")));
    line->addLayout(text, 1);
    if (check.link) {
      auto* link = new QPushButton;
      link->setObjectName(QStringLiteral("migrationCheckLink"));
      link->setProperty(kVariantProperty, QStringLiteral("icon"));
      link->setIcon(icon("open_in_new", colors.primary, 16));
      link->setToolTip(QStringLiteral("Nachlesen"));
      // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
      // open a web page.
      link->setAutoDefault(false);
      // The URL is copied into the handler because the plan it comes from is gone once the redraw
      // returns.
      connect(link, &QPushButton::clicked, this, [this, url = *check.link] {
        client::startLogged(state_.macActions().openUrl(url), "Seite öffnen");
      });
      line->addWidget(link, 0, Qt::AlignTop);
    }
    column->addWidget(item);
  }
  column->addStretch(1);
  return part;
}

// Collects the ticked edits in plan order. With three edits and the ticks 0 and 2, the first and
// the third are passed on and the question names two lines.
void AndroidMigrationDialog::apply() {
  std::vector<MigrationEdit> edits;
  for (size_t i = 0; i < planEdits_.size(); ++i) {
    if (selected_.contains(i)) edits.push_back(planEdits_[i]);
  }
  if (edits.empty()) return;
  // The answer arrives through a callback, and the dialog may have been destroyed by then; hence
  // the guarded pointer, tested before any member is used. The edits are captured as a copy, so a
  // redraw in the meantime does not change what the user was asked about.
  confirm(
      this,
      QStringLiteral("Die Gradle-Datei wird direkt bearbeitet. Auf einem sauberen Git-Stand lässt "
                     "sich das mit einem Befehl zurücknehmen."),
      linesText(edits.size()) + QLatin1Char('?'),
      [this, guard = QPointer<AndroidMigrationDialog>(this), edits](bool confirmed) {
        if (!confirmed || !guard) return;
        ifStillShown(
            this, migrate(state_.androidSdkMigration(), edits),
            [this](std::vector<std::string> changed) {
              // The status was read before the files were edited, so it has to be read again. The
              // members are set before the closing redraw, which draws the list of changed files
              // and takes the reset selection into account.
              state_.toolchain().androidSdkStatus().invalidate(project_.id);
              changed_ = std::move(changed);
              selected_.clear();
              filled_ = false;
              // An empty result means that no file was written, which the toast puts down to a
              // file that no longer matches what was read.
              showToast(this, changed_.empty()
                                  ? QStringLiteral("Nichts geändert – die Datei sieht "
                                                   "anders aus als beim Einlesen.")
                                  : QStringLiteral("%1 Datei(en) geändert.").arg(changed_.size()));
              redraw();
            });
      },
      {.confirmLabel = QStringLiteral("Ändern"), .destructive = false});
}

// Opens the dialog over the window that holds `context`, or without a parent when `context` is
// null. `done` may be empty; otherwise it runs whatever the result code is, since closing the
// dialog rejects it even after edits were applied.
AndroidMigrationDialog* showAndroidMigrationDialog(QWidget* context, client::ClientState& state,
                                                   const Project& project,
                                                   std::function<void()> done) {
  auto* dialog =
      new AndroidMigrationDialog(state, project, {}, context ? context->window() : nullptr);
  return openForResult(dialog, std::function<void(int)>([done = std::move(done)](int) {
                         if (done) done();
                       }));
}

}  // namespace anvilo
