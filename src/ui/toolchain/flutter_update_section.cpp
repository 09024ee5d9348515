/*
 * Shows a project's Flutter update plan as cards and carries out the updates chosen there. The
 * section rebuilds its whole content in redraw whenever the plan, the environment or the
 * configuration changes, so it holds no plan data between redraws. A card's button leads through
 * confirmFlutterUpdate to applyFlutterUpdate, which writes the edits, drops results that are now
 * stale, moves the project's setting along and queues the fvm commands. autoApplyFlutterHotfix
 * reaches the same applyFlutterUpdate without asking, under stricter conditions.
 */
#include "ui/toolchain/flutter_update_section.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "models/flutter_release.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/toolchain/toolchain_dialog.h"
#include "ui/toolchain/toolchain_sources.h"
#include "ui/widgets/progress_circle.h"

// Control names: flutterUpdateSection, flutterPlanLoading, flutterPlanFailed,
// flutterNoPlan, flutterPlanNote, flutterPlanNewest, updateCard (its "kind"
// property: "hotfix" or "release"), updateTitle, updateDescription,
// requiredGaps, recommendedGaps, gapLine, beyondTable, updatePath,
// updateSettingLine, updateApply, updateReleaseNotes, autoHotfixSwitch,
// autoHotfixText.

namespace anvilo {

namespace {

QString qs(const std::string& text) { return utf8Text(text); }

// Returns a copy, so the caller's record stays as it is while the configuration changes, and
// nullopt once the id is no longer configured.
std::optional<Project> configuredProject(client::ClientState& state, const std::string& id) {
  for (const Project& each : state.config().state().config.projects) {
    if (each.id == id) return each;
  }
  return std::nullopt;
}

// Takes the JDK from what the environment entry holds right now instead of waiting for it. Without
// a value, or without a JDK in it, the result is nullopt; the section's connection to that entry
// redraws the cards when it changes.
std::optional<int> jdkMajorOf(client::ClientState& state, const std::string& projectId) {
  const auto environment =
      detail::shown<ToolchainEnvironment>(state.toolchain().environment().of(projectId));
  if (environment.value == nullptr || !environment.value->jdk) return std::nullopt;
  return environment.value->jdk->major;
}

QLabel* subHeading(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(name));
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

}  // namespace

FlutterUpdateSection::FlutterUpdateSection(client::ClientState& state, Project project,
                                           ToolchainDocSites sites, QWidget* parent)
    : QWidget(parent),
      state_(state),
      project_(std::move(project)),
      sites_(std::move(sites)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("flutterUpdateSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Flutter-Updates")));
  // The content gets a layout of its own below the header, so redraw can swap the widget in it and
  // leave the header alone.
  slot_ = new QVBoxLayout;
  slot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(slot_);

  // The connections are made before the first redraw, so a change that follows from this first
  // reading is not missed. With this as the receiver they end together with the section.
  auto& plan = state_.toolchain().flutterUpdatePlan().of(project_.id);
  connect(&plan, &client::FamilyEntry::changed, this, [this] { redraw(); });
  auto& environment = state_.toolchain().environment().of(project_.id);
  connect(&environment, &client::FamilyEntry::changed, this, [this] { redraw(); });
  // The configuration matters as well, because the cards take the project's path, its Flutter
  // setting and the hotfix switch from it.
  connect(&state_.config(), &client::ConfigNotifier::changed, this, [this] { redraw(); });
  redraw();
}

// project_ stays the record given at construction, so going through the configuration picks up
// settings changed since then. The fallback serves a project that is no longer configured.
Project FlutterUpdateSection::shownProject() const {
  return configuredProject(state_, project_.id).value_or(project_);
}

QString FlutterUpdateSection::gapLine(const ToolchainGap& gap) {
  // The three values go into one arg call, so a percent sign inside a value is not taken for a
  // placeholder. Gradle with current 8.3 and target 8.7 reads "• Gradle 8.3 → 8.7".
  QString line =
      QStringLiteral("• %1 %2 → %3").arg(qs(gap.component), qs(gap.current), qs(gap.target));
  if (gap.blocker) line += QStringLiteral(" – nicht automatisch: ") + qs(*gap.blocker);
  return line;
}

