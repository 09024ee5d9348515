/*
 * Shows one project's pinned tool versions and the compatibility findings drawn from them, and
 * offers fixes as file edits or queued commands. The data comes from three entries in the client
 * state, looked up by project id: the toolchain read from the project files, the environment probe
 * and the Flutter update plan. A change to the toolchain runs the full redraw, which chooses
 * between a placeholder and the content; a change to the other two rebuilds just the version table
 * and the findings. Both fix paths ask for confirmation first. An applied edit ends in a recheck,
 * which invalidates the cached entries so that new data comes back through the same signals.
 */
#include "ui/toolchain/toolchain_dialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "models/flutter_update.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/toolchain/flutter_update_section.h"
#include "ui/toolchain/packages_section.h"
#include "ui/toolchain/toolchain_sources.h"
#include "ui/widgets/progress_circle.h"

// Control names: toolchainDialog, toolchainTitle, toolchainLoading,
// toolchainFailed, toolchainMissing, toolchainContent, versionTable,
// versionRow (its "label" property), versionLabel, versionValue, versionNote,
// versionJdkSpinner, findingsHeading, findingsFine, upgradesHeading,
// findingCard (its "findingId" property), findingIcon, findingTitle,
// findingDetail, fixBlock, fixLabel, fixExplanation, fixPath, fixAgp9Next,
// fixApply, fixRun, otherFixesToggle, otherFixes, jdkUnknownBanner,
// doctorFailedBanner, gradleCompatibility, toolchainRecheck, toolchainClose.

namespace anvilo {

namespace {

constexpr QSize kSize(860, 800);
constexpr int kMargin = 24;
// Upper bound for the doctor output quoted in the banner about an unknown JDK.
constexpr int kProbeLines = 6;
constexpr int kCommandLines = 2;

using ToolchainValue = ShownEntry<ProjectToolchain>;
using EnvironmentValue = ShownEntry<ToolchainEnvironment>;

// Each draw step takes a fresh snapshot through this helper instead of keeping one. In a snapshot,
// hasValue with a null value means that the read finished without finding a project, while a null
// value without hasValue means that there is no result yet.
ToolchainValue toolchainOf(client::ClientState& state, const std::string& id) {
  return detail::shown<ProjectToolchain>(state.toolchain().projectToolchain().of(id));
}

EnvironmentValue environmentOf(client::ClientState& state, const std::string& id) {
  return detail::shown<ToolchainEnvironment>(state.toolchain().environment().of(id));
}

QLabel* heading(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(name));
  label->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  return label;
}

// The place of a found value: its file relative to the project and its line.
QString placeOf(const FileValue& value, const std::string& projectPath, const std::string& home) {
  return toolchainDisplayPath(projectPath, value.filePath, home) +
         QStringLiteral(":%1").arg(value.lineNumber);
}

}  // namespace

// The body layout and its stretch must exist before the first redraw, which inserts relative to
// that stretch. The project parameter is moved from in the initializer list, so the code below
// reads project_.
ToolchainCompatDialog::ToolchainCompatDialog(client::ClientState& state, Project project,
                                             ToolchainDocSites sites, QWidget* parent)
    : QDialog(parent),
      state_(state),
      project_(std::move(project)),
      sites_(std::move(sites)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("toolchainDialog"));
  // Window modality blocks the parent window, which is why showToolchainCompatDialog passes the
  // top-level window of its context as the parent.
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Versionen und Kompatibilität"));
  openAtSize(*this, kSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  auto* body = new QWidget;
  body_ = new QVBoxLayout(body);
  body_->setContentsMargins(kMargin, 4, kMargin, 16);
  body_->setSpacing(0);
  // What the body shows goes above this stretch.
  body_->addStretch(1);
  // Just the body scrolls, and only vertically. Header, divider and footer are added to the outer
  // column, so the buttons stay in view however long the findings get.
  QScrollArea* scroll = formScrollArea(body);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll, 1);
  column->addWidget(formDivider());
  QWidget* footer = buildFooter();
  column->addWidget(footer);
  (new ToastHost(this))->keepClearOf(footer);

  // The entries belong to the client state and are not owned by the dialog. Passing this as the
  // context object makes Qt drop the connections when the dialog is destroyed. The toolchain entry
  // needs redraw because it can switch between placeholder and content; the environment and the
  // plan merely alter parts of existing content.
  auto& toolchain = state_.toolchain().projectToolchain().of(project_.id);
  connect(&toolchain, &client::FamilyEntry::changed, this, [this] { redraw(); });
  auto& environment = state_.toolchain().environment().of(project_.id);
  connect(&environment, &client::FamilyEntry::changed, this, [this] { redrawParts(); });
  auto& plan = state_.toolchain().flutterUpdatePlan().of(project_.id);
  connect(&plan, &client::FamilyEntry::changed, this, [this] { redrawParts(); });
  // Draws whatever the entries hold right now, so a result that is already cached appears without
  // waiting for a changed signal.
  redraw();
}

