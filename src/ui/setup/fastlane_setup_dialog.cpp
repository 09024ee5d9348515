/*
 * Shows a window-modal dialog that checks what a project needs for uploading with fastlane, offers
 * the installation and the lane templates, and lists the manual steps in the browser. Header,
 * guides and footer are built once; the report part between them is rebuilt as a whole by redraw()
 * from report_, error_ and writing_. Opening the dialog, the refresh button, a finished
 * installation and written templates all lead to recheck(), whose answer decides which card
 * reportPart() adds. Answers arrive later, so their callbacks first store the new state and then
 * redraw.
 */
#include "ui/setup/fastlane_setup_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "client/logged_task.h"
#include "models/upload_config.h"
#include "ui/commands/command_output_dialog.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/upload/guide_card.h"
#include "ui/widgets/progress_circle.h"

// Control names: fastlaneSetupDialog, fastlaneTitle, fastlaneSpinner,
// fastlaneRecheck, fastlaneError (the banner), fastlaneProgress,
// fastlaneCheck (its "checkKey" and "state" properties: "ok", "error",
// "hint"), fastlaneCheckLabel, fastlaneCheckDetail, fastlaneInstallCard,
// fastlaneInstallHint, fastlaneNoBrewBanner, fastlaneInstall,
// fastlaneOpenTerminal, fastlaneFastfileCard, fastlaneFastfileInfo,
// fastlaneWriteTemplates, fastlaneGuides, fastlaneDocs, fastlaneClose; the
// guide cards and code blocks name their own.

namespace anvilo {

namespace {

constexpr QSize kSize(780, 760);
// A fixed width makes the details of all checks start at the same place, although each row has its
// own layout.
constexpr int kLabelWidth = 190;
constexpr int kIconSize = 16;
const QColor kOkColor(0x43, 0xA0, 0x47);

constexpr char kAscApiPage[] = "https://appstoreconnect.apple.com/access/integrations/api";
constexpr char kPlayApiPage[] = "https://play.google.com/console/developers/api-access";
constexpr char kFastlaneDocs[] = "https://docs.fastlane.tools/getting-started/ios/setup/";
// The delimiter `sh` is needed because the command itself ends in a bracket and a quote, which
// would close a plain raw string too early. The dialog only shows this command for copying and
// does not run it.
constexpr char kBrewInstall[] =
    R"sh(/bin/bash -c "$(curl -fsSL https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)")sh";

QFrame* divider() {
  auto* line = new QFrame;
  line->setProperty(kRoleProperty, QStringLiteral("divider"));
  return line;
}

// The frame's layout has to stay a QVBoxLayout: installCard() and fastfileCard() cast it back to
// that type without a check.
QFrame* card(const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setProperty(kRoleProperty, QStringLiteral("card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  return frame;
}

QLabel* cardTitle(const QString& title) {
  auto* label = new QLabel(title);
  label->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  return label;
}

QLabel* wrapped(const QString& value, const QString& name = {}) {
  auto* label = new QLabel(value);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

// One check: its icon, its label in a fixed column, the detail wrapping in
// small monospace.
QWidget* checkRow(const Theme& theme, const SetupCheck& check) {
  const ColorScheme& colors = theme.colors();
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("fastlaneCheck"));
  row->setProperty("checkKey", utf8Text(check.key));
  // A passed check is "ok" whether optional or not. A failed one is "hint" if optional and "error"
  // if required; the icon below is chosen in the same order.
  const char* state = check.ok ? "ok" : check.optional ? "hint" : "error";
  row->setProperty("state", QString::fromLatin1(state));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(10);
  auto* symbol = new QLabel;
  if (check.ok) {
    symbol->setPixmap(iconPixmap("check_circle_outline", kOkColor, kIconSize));
  } else if (check.optional) {
    symbol->setPixmap(iconPixmap("info_outline", colors.outline, kIconSize));
  } else {
    symbol->setPixmap(iconPixmap("error_outline", colors.error, kIconSize));
  }
  symbol->setFixedSize(kIconSize, kIconSize);
  // Aligned to the top, as a long detail wraps and would otherwise pull icon and label down to its
  // middle.
  line->addWidget(symbol, 0, Qt::AlignTop);
  auto* label = wrapped(utf8Text(check.label), QStringLiteral("fastlaneCheckLabel"));
  label->setFixedWidth(kLabelWidth);
  line->addWidget(label, 0, Qt::AlignTop);
  auto* detail = wrapped(utf8Text(check.detail), QStringLiteral("fastlaneCheckDetail"));
  QFont mono = codeFont();
  mono.setPixelSize(11);
  detail->setFont(mono);
  detail->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.outline)));
  // Lets the user copy a path or message out of the detail.
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(detail, 1);
  return row;
}

}  // namespace