QString FlutterUpdateSection::description(const FlutterUpdate& update) {
  const QString line = qs(FlutterVersions::lineOf(update.release.version));
  QString text = update.kind == FlutterUpdateKind::hotfix
                     ? QStringLiteral(
                           "Neuester Hotfix der Release-Linie %1 – nur Fehlerbehebungen, keine "
                           "Breaking Changes.")
                           .arg(line)
                     : QStringLiteral(
                           "Neueste Version der Release-Linie %1. Ein Sprung über Release-Linien "
                           "kann Breaking Changes bringen – die Release Notes lohnen einen Blick.")
                           .arg(line);
  // Date and Dart version are each optional. They are collected first so that the separator stands
  // just between two facts, and so that neither a space nor a full stop is appended when both are
  // missing.
  QStringList facts;
  if (update.release.releaseDate) {
    facts << QStringLiteral("veröffentlicht am ") + toolchainDate(*update.release.releaseDate);
  }
  if (update.release.dartVersion)
    facts << QStringLiteral("Dart ") + qs(*update.release.dartVersion);
  if (!facts.isEmpty())
    text += QLatin1Char(' ') + facts.join(QStringLiteral(" · ")) + QLatin1Char('.');
  return text;
}

QString FlutterUpdateSection::confirmation(const FlutterUpdate& update, const QString& files) {
  QString message =
      QStringLiteral(
          "Geändert wird %1 – genau die gezeigten Zeilen. Hat sich eine Datei seit der "
          "Prüfung geändert, bleibt sie unangetastet. Danach reiht die App „fvm "
          "install\" und „pub get\" ein; der Fortschritt steht im Tab „Warteschlange\". "
          "Committet wird nichts.")
          .arg(files);
  // Gaps with a blocker are not covered by the edits, yet the update can still be confirmed, so
  // the question names each of them with its reason and the consequence for the Android build.
  const std::vector<ToolchainGap> blockers = update.blockers();
  if (!blockers.empty()) {
    QStringList named;
    for (const ToolchainGap& gap : blockers) {
      named << QStringLiteral("%1 (%2)").arg(qs(gap.component), qs(gap.blocker.value_or("")));
    }
    message += QStringLiteral("\n\nNicht automatisch angehoben: ") +
               named.join(QStringLiteral("; ")) +
               QStringLiteral(" Ohne diese Anhebung bricht der Android-Build ab.");
  }
  return message;
}

// Picks the one widget that fits the plan entry's state and puts it in place of the shown one. The
// order of the tests matters, since an entry can be loading and still hold an earlier value or
// error.
void FlutterUpdateSection::redraw() {
  const auto plan =
      detail::shown<FlutterUpdatePlan>(state_.toolchain().flutterUpdatePlan().of(project_.id));
  QWidget* made = nullptr;
  // The spinner shows just while there is no value yet. When a held plan is fetched again, its
  // cards stay visible.
  if (plan.loading && !plan.hasValue) {
    made = new QWidget;
    made->setObjectName(QStringLiteral("flutterPlanLoading"));
    auto* line = new QHBoxLayout(made);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new ProgressCircle(14, 2));
    line->addWidget(toolchainLabel(QStringLiteral("Suche neuere Flutter-Versionen …"),
                                   QStringLiteral("flutterPlanLoadingText")),
                    1);
  } else if (plan.error && !plan.loading) {
    made = smallText(theme_, QStringLiteral("Flutter-Releases nicht abrufbar: ") + qs(*plan.error),
                     QStringLiteral("flutterPlanFailed"));
  } else if (plan.value == nullptr) {
    made = toolchainLabel(
        QStringLiteral("Das Projekt legt keine Flutter-Version über fvm fest (keine .fvmrc)."),
        QStringLiteral("flutterNoPlan"));
  } else if (plan.value->note) {
    made = toolchainLabel(qs(*plan.value->note), QStringLiteral("flutterPlanNote"));
  } else {
    made = planView(*plan.value, jdkMajorOf(state_, project_.id));
  }
  // A redraw may stem from a widget inside the old content, such as the hotfix switch, whose save
  // changes the configuration. Deleting that widget at once could destroy the sender during its
  // own signal, so it is hidden now, to keep old and new from showing together, and deleted later
  // by the event loop.
  if (shown_ != nullptr) {
    shown_->hide();
    shown_->deleteLater();
  }
  shown_ = made;
  slot_->addWidget(made);
}