ToolchainCompatDialog::~ToolchainCompatDialog() = default;

QWidget* ToolchainCompatDialog::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kMargin, 16, kMargin, 8);
  row->setSpacing(10);
  auto* mark = new QLabel;
  mark->setPixmap(iconPixmap("checklist", theme_.colors().primary, 24));
  mark->setFixedSize(24, 24);
  row->addWidget(mark);
  auto* title = new QLabel(QStringLiteral("Versionen und Kompatibilität"));
  title->setObjectName(QStringLiteral("toolchainTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  return header;
}

// The stretch between the buttons keeps the documentation link on the left and the two dialog
// actions on the right.
QWidget* ToolchainCompatDialog::buildFooter() {
  QPushButton* gradle =
      formButton(QStringLiteral("Gradle-Kompatibilität"), "gradleCompatibility", "text");
  gradle->setIcon(icon("open_in_new", theme_.colors().primary, 16));
  connect(gradle, &QPushButton::clicked, this, [this] { openUrl(sites_.gradleCompatibility()); });
  QPushButton* recheck = formButton(QStringLiteral("Neu prüfen"), "toolchainRecheck", "text");
  connect(recheck, &QPushButton::clicked, this, &ToolchainCompatDialog::recheck);
  QPushButton* close = formButton(QStringLiteral("Schließen"), "toolchainClose", "filled");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kMargin, 10, kMargin, 14);
  line->setSpacing(8);
  line->addWidget(gradle);
  line->addStretch(1);
  line->addWidget(recheck);
  line->addWidget(close);
  return row;
}

// Joins the display paths in order of first appearance and names each file once: edits in
// a.gradle, b.gradle and a.gradle again give "a.gradle, b.gradle". Duplicates are detected on the
// displayed path, not on the raw one. An empty list gives an empty string.
QString ToolchainCompatDialog::editedFiles(const std::vector<MigrationEdit>& edits,
                                           const std::string& projectPath,
                                           const std::string& home) {
  QStringList files;
  for (const MigrationEdit& edit : edits) {
    const QString shown = toolchainDisplayPath(projectPath, edit.filePath, home);
    if (!files.contains(shown)) files << shown;
  }
  return files.join(QStringLiteral(", "));
}

// Marks the cached data as stale and draws nothing itself; the connections made in the constructor
// take care of that. The Flutter release list is invalidated under an empty key because it is not
// looked up per project, unlike the other two.
void ToolchainCompatDialog::recheck() {
  state_.toolchain().projectToolchain().invalidate(project_.id);
  state_.toolchain().environment().invalidate(project_.id);
  state_.toolchain().flutterReleasesFamily().invalidate({});
}

// Fire and forget: the task is handed to startLogged with a label for the log, and no result comes
// back to the dialog.
void ToolchainCompatDialog::openUrl(const std::string& url) {
  client::startLogged(state_.macActions().openUrl(url), "Seite öffnen");
}