QString FastlaneSetupDialog::writtenText(const std::vector<std::string>& written) {
  if (written.empty()) return QStringLiteral("Nichts angelegt – die Dateien gab es schon.");
  QStringList names;
  for (const std::string& path : written) {
    // Only the file name is shown: "/app/fastlane/Fastfile" gives "Fastfile", and a path without a
    // slash is kept whole.
    const size_t slash = path.rfind('/');
    names << utf8Text(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  // Two paths give "2 Datei(en) angelegt: Fastfile, Appfile". The names go in last, so a percent
  // sign in one of them is not taken for a marker.
  return QStringLiteral("%1 Datei(en) angelegt: %2")
      .arg(written.size())
      .arg(names.join(QStringLiteral(", ")));
}

// The dialog keeps its own copy of the project, so path and upload modes stay as they were when it
// was opened.
FastlaneSetupDialog::FastlaneSetupDialog(client::ClientState& state, Project project,
                                         QWidget* parent)
    : QDialog(parent), state_(state), project_(std::move(project)), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("fastlaneSetupDialog"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Upload einrichten"));
  openAtSize(*this, kSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(divider());
  column->addWidget(buildBody(), 1);
  column->addWidget(divider());
  // Kept in a variable because the toast host below needs the footer to stay clear of it.
  QWidget* footer = buildFooter();
  column->addWidget(footer);
  // Toasts of the dialog show over it, above its footer.
  (new ToastHost(this))->keepClearOf(footer);

  // Has to come last: it redraws at once and so needs spinner_, refresh_ and reportSlot_, which
  // buildHeader() and buildBody() set.
  recheck();
}

QWidget* FastlaneSetupDialog::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 16, 16, 12);
  row->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Upload einrichten"));
  title->setObjectName(QStringLiteral("fastlaneTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  row->addWidget(title, 1);
  // Spinner and refresh button take turns: redraw() shows the one while busy() holds and the other
  // when it does not, so no second check can be started from here meanwhile.
  spinner_ = new ProgressCircle(15, 2);
  spinner_->setObjectName(QStringLiteral("fastlaneSpinner"));
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  refresh_ = new QToolButton;
  refresh_->setObjectName(QStringLiteral("fastlaneRecheck"));
  refresh_->setToolTip(QStringLiteral("Erneut prüfen"));
  refresh_->setAutoRaise(true);
  refresh_->setIcon(icon("refresh", theme_.colors().primary, 20));
  // The lambda drops the signal's checked flag, which does not fit recheck()'s callback parameter.
  connect(refresh_, &QToolButton::clicked, this, [this] { recheck(); });
  row->addWidget(refresh_, 0, Qt::AlignVCenter);
  return header;
}

QWidget* FastlaneSetupDialog::buildBody() {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the view and its texts wrap, so there should be nothing to
  // scroll sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 0, 24, 16);
  column->setSpacing(8);
  column->addWidget(new SectionHeader(theme_, QStringLiteral("Voraussetzungen")));
  // Stays empty until the constructor's recheck() redraws. The guides lie outside this slot and
  // are therefore not rebuilt with each report.
  reportSlot_ = new QVBoxLayout;
  reportSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(reportSlot_);
  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Schritte im Browser"),
      QStringLiteral("Das kann kein Tool automatisieren – hier die Reihenfolge und die Stellen, "
                     "an denen es hakt.")));
  column->addWidget(buildGuides());
  column->addStretch(1);
  scroll->setWidget(content);
  return scroll;
}

QWidget* FastlaneSetupDialog::buildGuides() {
  auto* guides = new QWidget;
  guides->setObjectName(QStringLiteral("fastlaneGuides"));
  auto* column = new QVBoxLayout(guides);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto open = [this](std::string url) { openUrl(std::move(url)); };
  // Worked out from the project's Key-ID, so the guide names the path that belongs to this
  // project's key.
  const std::string hintPath = UploadRules::ascKeyHintPath(project_.uploadConfig.ascApiKeyId);
  column->addWidget(new GuideCard(
      theme_, "apple", QStringLiteral("App Store Connect · API-Key"),
      {
          {QStringLiteral("App Store Connect öffnen → Benutzer und Zugriff → Integrationen → App "
                          "Store Connect API"),
           std::string(kAscApiPage)},
          {QStringLiteral("Schlüssel erzeugen, Rolle „App Manager\" reicht für Uploads"), {}},
          {QStringLiteral("Die .p8-Datei lässt sich nur **einmal** herunterladen – danach ist sie "
                          "weg und man braucht einen neuen Schlüssel"),
           {}},
          {QStringLiteral("Datei ablegen unter ") + utf8Text(hintPath), {}},
          {QStringLiteral("Key-ID und Issuer-ID oben im Upload-Abschnitt eintragen"), {}},
      },
      QStringLiteral("mkdir -p ~/.appstoreconnect/private_keys"), open));
  // Unlike the card above, this one has no command to copy and passes nullopt for it.
  column->addWidget(new GuideCard(
      theme_, "shop", QStringLiteral("Play Console · Service-Account"),
      {
          {QStringLiteral("Play Console → Nutzer und Berechtigungen → API-Zugriff"),
           std::string(kPlayApiPage)},
          {QStringLiteral("Google-Cloud-Projekt verknüpfen und dort einen Service-Account "
                          "anlegen, JSON-Schlüssel herunterladen"),
           {}},
          {QStringLiteral("Zurück in der Play Console dem Service-Account Zugriff auf die App "
                          "geben – Rolle „Releases verwalten\""),
           {}},
          {QStringLiteral("Die JSON-Datei außerhalb des Repos ablegen oder gitignoren – sie ist "
                          "ein vollwertiger Zugang zum Play-Konto"),
           {}},
          {QStringLiteral("Pfad oben im Upload-Abschnitt eintragen"), {}},
      },
      std::nullopt, open));
  return guides;
}

QWidget* FastlaneSetupDialog::buildFooter() {
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(16, 10, 24, 14);
  row->setSpacing(8);
  auto* docs = new QPushButton(icon("open_in_new", theme_.colors().primary, 18),
                               QStringLiteral("fastlane-Doku"));
  docs->setObjectName(QStringLiteral("fastlaneDocs"));
  docs->setProperty(kVariantProperty, QStringLiteral("text"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then trigger
  // one of them by accident. The other push buttons made here do the same.
  docs->setAutoDefault(false);
  connect(docs, &QPushButton::clicked, this, [this] { openUrl(kFastlaneDocs); });
  row->addWidget(docs);
  row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Schließen"));
  close->setObjectName(QStringLiteral("fastlaneClose"));
  close->setProperty(kVariantProperty, QStringLiteral("filled"));
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  return footer;
}

// Starts one check and returns at once. `then` runs only after a check that gave a report; after a
// failure the banner appears and `then` is dropped.
void FastlaneSetupDialog::recheck(std::function<void()> then) {
  // A counter and not a flag, because checks can overlap: if templates are written while a check
  // runs, the count goes 1, 2, 1, 0, and the first answer does not end the busy state of the
  // second.
  ++checksRunning_;
  // Shows the running check at once. Earlier report and error stay visible, since neither is
  // cleared before the answer.
  redraw();
  // Read anew for each check, so a changed shell mode or PATH entry counts from the next one on.
  const AppSettings& settings = state_.settings().state();
  ifStillShown(
      this, state_.fastlaneSetupApi().check(project_, settings.shellMode, settings.extraPath),
      [this, then = std::move(then)](SetupReport report) {
        // Counted down before redraw(), which chooses between spinner and refresh button. With
        // overlapping checks the answer that arrives last stays on screen.
        --checksRunning_;
        report_ = std::move(report);
        // Clears whatever error is shown, also one left by writeTemplates().
        error_.reset();
        redraw();
        // After the redraw, so that a toast appears over the new report.
        if (then) then();
      },
      [this](const std::string& failure) {
        --checksRunning_;
        // report_ is left alone, so after a failed repeat the banner stands above the checks of
        // the earlier report.
        error_ = QStringLiteral("Prüfung fehlgeschlagen: ") + utf8Text(failure);
        redraw();
      });
}

// Brings the header and the report part in line with the current state. Needs the header and the
// body to be built.
void FastlaneSetupDialog::redraw() {
  spinner_->setVisible(busy());
  refresh_->setVisible(!busy());
  if (reportPart_ != nullptr) {
    // The old part may hold the button whose click led here.
    reportPart_->hide();
    reportPart_->deleteLater();
  }
  reportPart_ = reportPart();
  // The old part is still in the layout until its deletion, but a hidden widget takes no room
  // there.
  reportSlot_->addWidget(reportPart_);
  // At once, not on the next turn, so that the answer and its redraw are one.
  reportPart_->show();
}

// Builds the part from the current state without changing it. Error and report do not exclude each
// other: a failed repeat or failed template writing puts the banner above the last report.
QWidget* FastlaneSetupDialog::reportPart() {
  auto* part = new QWidget;
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (error_) {
    auto* banner = new MessageBanner(theme_, *error_, IssueSeverity::error);
    banner->setObjectName(QStringLiteral("fastlaneError"));
    column->addWidget(banner);
  }
  if (!report_) {
    // Only until the first answer; a failed first check leaves the banner.
    if (!error_) {
      auto* progress = new QProgressBar;
      progress->setObjectName(QStringLiteral("fastlaneProgress"));
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedHeight(4);
      column->addWidget(progress);
    }
    // Has to return here, as the rows and both cards below read report_ without checking it.
    return part;
  }
  for (const SetupCheck& check : report_->checks) column->addWidget(checkRow(theme_, check));
  column->addSpacing(4);
  // One card at a time: the Fastfile card appears only once a check has found fastlane.
  column->addWidget(report_->fastlaneInstalled() ? fastfileCard() : installCard());
  return part;
}

// Needs report_ to be set. With Homebrew the card offers to run the installation; without it there
// are only commands to copy and a terminal to run them in.
QWidget* FastlaneSetupDialog::installCard() {
  QFrame* frame = card(QStringLiteral("fastlaneInstallCard"));
  auto* column = static_cast<QVBoxLayout*>(frame->layout());
  column->addWidget(cardTitle(QStringLiteral("fastlane installieren")));
  const ColorScheme& colors = theme_.colors();
  if (report_->homebrewInstalled()) {
    column->addWidget(wrapped(QStringLiteral("Homebrew ist da – die Installation läuft ohne "
                                             "Administratorrechte und dauert ein paar Minuten."),
                              QStringLiteral("fastlaneInstallHint")));
    // The same command that install() runs; a change has to be made in both places.
    column->addWidget(new CopyableCodeBlock(theme_, QStringLiteral("brew install fastlane")));
    auto* install = new QPushButton(icon("download", colors.onPrimary, 18),
                                    QStringLiteral("Jetzt installieren"));
    install->setObjectName(QStringLiteral("fastlaneInstall"));
    install->setProperty(kVariantProperty, QStringLiteral("filled"));
    install->setAutoDefault(false);
    connect(install, &QPushButton::clicked, this, &FastlaneSetupDialog::install);
    auto* line = new QHBoxLayout;
    line->addWidget(install);
    line->addStretch(1);
    column->addLayout(line);
    return frame;
  }
  auto* banner = new MessageBanner(
      theme_,
      QStringLiteral("Ohne Homebrew kann die App fastlane nicht selbst installieren – der "
                     "Homebrew-Installer fragt nach dem Administrator-Passwort und braucht ein "
                     "echtes Terminal."),
      IssueSeverity::warning);
  banner->setObjectName(QStringLiteral("fastlaneNoBrewBanner"));
  column->addWidget(banner);
  column->addWidget(wrapped(QStringLiteral("Erst Homebrew:")));
  column->addWidget(new CopyableCodeBlock(theme_, QString::fromLatin1(kBrewInstall)));
  column->addWidget(
      wrapped(QStringLiteral("Alternativ ohne Homebrew (fragt ebenfalls nach dem Passwort):")));
  column->addWidget(new CopyableCodeBlock(theme_, QStringLiteral("sudo gem install fastlane -NV")));
  auto* terminal = new QPushButton(icon("terminal", colors.primary, 18),
                                   QStringLiteral("Terminal im Projekt öffnen"));
  terminal->setObjectName(QStringLiteral("fastlaneOpenTerminal"));
  terminal->setProperty(kVariantProperty, QStringLiteral("outlined"));
  terminal->setAutoDefault(false);
  // Passes only the project's folder; the commands above have to be pasted by the user.
  connect(terminal, &QPushButton::clicked, this, [this] {
    client::startLogged(state_.macActions().openTerminalAt(project_.path),
                        "Terminal im Projekt öffnen");
  });
  auto* line = new QHBoxLayout;
  line->addWidget(terminal);
  line->addStretch(1);
  column->addLayout(line);
  return frame;
}

// Needs report_ to be set. Shows either a short note that there is nothing to do or the button
// that writes the templates.
QWidget* FastlaneSetupDialog::fastfileCard() {
  const bool androidLane = project_.uploadConfig.androidMode == AndroidUploadMode::lane;
  const bool iosLane = project_.uploadConfig.iosMode == IosUploadMode::lane;
  const SetupCheck* fastfile = report_->byKey("fastfile");
  // A report without a "fastfile" check counts as no Fastfile being there.
  const bool present = fastfile != nullptr && fastfile->ok;
  QFrame* frame = card(QStringLiteral("fastlaneFastfileCard"));
  auto* column = static_cast<QVBoxLayout*>(frame->layout());
  const ColorScheme& colors = theme_.colors();
  // The button appears only if the Fastfile is missing and at least one platform uses a lane. With
  // Android on lane and iOS on altool it is offered; with neither on lane the note says that no
  // Fastfile is needed.
  if (present || (!androidLane && !iosLane)) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(iconPixmap("info_outline", colors.primary, kIconSize));
    symbol->setFixedSize(kIconSize, kIconSize);
    line->addWidget(symbol, 0, Qt::AlignTop);
    auto* info = wrapped(present ? QStringLiteral("Eine Fastfile ist vorhanden – sie wird nicht "
                                                  "angefasst.")
                                 : QStringLiteral("Für die gewählten Wege (altool bzw. supply "
                                                  "direkt) wird keine Fastfile gebraucht."),
                         QStringLiteral("fastlaneFastfileInfo"));
    QFont small = info->font();
    small.setPixelSize(12);
    info->setFont(small);
    line->addWidget(info, 1);
    column->addLayout(line);
    return frame;
  }
  column->addWidget(cardTitle(QStringLiteral("Fastfile anlegen")));
  column->addWidget(wrapped(
      QStringLiteral("Legt eine minimale Lane an, die eine fertige Datei hochlädt – sie baut "
                     "bewusst nicht selbst, das macht dieses Tool. Bestehende Dateien werden nie "
                     "überschrieben.")));
  auto* write = new QPushButton(icon("note_add", colors.onPrimary, 18),
                                QStringLiteral("Fastfile und Appfile anlegen"));
  write->setObjectName(QStringLiteral("fastlaneWriteTemplates"));
  write->setProperty(kVariantProperty, QStringLiteral("filled"));
  write->setAutoDefault(false);
  // writeTemplates() redraws right after setting writing_, and the button built here then comes
  // out disabled.
  write->setEnabled(!writing_);
  connect(write, &QPushButton::clicked, this, &FastlaneSetupDialog::writeTemplates);
  auto* line = new QHBoxLayout;
  line->addWidget(write);
  line->addStretch(1);
  column->addLayout(line);
  return frame;
}

void FastlaneSetupDialog::install() {
  const AppSettings& settings = state_.settings().state();
  CommandOutputRequest request;
  request.title = QStringLiteral("fastlane installieren");
  request.command = "brew install fastlane";
  request.workingDirectory = project_.path;
  // The same shell mode and PATH entries as in recheck(), so that the installation runs in the
  // environment in which the check looks for fastlane.
  request.shellMode = settings.shellMode;
  request.extraPath = settings.extraPath;
  request.successMessage = QStringLiteral("fastlane installiert.");
  // The command can outlast the dialog, so the callback holds a guarded pointer that turns null
  // when the dialog is deleted; a bare `this` would dangle.
  QPointer<FastlaneSetupDialog> self(this);
  showCommandOutputDialog(this, state_.api(), std::move(request), [self](bool succeeded) {
    // A failed or cancelled installation leaves the dialog as it was.
    if (!succeeded || !self) return;
    // The new report, not the command's success, is what replaces the install card. The toast
    // waits for that check as well, and by then the dialog has to be tested again.
    self->recheck([self] {
      if (self) showToast(self, QStringLiteral("fastlane ist eingerichtet."));
    });
  });
}

void FastlaneSetupDialog::writeTemplates() {
  // Keeps a second call out while the first is under way, independent of the button's state.
  if (writing_) return;
  writing_ = true;
  redraw();
  // Only platforms set to lane get a template. The button is offered only if at least one is, so
  // both are not false when it is clicked.
  const bool android = project_.uploadConfig.androidMode == AndroidUploadMode::lane;
  const bool ios = project_.uploadConfig.iosMode == IosUploadMode::lane;
  ifStillShown(
      this, state_.fastlaneSetupApi().writeTemplates(project_, android, ios),
      [this](std::vector<std::string> written) {
        // Reset before recheck(), whose first redraw then builds the card with an enabled button
        // again.
        writing_ = false;
        // Made here and captured by value, because `written` is gone by the time the check
        // answers.
        const QString toast = writtenText(written);
        recheck([this, toast] { showToast(this, toast); });
      },
      [this](const std::string& failure) {
        writing_ = false;
        // Shares error_ with the failed check, so it appears in the same banner and the next
        // successful check removes it.
        error_ = QStringLiteral("Dateien nicht angelegt: ") + utf8Text(failure);
        redraw();
      });
}

void FastlaneSetupDialog::openUrl(std::string url) {
  // Not waited for; the dialog stays usable while the address is opened.
  client::startLogged(state_.macActions().openUrl(std::move(url)), "Adresse öffnen");
}

void showFastlaneSetupDialog(QWidget* context, client::ClientState& state, const Project& project,
                             std::function<void()> done) {
  // The parent is the top-level window around `context`, which is the one the dialog blocks. A
  // null context gives a dialog without a parent.
  auto* dialog = new FastlaneSetupDialog(state, project, context ? context->window() : nullptr);
  // The result code is ignored, so `done` runs in the same way however the dialog was closed; it
  // may also be empty.
  openForResult(dialog, std::function<void(int)>([done = std::move(done)](int) {
                  if (done) done();
                }));
}

}  // namespace anvilo