// Puts the hotfix card first, then the switch, then the releases in the plan's order. The switch
// does not depend on there being an update, so it can also be set on a project that is up to date.
QWidget* FlutterUpdateSection::planView(const FlutterUpdatePlan& plan,
                                        std::optional<int> jdkMajor) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // Without updates there are two messages: the version is the newest stable one, or there is just
  // nothing newer to offer for it.
  if (!plan.hasUpdates()) {
    column->addWidget(toolchainLabel(
        plan.isNewest()
            ? QStringLiteral("Flutter %1 ist die neueste stabile Version.").arg(qs(plan.current))
            : QStringLiteral("Für Flutter %1 gibt es keinen neueren Hotfix und keine neuere "
                             "Release-Linie.")
                  .arg(qs(plan.current)),
        QStringLiteral("flutterPlanNewest")));
  }
  if (plan.hotfix) column->addWidget(updateCard(*plan.hotfix, jdkMajor));
  column->addWidget(autoHotfixSwitch(plan.current));
  for (const FlutterUpdate& release : plan.releases) {
    column->addWidget(updateCard(release, jdkMajor));
  }
  return view;
}

QWidget* FlutterUpdateSection::updateCard(const FlutterUpdate& update,
                                          std::optional<int> jdkMajor) {
  const bool hotfix = update.kind == FlutterUpdateKind::hotfix;
  const Project project = shownProject();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("updateCard"));
  card->setProperty("kind", hotfix ? QStringLiteral("hotfix") : QStringLiteral("release"));
  card->setProperty(kRoleProperty, QStringLiteral("card"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);

  // The plan's gaps are copied because the JDK gap depends on the environment and not on the plan.
  // It is added for this card alone; the update itself stays unchanged.
  std::vector<ToolchainGap> gaps = update.gaps;
  if (std::optional<ToolchainGap> jdk = update.jdkGap(jdkMajor)) gaps.push_back(*jdk);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* mark = new QLabel;
  mark->setPixmap(iconPixmap("upgrade", theme_.colors().primary, 20));
  mark->setFixedSize(20, 20);
  titleRow->addWidget(mark);
  const QString version = qs(update.release.version);
  const QString line = qs(FlutterVersions::lineOf(update.release.version));
  QLabel* title =
      toolchainLabel(hotfix ? QStringLiteral("Hotfix: Flutter %1").arg(version)
                            : QStringLiteral("Flutter %1 (Release %2)").arg(version, line),
                     QStringLiteral("updateTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);
  column->addWidget(toolchainLabel(description(update), QStringLiteral("updateDescription")));

  // Adds a heading with the gaps of one kind, or nothing at all when there are none, so that no
  // heading stands over an empty list.
  auto gapList = [&](bool required, const QString& headingText, const char* name) {
    QStringList lines;
    for (const ToolchainGap& gap : gaps) {
      if (gap.required == required) lines << gapLine(gap);
    }
    if (lines.isEmpty()) return;
    auto* box = new QWidget;
    box->setObjectName(QLatin1String(name));
    auto* list = new QVBoxLayout(box);
    list->setContentsMargins(0, 4, 0, 0);
    list->setSpacing(2);
    list->addWidget(subHeading(headingText, "gapHeading"));
    for (const QString& text : lines)
      list->addWidget(toolchainLabel(text, QStringLiteral("gapLine")));
    column->addWidget(box);
  };
  gapList(true, QStringLiteral("Muss mit angehoben werden"), "requiredGaps");
  gapList(false, QStringLiteral("Empfohlen – sonst warnt Flutter bei jedem Build"),
          "recommendedGaps");

  // The hint is limited to release cards, since a hotfix stays on its line. It names the last
  // Flutter version with stored requirements; the check for an empty table is needed because
  // back() on an empty container is undefined.
  if (update.kind == FlutterUpdateKind::release &&
      FlutterAndroidRequirements::isBeyondTable(update.release.version)) {
    const auto& table = FlutterAndroidRequirements::table();
    const QString last = table.empty() ? QString() : qs(table.back().flutter);
    column->addWidget(smallText(theme_,
                                QStringLiteral("Die Anforderungen an Gradle, AGP und Kotlin sind "
                                               "bis Flutter %1 hinterlegt; %2 kann mehr verlangen.")
                                    .arg(last, line),
                                QStringLiteral("beyondTable")));
  }

  // Each edit gets its own path line, so two edits in the same file show the path twice.
  for (const MigrationEdit& edit : update.edits) {
    column->addWidget(tinted(
        toolchainLabel(toolchainDisplayPath(project.path, edit.filePath, state_.homeDirectory()),
                       QStringLiteral("updatePath")),
        theme_.colors().outline, true));
    column->addWidget(lineDiff(theme_, edit.before, edit.after));
  }
  // Uses the same test as applyFlutterUpdate, so the card announces the setting's change exactly
  // when it would be made. With an update from 3.24.1, a project set to 3.24.1 gets the line and
  // one set to 3.22.0 does not.
  if (project.flutterVersion && *project.flutterVersion == update.from) {
    column->addWidget(toolchainLabel(
        QStringLiteral("Dazu die Flutter-Version in den Projekt-Einstellungen: %1 → %2")
            .arg(qs(update.from), version),
        QStringLiteral("updateSettingLine")));
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  QPushButton* apply = formButton(hotfix ? QStringLiteral("Auf %1 aktualisieren").arg(version)
                                         : QStringLiteral("Auf %1 umstellen").arg(version),
                                  "updateApply", "filled");
  // The update is captured as a copy, because the plan it came from can be replaced while the card
  // exists. The project is looked up at the click instead, so the question works on the record as
  // it then stands.
  connect(apply, &QPushButton::clicked, this,
          [this, update] { confirmFlutterUpdate(this, state_, shownProject(), update); });
  buttons->addWidget(apply);
  if (!hotfix) {
    QPushButton* notes = formButton(QStringLiteral("Release Notes"), "updateReleaseNotes", "text");
    notes->setIcon(icon("open_in_new", theme_.colors().primary, 16));
    connect(notes, &QPushButton::clicked, this, [this] {
      client::startLogged(state_.macActions().openUrl(sites_.releaseNotes()),
                          "Release Notes öffnen");
    });
    buttons->addWidget(notes);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  return card;
}

QWidget* FlutterUpdateSection::autoHotfixSwitch(const std::string& pinned) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* toggle = new QCheckBox(QStringLiteral("Hotfixes automatisch übernehmen"));
  toggle->setObjectName(QStringLiteral("autoHotfixSwitch"));
  // The state is set before the connection below is made; otherwise this first setting would emit
  // toggled into the handler that saves the project.
  toggle->setChecked(shownProject().autoFlutterHotfix);
  connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
    // The whole record is saved, so it is read anew at the click to keep other settings changed
    // since the card was built. When it already holds the wanted value, nothing is saved.
    Project changed = shownProject();
    if (changed.autoFlutterHotfix == on) return;
    changed.autoFlutterHotfix = on;
    client::startLogged(state_.config().upsertProject(changed), "Projekt speichern");
  });
  column->addWidget(toggle);
  column->addWidget(smallText(
      theme_,
      QStringLiteral("Beim Öffnen des Projekts im Build-Tab hebt die App .fvmrc ohne Rückfrage "
                     "auf den neuesten Hotfix von Flutter %1.x an und reiht „fvm install\" ein. "
                     "Neue Release-Linien bleiben eine bewusste Entscheidung.")
          .arg(qs(FlutterVersions::lineOf(pinned))),
      QStringLiteral("autoHotfixText")));
  return box;
}

void confirmFlutterUpdate(QWidget* context, client::ClientState& state, const Project& project,
                          const FlutterUpdate& update) {
  const QString files =
      ToolchainCompatDialog::editedFiles(update.edits, project.path, state.homeDirectory());
  // The answer can come after the context widget was destroyed; the QPointer is then null and the
  // handler stops. state is captured by reference and has to outlive the question.
  QPointer<QWidget> guard(context);
  confirm(context, FlutterUpdateSection::confirmation(update, files),
          QStringLiteral("Auf Flutter %1 umstellen?").arg(qs(update.release.version)),
          [guard, &state, project, update](bool confirmed) {
            if (!confirmed || !guard) return;
            QWidget* shown = guard.data();
            ifStillShown(
                shown, applyFlutterUpdate(state, project, update),
                [shown, update](const std::vector<std::string>& changed) {
                  // An empty list is no error: no file was changed, and applyFlutterUpdate then
                  // queues nothing either. It gets its own message, while an exception goes to the
                  // second handler.
                  showToast(shown,
                            changed.empty()
                                ? QStringLiteral("Nichts geändert – die Dateien sehen anders "
                                                 "aus als beim Einlesen.")
                                : QStringLiteral("Flutter %1 eingetragen, fvm install ist "
                                                 "eingereiht.")
                                      .arg(qs(update.release.version)));
                },
                [shown](const std::string& error) {
                  showToast(shown, QStringLiteral("Nicht geändert: ") + qs(error));
                });
          },
          {.confirmLabel = QStringLiteral("Umstellen"), .destructive = false});
}

// Project and update are taken by value because the coroutine suspends, and a caller's objects
// could be gone when it resumes. state alone is a reference and has to outlive the task.
QCoro::Task<std::vector<std::string>> applyFlutterUpdate(client::ClientState& state,
                                                         Project project, FlutterUpdate update) {
  QCoro::Task<std::vector<std::string>> request = state.toolchainCompat().apply(update.edits);
  std::vector<std::string> changed = co_await std::move(request);
  // These are dropped before the test for changed files: when no edit was applied, the files
  // differ from what was read earlier, so the held results are out of date in that case too. A
  // failed request throws above and leaves them in place.
  state.toolchain().projectToolchain().invalidate(project.id);
  state.toolchain().environment().invalidate(project.id);
  if (changed.empty()) co_return changed;

  // The record is read after the write was awaited, since the configuration may have changed in
  // the meantime.
  Project current = configuredProject(state, project.id).value_or(project);
  // Moves the setting just when it followed the old pin. With an update from 3.24.1 to 3.24.3, a
  // setting of 3.24.1 becomes 3.24.3, while 3.22.0 or no setting at all stays as it is.
  if (current.flutterVersion && *current.flutterVersion == update.from) {
    current.flutterVersion = update.release.version;
    // The save is awaited before anything is queued, so the commands get a project whose new
    // setting is already stored. If the save throws, no command is queued.
    QCoro::Task<void> save = state.config().upsertProject(current);
    co_await std::move(save);
  }
  // The order counts: "fvm flutter" runs the version pinned in the project, so that version has to
  // be installed before pub get can use it.
  std::vector<CommandStep> steps = {
      {.label = "Flutter " + update.release.version + " installieren", .command = "fvm install"},
      {.label = "Abhängigkeiten holen", .command = "fvm flutter pub get"}};
  std::string label = "Flutter " + update.from + " → " + update.release.version;
  // Queueing is started but not awaited, so the returned paths speak for the written files and say
  // nothing about how the commands went.
  client::startLogged(queueCommands(state.buildStarter(), std::move(steps), std::move(label),
                                    "Flutter-Update", current),
                      "Flutter-Update einreihen");
  co_return changed;
}

QCoro::Task<std::optional<FlutterUpdate>> autoApplyFlutterHotfix(client::ClientState& state,
                                                                 Project project) {
  // Both conditions are tested before the plan is touched, so a project with the switch off does
  // not cause a fetch.
  if (!project.autoFlutterHotfix || state.buildQueue().isProjectBusy(project.id)) {
    co_return std::nullopt;
  }
  std::optional<FlutterUpdatePlan> plan;
  try {
    QCoro::Task<std::optional<FlutterUpdatePlan>> read =
        settledValue(state.toolchain().flutterUpdatePlan().of(project.id));
    plan = co_await std::move(read);
  } catch (const client::ToolchainApiError&) {
    co_return std::nullopt;
  }
  // Without a question to the user, only a hotfix that stays within the fvm pins is taken. One
  // that has to edit other files as well is left to its card in the section.
  if (!plan || !plan->hotfix || !plan->hotfix->touchesOnlyFvm()) co_return std::nullopt;
  // Asked a second time because a build may have been queued while the plan was awaited, and the
  // pinned version should not change under it.
  if (state.buildQueue().isProjectBusy(project.id)) co_return std::nullopt;
  FlutterUpdate hotfix = *plan->hotfix;
  QCoro::Task<std::vector<std::string>> apply = applyFlutterUpdate(state, project, hotfix);
  const std::vector<std::string> changed = co_await std::move(apply);
  // When no file was changed the hotfix was not applied, so the caller must not be told of one.
  if (changed.empty()) co_return std::nullopt;
  co_return hotfix;
}

}  // namespace anvilo