// Picks one of four states, and the order of the tests matters. A finished read with an error wins
// even over an older value, then a finished read without a project, then the spinner for no value
// yet. If none applies there is a value to show. A recheck therefore keeps the old content on
// screen while loading is set, as long as the old value is still there.
void ToolchainCompatDialog::redraw() {
  const ToolchainValue toolchain = toolchainOf(state_, project_.id);
  QWidget* placeholder = nullptr;
  if (toolchain.error && !toolchain.loading) {
    placeholder =
        toolchainLabel(QStringLiteral("Projektdateien nicht lesbar: ") + utf8Text(*toolchain.error),
                       QStringLiteral("toolchainFailed"));
  } else if (toolchain.hasValue && toolchain.value == nullptr && !toolchain.loading) {
    placeholder = toolchainLabel(QStringLiteral("Projekt nicht gefunden."),
                                 QStringLiteral("toolchainMissing"));
  } else if (toolchain.value == nullptr) {
    placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("toolchainLoading"));
    placeholder->setFixedHeight(200);
    auto* center = new QVBoxLayout(placeholder);
    auto* spinner = new ProgressCircle(32, 3);
    center->addWidget(spinner, 0, Qt::AlignCenter);
  }

  // Hiding takes the old widget off the screen at once, while deleteLater frees it when control is
  // back in the event loop. The pointer is cleared here because the widget must not be used again
  // after this.
  if (placeholder_ != nullptr) {
    placeholder_->hide();
    placeholder_->deleteLater();
    placeholder_ = nullptr;
  }
  if (placeholder != nullptr) {
    // The table and the findings are children of the content and die with it, so their pointers
    // are cleared too; otherwise redrawParts would hide deleted widgets later. The two slot
    // layouts go as well, but they are used only while content_ is set and are assigned anew with
    // it. The update and package sections are destroyed along with whatever they were showing.
    if (content_ != nullptr) {
      content_->hide();
      content_->deleteLater();
      content_ = nullptr;
      table_ = nullptr;
      findings_ = nullptr;
    }
    placeholder_ = placeholder;
    // The last item is the stretch, so count() - 1 inserts just above it. On the first draw the
    // count is 1 and the index 0; with a hidden predecessor still waiting for deletion the count
    // is 2 and the index 1.
    body_->insertWidget(body_->count() - 1, placeholder);
    return;
  }

  // Built once and kept over later redraws, so that the update and package sections keep their
  // state when a recheck delivers new versions. The two slots mark the places of the replaceable
  // parts, one above and one below those sections.
  if (content_ == nullptr) {
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("toolchainContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    tableSlot_ = new QVBoxLayout;
    tableSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(tableSlot_);
    column->addWidget(new FlutterUpdateSection(state_, project_, sites_));
    column->addWidget(new PackagesSection(state_, project_));
    findingsSlot_ = new QVBoxLayout;
    findingsSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(findingsSlot_);
    column->addStretch(1);
    body_->insertWidget(body_->count() - 1, content_);
  }
  redrawParts();
}

// Also called straight from the environment and plan signals, which can arrive while a placeholder
// is up; the first test covers that case. The second is a precondition of versionTable and
// findingsPart, which dereference the toolchain value without testing it.
void ToolchainCompatDialog::redrawParts() {
  if (content_ == nullptr) return;
  if (toolchainOf(state_, project_.id).value == nullptr) return;
  // Takes the member pointer by reference so that it ends up naming the new widget. The
  // replacement is already fully built when the old one is hidden, because arguments are evaluated
  // before the call. On the first fill there is no old widget, and the new one is simply added.
  auto replace = [](QWidget*& shown, QWidget* made, QVBoxLayout* slot) {
    if (shown != nullptr) {
      shown->hide();
      shown->deleteLater();
    }
    shown = made;
    slot->addWidget(made);
  };
  replace(table_, versionTable(), tableSlot_);
  replace(findings_, findingsPart(), findingsSlot_);
}

// Expects a non-null toolchain value, which redrawParts has checked. The reference into the state
// is used only while the table is being built and is not kept by any widget.
QWidget* ToolchainCompatDialog::versionTable() {
  const ProjectToolchain& toolchain = *toolchainOf(state_, project_.id).value;
  const EnvironmentValue environment = environmentOf(state_, project_.id);
  const std::string& home = state_.homeDirectory();
  const QColor muted = theme_.colors().outline;

  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("versionTable"));
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(2, 1);
  int row = 0;
  // Appends one row: label, value and, if not empty, a note. It advances the shared row counter,
  // so the order of calls is the order on screen. Every widget of the row carries the label as a
  // property, which ties the cells together for lookups by control name.
  auto add = [&](const QString& label, QWidget* value, const QString& note) {
    // Labels and versions stay on one line; the notes take what is left.
    QLabel* name = toolchainLabel(label, QStringLiteral("versionLabel"));
    name->setWordWrap(false);
    name->setProperty("label", label);
    grid->addWidget(name, row, 0, Qt::AlignTop);
    value->setProperty("label", label);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    if (!note.isEmpty()) {
      QLabel* noteLabel = tinted(toolchainLabel(note, QStringLiteral("versionNote")), muted);
      noteLabel->setProperty("label", label);
      grid->addWidget(noteLabel, row, 2, Qt::AlignTop);
    }
    ++row;
  };
  // A missing value becomes a dash, so a row keeps its shape even when nothing was found.
  auto valueLabel = [](const std::optional<std::string>& value) {
    QLabel* label = toolchainLabel(value ? utf8Text(*value) : QStringLiteral("—"),
                                   QStringLiteral("versionValue"));
    label->setWordWrap(false);
    label->setFont(Theme::monospaceFont());
    return label;
  };
  // Drops file and line and keeps the bare value. The return type is spelled out because the two
  // return statements have different types, from which the compiler could not deduce one.
  auto fileValue = [](const std::optional<FileValue>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return value->value;
  };

  // The Flutter pin, with what the plan says of it.
  QString flutterNote;
  // The note stays empty unless the plan knows a newest release and carries no note of its own.
  // With a current version of 3.24.0 and the same newest one it reads "neueste stabile Version";
  // with 3.27.1 as the newest it reads "neueste stabile: 3.27.1". The loading flag is not
  // consulted, so an earlier plan value remains visible during a reload.
  const auto plan =
      detail::shown<FlutterUpdatePlan>(state_.toolchain().flutterUpdatePlan().of(project_.id));
  if (plan.value != nullptr && plan.value->newest && !plan.value->note) {
    flutterNote = plan.value->current == plan.value->newest->version
                      ? QStringLiteral("neueste stabile Version")
                      : QStringLiteral("neueste stabile: ") + utf8Text(plan.value->newest->version);
  }
  add(QStringLiteral("Flutter (.fvmrc)"), valueLabel(fileValue(toolchain.fvmrc)), flutterNote);
  // Unlike the .fvmrc row, which appears even with a dash, this row is left out when the old file
  // is absent or holds an empty version.
  if (toolchain.legacyFvm && !toolchain.legacyFvm->value.empty()) {
    add(QStringLiteral("Flutter (fvm_config.json)"), valueLabel(toolchain.legacyFvm->value),
        QStringLiteral("veraltetes Format von fvm 2"));
  }
  // Both must be missing for the table to end here, and then the Kotlin and JDK rows are skipped
  // as well. If just one is found, the table goes on and the other shows a dash with "nicht
  // gefunden". findingsPart uses the opposite condition before it warns about an unknown JDK.
  if (!toolchain.gradle && !toolchain.agp) {
    add(QStringLiteral("Android"), valueLabel(std::nullopt),
        QStringLiteral("kein android/-Ordner mit Gradle-Wrapper"));
    return table;
  }
  auto pinned = [&](const QString& label, const std::optional<FileValue>& value) {
    add(label, valueLabel(fileValue(value)),
        value ? placeOf(*value, project_.path, home) : QStringLiteral("nicht gefunden"));
  };
  pinned(QStringLiteral("Gradle"), toolchain.gradle);
  pinned(QStringLiteral("Android-Gradle-Plugin"), toolchain.agp);
  pinned(QStringLiteral("Kotlin"), toolchain.kotlin);

  // The spinner also replaces an already known JDK while a new probe runs, so the table does not
  // present the old one as the current result.
  if (environment.loading || !environment.hasValue) {
    auto* waiting = new QWidget;
    waiting->setObjectName(QStringLiteral("versionJdkSpinner"));
    auto* line = new QHBoxLayout(waiting);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new ProgressCircle(14, 2));
    line->addStretch(1);
    add(QStringLiteral("JDK für Gradle"), waiting, QStringLiteral("flutter doctor läuft …"));
  } else {
    // The value can be null although the probe has finished. That case and a probe without a JDK
    // both end as a dash with no note.
    const ToolchainEnvironment* value = environment.value;
    const std::optional<JdkInfo> jdk = value != nullptr ? value->jdk : std::nullopt;
    QString note;
    if (jdk) {
      note = utf8Text(std::string(label(jdk->source)));
      if (jdk->home) note += QStringLiteral(" · ") + utf8Text(collapseTilde(*jdk->home, home));
    }
    // The explicit optional type is needed because a string and nullopt have no common type in a
    // conditional expression.
    add(QStringLiteral("JDK für Gradle"),
        valueLabel(jdk ? std::optional<std::string>(jdk->version) : std::nullopt), note);
  }
  // Depends on the value alone and not on loading, so this row can stay during a recheck while the
  // row above shows its spinner. Several installations of one major version count once: 17, 21 and
  // 17 give "17, 21".
  if (environment.value != nullptr && !environment.value->installedJdks.empty()) {
    QStringList majors;
    for (const InstalledJdk& jdk : environment.value->installedJdks) {
      const QString major = QString::number(jdk.major);
      if (!majors.contains(major)) majors << major;
    }
    add(QStringLiteral("Installierte JDKs"),
        valueLabel(majors.join(QStringLiteral(", ")).toStdString()), {});
  }
  return table;
}

// Expects a non-null toolchain value, as versionTable does. The environment may still be null and
// is passed on that way, so findings from the project files can appear before the probe is done;
// the environment signal later brings a new evaluation.
QWidget* ToolchainCompatDialog::findingsPart() {
  const ToolchainValue toolchain = toolchainOf(state_, project_.id);
  const EnvironmentValue environment = environmentOf(state_, project_.id);
  const std::vector<CompatFinding> findings =
      state_.toolchain().toolchainCompat().evaluate(*toolchain.value, environment.value);

  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(heading(QStringLiteral("Befunde"), "findingsHeading"));
  // Holds pointers into the local findings vector, which is const and outlives the loop below. The
  // cards must not keep such pointers, since the vector is gone when this method returns.
  std::vector<const CompatFinding*> upgrades;
  // Counts only the findings that are not optional. With three findings, one of them optional, two
  // cards go under "Befunde" and the third under "Upgrades". With optional ones alone the count
  // stays 0, and the all-clear line appears together with the upgrades.
  int faults = 0;
  for (const CompatFinding& finding : findings) {
    if (finding.optional) {
      upgrades.push_back(&finding);
      continue;
    }
    column->addWidget(findingCard(finding));
    ++faults;
  }
  // As long as the probe has not delivered, the text vouches for the project files only and says
  // that the JDK is still being determined.
  if (faults == 0) {
    column->addWidget(toolchainLabel(
        environment.loading || !environment.hasValue
            ? QStringLiteral("In den Projektdateien passt alles zusammen. Das JDK wird noch "
                             "ermittelt …")
            : QStringLiteral("Alles passt zusammen."),
        QStringLiteral("findingsFine")));
  }
  if (!upgrades.empty()) {
    column->addWidget(heading(QStringLiteral("Upgrades"), "upgradesHeading"));
    for (const CompatFinding* finding : upgrades) column->addWidget(findingCard(*finding));
  }

  const ProjectToolchain& pins = *toolchain.value;
  // Warns only after the probe has delivered something, and only for projects with a Gradle or
  // Android plugin version, for which the JDK matters. Without an environment value there is no
  // log to quote, and the banner gets an empty list.
  if (environment.hasValue && (environment.value == nullptr || !environment.value->jdk) &&
      (pins.gradle || pins.agp)) {
    const QStringList log = environment.value != nullptr
                                ? firstLinesOf(environment.value->probeLog, kProbeLines)
                                : QStringList();
    auto* banner = new MessageBanner(
        theme_,
        QStringLiteral("Welches JDK Gradle nutzt, ließ sich nicht ermitteln – die JDK-Prüfung "
                       "entfällt. Ausgabe von flutter doctor:"),
        IssueSeverity::warning, {}, log);
    banner->setObjectName(QStringLiteral("jdkUnknownBanner"));
    column->addWidget(banner);
  }
  // Held back while a new probe runs, so the previous failure vanishes on a recheck and returns
  // only if that run fails too.
  if (environment.error && !environment.loading) {
    auto* banner = new MessageBanner(
        theme_, QStringLiteral("flutter doctor ist gescheitert: ") + utf8Text(*environment.error),
        IssueSeverity::error);
    banner->setObjectName(QStringLiteral("doctorFailedBanner"));
    column->addWidget(banner);
  }
  return part;
}

QWidget* ToolchainCompatDialog::findingCard(const CompatFinding& finding) {
  const ColorScheme& colors = theme_.colors();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("findingCard"));
  card->setProperty("findingId", utf8Text(finding.id));
  card->setProperty(kRoleProperty, QStringLiteral("card"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 12, 14, 12);
  row->setSpacing(10);
  auto* mark = new QLabel;
  mark->setObjectName(QStringLiteral("findingIcon"));
  // Optional is tested before severity, so an upgrade keeps its own icon even if its severity is
  // error. Whatever is neither optional nor an error gets the warning icon.
  if (finding.optional) {
    mark->setPixmap(iconPixmap("upgrade", colors.primary, 20));
  } else if (finding.severity == IssueSeverity::error) {
    mark->setPixmap(iconPixmap("error_outline", colors.error, 20));
  } else {
    mark->setPixmap(iconPixmap("warning_amber", warningColor(), 20));
  }
  mark->setFixedSize(20, 20);
  row->addWidget(mark, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  QLabel* title = toolchainLabel(utf8Text(finding.title), QStringLiteral("findingTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  text->addWidget(title);
  text->addWidget(toolchainLabel(utf8Text(finding.detail), QStringLiteral("findingDetail")));
  // The first fix is shown openly and the rest wait behind a toggle: three fixes give one visible
  // block and "Andere Wege (2)". A finding without fixes ends after its detail text.
  if (!finding.fixes.empty()) {
    text->addWidget(fixBlock(finding, finding.fixes.front()));
    if (finding.fixes.size() > 1) {
      QPushButton* toggle =
          formButton(QStringLiteral("Andere Wege (%1)").arg(finding.fixes.size() - 1),
                     "otherFixesToggle", "text");
      toggle->setIcon(icon("chevron_right", colors.primary, 16));
      toggle->setCheckable(true);
      text->addWidget(toggle, 0, Qt::AlignLeft);
      auto* others = new QWidget;
      others->setObjectName(QStringLiteral("otherFixes"));
      auto* list = new QVBoxLayout(others);
      list->setContentsMargins(12, 0, 0, 0);
      list->setSpacing(12);
      for (size_t i = 1; i < finding.fixes.size(); ++i) {
        list->addWidget(fixBlock(finding, finding.fixes[i]));
      }
      // Starts hidden to match the unchecked toggle. Since redrawParts builds new cards, an opened
      // list closes again whenever the findings are redrawn.
      others->hide();
      text->addWidget(others);
      // The captured pointers stay valid for the handler because the toggle and the list sit in
      // the same card and are deleted with it.
      connect(toggle, &QPushButton::toggled, this, [this, toggle, others](bool open) {
        toggle->setIcon(icon(open ? "expand_more" : "chevron_right", theme_.colors().primary, 16));
        others->setVisible(open);
      });
    }
  }
  row->addLayout(text, 1);
  return card;
}

// Shows label and explanation, then branches on the kind of fix: an edit gets its diffs and an
// apply button, a command fix its commands and a run button. A fix that is neither has no button.
QWidget* ToolchainCompatDialog::fixBlock(const CompatFinding& finding, const CompatFix& fix) {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("fixBlock"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  QLabel* label = toolchainLabel(utf8Text(fix.label), QStringLiteral("fixLabel"));
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  column->addWidget(label);
  if (!fix.explanation.empty()) {
    column->addWidget(
        smallText(theme_, utf8Text(fix.explanation), QStringLiteral("fixExplanation")));
  }
  if (const EditFix* edit = fix.asEdit()) {
    // The path is repeated above every diff, even when several edits touch one file; the
    // confirmation text merges them through editedFiles.
    for (const MigrationEdit& each : edit->edits) {
      QLabel* path = tinted(
          toolchainLabel(toolchainDisplayPath(project_.path, each.filePath, state_.homeDirectory()),
                         QStringLiteral("fixPath")),
          theme_.colors().outline, true);
      column->addWidget(path);
      column->addWidget(lineDiff(theme_, each.before, each.after));
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton* apply = formButton(
        edit->edits.size() == 1 ? QStringLiteral("Zeile ändern") : QStringLiteral("Zeilen ändern"),
        "fixApply", "outlined");
    // The fix is captured by value because the original lives in the findings vector of
    // findingsPart, which no longer exists when the button is clicked.
    connect(apply, &QPushButton::clicked, this, [this, fix] { applyEdit(fix); });
    buttons->addWidget(apply);
    // This button only opens a documentation page and does not depend on whether the edit was
    // applied.
    if (edit->isAgp9Upgrade) {
      QPushButton* next =
          formButton(QStringLiteral("Nächster Schritt: eingebautes Kotlin"), "fixAgp9Next", "text");
      next->setIcon(icon("open_in_new", theme_.colors().primary, 16));
      connect(next, &QPushButton::clicked, this, [this] { openUrl(sites_.builtInKotlin()); });
      buttons->addWidget(next);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
  } else if (const CommandFix* commands = fix.asCommand()) {
    for (const CommandStep& step : commands->commands) {
      column->addWidget(new CopyableCodeBlock(theme_, utf8Text(step.command), utf8Text(step.label),
                                              kCommandLines));
    }
    QPushButton* run = formButton(QStringLiteral("Ausführen"), "fixRun", "outlined");
    // Copies both for the same reason as the edit button; the finding is needed later for its
    // title in the queue.
    connect(run, &QPushButton::clicked, this, [this, finding, fix] { runCommands(finding, fix); });
    column->addWidget(run, 0, Qt::AlignLeft);
  }
  return block;
}

void ToolchainCompatDialog::applyEdit(const CompatFix& fix) {
  const EditFix* edit = fix.asEdit();
  if (edit == nullptr) return;
  // An own copy for the callback below. The reference belongs to the handler of the clicked
  // button, and a redraw during the question can delete that button.
  const std::vector<MigrationEdit> edits = edit->edits;
  const QString files = editedFiles(edits, project_.path, state_.homeDirectory());
  confirm(this,
          QStringLiteral("Geändert wird %1 – genau die gezeigte Zeile. Hat sich die Datei seit der "
                         "Prüfung geändert, bleibt sie unangetastet.")
              .arg(files),
          QStringLiteral("„%1\"?").arg(utf8Text(fix.label)),
          [this, guard = QPointer<ToolchainCompatDialog>(this), edits](bool confirmed) {
            // The answer may come after the dialog is gone. The guard is then null, and it has to
            // be tested before anything is reached through this.
            if (!confirmed || !guard) return;
            ifStillShown(
                this, applyEdits(state_.toolchain().toolchainCompat(), edits),
                [this](const std::vector<std::string>& changed) {
                  // Runs before the result is examined, so an empty list also triggers a new read.
                  // That is wanted: nothing changed means that the file no longer matches what the
                  // dialog shows.
                  recheck();
                  showToast(this,
                            changed.empty()
                                ? QStringLiteral("Nichts geändert – die Datei sieht anders "
                                                 "aus als beim Einlesen.")
                                : QStringLiteral("%1 Datei(en) geändert.").arg(changed.size()));
                },
                [this](const std::string& error) {
                  showToast(this, QStringLiteral("Nicht geändert: ") + utf8Text(error));
                });
          },
          {.confirmLabel = QStringLiteral("Ändern"), .destructive = false});
}

// Only queues the commands. No recheck follows, because their effect comes later, when the queue
// has worked through them; the question therefore tells the user to press "Neu prüfen" afterwards.
void ToolchainCompatDialog::runCommands(const CompatFinding& finding, const CompatFix& fix) {
  const CommandFix* commands = fix.asCommand();
  if (commands == nullptr) return;
  // One command reads "einen Befehl", three read "3 Befehle".
  const size_t count = commands->commands.size();
  const QString what =
      count == 1 ? QStringLiteral("einen Befehl") : QStringLiteral("%1 Befehle").arg(count);
  confirm(this,
          QStringLiteral("Das führt %1 aus. Der Fortschritt steht im Tab „Warteschlange\"; danach "
                         "hier „Neu prüfen\".")
              .arg(what),
          QStringLiteral("„%1\" ausführen?").arg(utf8Text(fix.label)),
          [this, guard = QPointer<ToolchainCompatDialog>(this), finding, fix](bool confirmed) {
            if (!confirmed || !guard) return;
            // Fetches the commands again from the captured copy, since the pointer from above
            // refers to the caller's object, which may be gone by now. The early return has
            // already established that this fix holds commands, so the pointer is not null.
            client::startLogged(
                queueCommands(state_.buildStarter(), fix.asCommand()->commands,
                              "Versions-Check · " + finding.title, fix.label, project_),
                "Versions-Check einreihen");
            showToast(this, QStringLiteral("Eingereiht."));
          },
          {.confirmLabel = QStringLiteral("Ausführen"), .destructive = false});
}

// Opens the dialog on the window that contains the context, or without a parent if the context is
// null. The result code is ignored, so done runs the same way however the dialog ends, and it may
// be empty.
ToolchainCompatDialog* showToolchainCompatDialog(QWidget* context, client::ClientState& state,
                                                 const Project& project,
                                                 std::function<void()> done) {
  auto* dialog =
      new ToolchainCompatDialog(state, project, {}, context ? context->window() : nullptr);
  return openForResult(dialog, std::function<void(int)>([done = std::move(done)](int) {
                         if (done) done();
                       }));
}

}  // namespace anvilo
