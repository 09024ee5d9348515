/*
 * Finds out which credentials and left-out settings a project lacks on this machine and lets the
 * user supply them. showMissingSecrets() runs the check first, so the dialog opens with a finished
 * list of requirements. Each requirement becomes a row, and a missing one may carry an inline
 * input or a button. Saving through a row leads to recheck(), which asks for the requirements
 * again and has rebuild() replace the rows. The inputs live in inputs_ across rebuilds, and
 * checking_ with checkAgain_ keeps checks from overlapping.
 */
#include "ui/setup/missing_secrets_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "client/logged_task.h"
#include "client/project_settings_file_api.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/status_dot.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/setup/inline_input.h"
#include "ui/setup/store_setup_dialog.h"

// Control names: missingSecretsDialog, missingSecretsTitle, missingSecretsSummary,
// missingSecretsNone, missingSecretsProgress, missingSecretsError, missingSecretsRows,
// requirementRow (one per requirement; properties "kind", "status", "key"),
// requirementDot, requirementTitle, requirementDetail, requirementAction, the
// row's inlineInput (see inline_input.h), missingSecretsRecheck, missingSecretsClose.

namespace anvilo {

namespace {

// The margin comes on both sides, so the dialog asks for a width of 640 + 2 * 24 = 688.
constexpr int kContentWidth = 640;
constexpr int kMargin = 24;
constexpr int kMaxHeight = 640;
constexpr QRgb kOkGreen = 0xFF2E9D4F;

// An unknown status gets the neutral outline colour, so that it looks neither present nor missing.
// With no default label, compilers can warn when a new status is not handled.
QColor dotColor(const Theme& theme, RequirementStatus status) {
  switch (status) {
    case RequirementStatus::ok:
      return QColor::fromRgba(kOkGreen);
    case RequirementStatus::missing:
      return theme.colors().error;
    case RequirementStatus::unknown:
      break;
  }
  return theme.colors().outline;
}

// The key the row's inline input is kept under: the dotted path of the
// value, or "codemagic" for the token.
std::string inputKey(const SecretRequirement& requirement) {
  // Must stay the same key that tokenInput() uses for inputs_.
  if (requirement.kind == RequirementKind::codemagicToken) return "codemagic";
  return requirement.omitted.value_or("");
}

// Saves the project through the mirror; the copy lives in this frame while
// the save runs.
QCoro::Task<void> saveProject(client::ClientState& state, Project project) {
  QCoro::Task<void> saving = state.config().upsertProject(project);
  co_await std::move(saving);
}

// The value typed for a left-out setting, put at its path and saved; the
// error text, or none when it was saved.
QCoro::Task<std::optional<std::string>> saveOmittedValue(client::ClientState& state,
                                                         Project project, std::string path,
                                                         std::string value) {
  // Trimming serves only this test: a value of blanks is refused, any other is handed on as typed.
  // The message takes the same way back as a failed save.
  if (trim(value).empty()) co_return std::string("Der Wert ist leer.");
  Project changed = ProjectSettingsFile().withValue(project, path, value);
  try {
    QCoro::Task<void> saving = saveProject(state, std::move(changed));
    co_await std::move(saving);
  } catch (const std::exception& error) {
    co_return failureText(error);
  }
  co_return std::nullopt;
}

// The typed Codemagic token into the keychain through the backend; its error
// text, or none when the keychain took it.
QCoro::Task<std::optional<std::string>> saveCodemagicToken(client::ClientState& state,
                                                           std::string token) {
  try {
    QCoro::Task<std::optional<std::string>> writing =
        state.codemagicTokenApi().write(std::move(token));
    // Both kinds of failure end as text: one the backend returns is passed on as it is, and a
    // thrown one is converted below.
    co_return co_await std::move(writing);
  } catch (const std::exception& error) {
    co_return failureText(error);
  }
}

// The check before the dialog: the omitted values of the project's settings
// file (none when it has none or cannot be read), then the requirements.
QCoro::Task<void> checkAndShow(QPointer<QWidget> context, client::ClientState& state,
                               Project project, bool onlyIfMissing) {
  // The context is a QPointer because the widget may be destroyed while one of the two awaits
  // below is suspended.
  std::vector<OmittedValue> omitted;
  try {
    const client::ProjectSettingsFileApi files(state.api());
    QCoro::Task<std::optional<ProjectSettingsExport>> reading = files.read(project.path);
    const std::optional<ProjectSettingsExport> file = co_await std::move(reading);
    if (file) omitted = file->omitted;
  } catch (const std::exception& error) {
    // Only means that no left-out value is part of the check.
    qCInfo(client::lcClient).noquote()
        << "anvilo.json nicht gelesen:" << utf8Text(failureText(error));
  }
  std::vector<SecretRequirement> requirements;
  // Unlike the reading above, a failure here ends the run, because without requirements there is
  // nothing to show. The user learns of it by a toast if the widget still exists.
  try {
    QCoro::Task<std::vector<SecretRequirement>> checking =
        state.secretRequirementsApi().check(project, omitted);
    requirements = co_await std::move(checking);
  } catch (const std::exception& error) {
    if (context) {
      showToast(context,
                QStringLiteral("Zugangsdaten nicht geprüft: ") + utf8Text(failureText(error)));
    }
    co_return;
  }
  // Asked again after the last await. Nothing suspends between here and open(), so the pointer
  // stays good for the rest of the function.
  if (!context) co_return;
  const bool missing = std::any_of(requirements.begin(), requirements.end(), [](const auto& r) {
    return r.status == RequirementStatus::missing;
  });
  // With onlyIfMissing, a list of two ok and one unknown opens nothing; a single missing one is
  // enough to open it. Without the flag the dialog opens even for an empty or complete list.
  if (onlyIfMissing && !missing) co_return;
  // No pointer is kept, since the dialog deletes itself on closing. open() returns at once, so
  // this coroutine ends while the dialog is still showing. The parent is the top-level window, so
  // the dialog does not depend on the context widget staying alive.
  auto* dialog = new MissingSecretsDialog(state, std::move(project), std::move(omitted),
                                          std::move(requirements), context->window());
  dialog->open();
}

}  // namespace

// The numbers are tab positions in the store set-up dialog and have to follow its order. Several
// secrets share a tab: webhookSecret and sparkleKey both give 3. playServiceAccount leaves the
// switch and gives 0, the first tab.
int storeSetupTabForSecret(StoreSecret secret) {
  switch (secret) {
    case StoreSecret::ascPrivateKey:
      return 1;
    case StoreSecret::msClientSecret:
      return 2;
    case StoreSecret::sparkleKey:
    case StoreSecret::webhookSecret:
    case StoreSecret::artifactToken:
    case StoreSecret::artifactBucketAccount:
      return 3;
    case StoreSecret::playServiceAccount:
      break;
  }
  return 0;
}

// Takes over the result of a check that has already run and starts none itself.
MissingSecretsDialog::MissingSecretsDialog(client::ClientState& state, Project project,
                                           std::vector<OmittedValue> omitted,
                                           std::vector<SecretRequirement> requirements,
                                           QWidget* parent)
    : QDialog(parent),
      state_(state),
      theme_(themeOfApplication()),
      project_(std::move(project)),
      omitted_(std::move(omitted)),
      requirements_(std::move(requirements)) {
  setObjectName(QStringLiteral("missingSecretsDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  openAtWidth(*this, kContentWidth + 2 * kMargin);
  // Keeps a smaller limit if one is already set, and otherwise caps the height at 640, beyond
  // which the rows scroll.
  setMaximumHeight(std::min(maximumHeight(), kMaxHeight));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kMargin, 20, kMargin, 16);
  outer->setSpacing(0);
  heading_ = new QLabel;
  heading_->setObjectName(QStringLiteral("missingSecretsTitle"));
  heading_->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  heading_->setWordWrap(true);
  outer->addWidget(heading_);
  outer->addSpacing(12);

  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("missingSecretsError"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme_.colors().error)));
  error_->setVisible(false);
  outer->addWidget(error_);

  auto* body = new QWidget;
  // Holds the current rows_ widget, which rebuild() swaps while the scroll area around it stays.
  content_ = new QVBoxLayout(body);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(8);
  auto* scroll = formScrollArea(body);
  outer->addWidget(scroll, 1);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("missingSecretsProgress"));
  // An empty range turns the bar into a busy indicator, as the check reports no progress.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  progress_->setVisible(false);
  outer->addWidget(progress_);
  outer->addSpacing(12);

  recheck_ = formButton(QStringLiteral("Erneut prüfen"), "missingSecretsRecheck", "text");
  close_ = formButton(QStringLiteral("Später"), "missingSecretsClose", "filled");
  connect(recheck_, &QPushButton::clicked, this, &MissingSecretsDialog::recheck);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  outer->addWidget(formButtonRow({recheck_}, close_));

  // Comes last because it fills heading_, content_ and close_, which must exist by then.
  rebuild();
}

// Prefers the project as it is configured now, since an inline save or the store set-up may have
// changed it after the dialog opened. The copy from opening serves only when its id is no longer
// found. Saves must start from this result, or they would write old settings back.
Project MissingSecretsDialog::currentProject() const {
  if (const Project* configured = state_.config().state().config.projectById(project_.id)) {
    return *configured;
  }
  return project_;
}

// checking_ is the real guard. Disabling the button is not enough, because recheck() is also
// reached from saved inputs, the file choice and the store set-up.
void MissingSecretsDialog::setChecking(bool checking) {
  checking_ = checking;
  progress_->setVisible(checking);
  recheck_->setEnabled(!checking);
}

void MissingSecretsDialog::recheck() {
  if (checking_) {
    // The running check may have started before the latest value was stored, so its answer could
    // be outdated. One flag is enough: three requests during a check lead to one more run, which
    // sees all three changes.
    checkAgain_ = true;
    return;
  }
  setChecking(true);
  // Other views that show the project's secrets or the token load them again, too.
  state_.storedSecrets().invalidate(project_.id);
  client::startLogged(state_.codemagicTokenStatus().load(), "Codemagic-Token prüfen");
  ifStillShown(
      this, state_.secretRequirementsApi().check(currentProject(), omitted_),
      [this](std::vector<SecretRequirement> requirements) {
        requirements_ = std::move(requirements);
        error_->setVisible(false);
        // Must come before the repeated recheck() below, which would otherwise find checking_ set,
        // only note another request and return.
        setChecking(false);
        rebuild();
        // The exchange clears the flag before the new run starts, so a noted request is served
        // once and does not loop.
        if (std::exchange(checkAgain_, false)) recheck();
      },
      [this](const std::string& failure) {
        // The rows keep the result of the last successful check. A noted request still gets its
        // run, and a success there hides this message again.
        error_->setText(QStringLiteral("Prüfung fehlgeschlagen: ") + utf8Text(failure));
        error_->setVisible(true);
        setChecking(false);
        if (std::exchange(checkAgain_, false)) recheck();
      });
}

// Makes all rows anew from requirements_, so it has to run after each change of that list. It
// leaves the error line alone.
void MissingSecretsDialog::rebuild() {
  const QString title =
      QStringLiteral("Zugangsdaten für „") + utf8Text(currentProject().name) + QStringLiteral("\"");
  setWindowTitle(title);
  heading_->setText(title);

  // The inputs move out of the old rows first: their typed text stays.
  for (auto& [key, input] : inputs_) {
    // The pointer turns null when an input has been destroyed. Living ones move to the dialog,
    // since they would otherwise be deleted along with rows_. An input whose value is no longer
    // missing stays there, hidden.
    if (!input) continue;
    input->hide();
    input->setParent(this);
  }
  if (rows_) {
    // A row's own button may be what led here.
    rows_->hide();
    // Deleting at once could destroy a button whose click is still being handled; this waits for
    // the event loop.
    rows_->deleteLater();
  }
  rows_ = new QWidget;
  rows_->setObjectName(QStringLiteral("missingSecretsRows"));
  auto* column = new QVBoxLayout(rows_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // With 2 missing among 5 requirements the summary reads "2 von 5 fehlen" and the close button
  // says "Später"; with none missing it says "Fertig".
  const auto missing = static_cast<size_t>(
      std::count_if(requirements_.begin(), requirements_.end(),
                    [](const auto& r) { return r.status == RequirementStatus::missing; }));
  if (requirements_.empty()) {
    auto* none = new QLabel(
        QStringLiteral("Dieses Projekt braucht keine Zugangsdaten: kein Store-Upload, keine "
                       "Codemagic-Verknüpfung, keine Signierung über key.properties."));
    none->setObjectName(QStringLiteral("missingSecretsNone"));
    none->setWordWrap(true);
    column->addWidget(none);
  } else {
    const QString summary =
        missing == 0 ? QStringLiteral("Alles vorhanden.")
                     : QStringLiteral(
                           "%1 von %2 fehlen auf diesem Rechner. Sie stehen absichtlich nicht "
                           "in der Konfiguration und müssen hier einmal nachgetragen werden.")
                           .arg(missing)
                           .arg(requirements_.size());
    column->addWidget(smallText(theme_, summary, QStringLiteral("missingSecretsSummary")));
    column->addSpacing(4);
    for (const SecretRequirement& requirement : requirements_) column->addWidget(row(requirement));
  }
  column->addStretch(1);
  content_->addWidget(rows_);
  close_->setText(missing > 0 ? QStringLiteral("Später") : QStringLiteral("Fertig"));
}

// ● Title                                          [Aktion]
//   detail in small grey
//   [inline input, for a value left out]
QWidget* MissingSecretsDialog::row(const SecretRequirement& requirement) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("requirementRow"));
  // All rows share one object name, so these properties are what tells them apart.
  box->setProperty("kind", utf8Text(wire(requirement.kind)));
  box->setProperty("status", utf8Text(wire(requirement.status)));
  box->setProperty("key", utf8Text(inputKey(requirement)));
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);

  auto* dot = new StatusDot(dotColor(theme_, requirement.status), 9);
  dot->setObjectName(QStringLiteral("requirementDot"));
  auto* dotColumn = new QVBoxLayout;
  dotColumn->setContentsMargins(0, 5, 0, 0);
  dotColumn->addWidget(dot);
  // Holds the dot beside the first text line when the title or detail wraps or an input makes the
  // row taller.
  dotColumn->addStretch(1);
  line->addLayout(dotColumn);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(utf8Text(requirement.title));
  title->setObjectName(QStringLiteral("requirementTitle"));
  title->setWordWrap(true);
  if (requirement.kind == RequirementKind::omittedValue) title->setFont(codeFont());
  texts->addWidget(title);
  if (!requirement.detail.empty()) {
    texts->addWidget(
        smallText(theme_, utf8Text(requirement.detail), QStringLiteral("requirementDetail")));
  }
  const bool missing = requirement.status == RequirementStatus::missing;
  // The path is needed as well, since the input is stored under it and the value is saved at it.
  if (missing && requirement.kind == RequirementKind::omittedValue && requirement.omitted) {
    InlineInput* input = omittedInput(*requirement.omitted);
    texts->addWidget(input);
    // rebuild() hid a kept input explicitly, and Qt leaves such a child hidden when its new parent
    // is shown.
    input->show();
  }
  if (missing && requirement.kind == RequirementKind::codemagicToken) {
    InlineInput* input = tokenInput();
    texts->addWidget(input);
    input->show();
  }
  line->addLayout(texts, 1);

  // Only missing requirements get a button, and for some of them actionButton() returns null; the
  // row then consists of dot and texts.
  if (QWidget* action = missing ? actionButton(requirement) : nullptr) {
    line->addWidget(action, 0, Qt::AlignTop);
  }
  return box;
}

InlineInput* MissingSecretsDialog::omittedInput(const std::string& path) {
  // The first call for a path adds a null entry, which is filled below. Later rebuilds get the
  // same input back with the text typed so far.
  QPointer<InlineInput>& kept = inputs_[path];
  if (kept) return kept;
  const QString label = utf8Text(OmittedValue{path}.key());
  auto* input = new InlineInput(
      theme_, label, QStringLiteral("Übernehmen"),
      [this, path](std::string value) {
        // The project is fetched when the value is saved, not when the input is made, so values
        // saved through other rows in the meantime are kept.
        return saveOmittedValue(state_, currentProject(), path, std::move(value));
      },
      this);
  connect(input, &InlineInput::saved, this, &MissingSecretsDialog::recheck);
  kept = input;
  return input;
}

InlineInput* MissingSecretsDialog::tokenInput() {
  QPointer<InlineInput>& kept = inputs_["codemagic"];
  if (kept) return kept;
  // The token does not belong to the project, so the callback captures only the client state and
  // the write does not rely on the dialog.
  client::ClientState& state = state_;
  auto* input = new InlineInput(
      theme_, QStringLiteral("API-Token"), QStringLiteral("Im Schlüsselbund speichern"),
      [&state](std::string token) { return saveCodemagicToken(state, std::move(token)); }, this);
  connect(input, &InlineInput::saved, this, &MissingSecretsDialog::recheck);
  kept = input;
  return input;
}

QWidget* MissingSecretsDialog::actionButton(const SecretRequirement& requirement) {
  auto button = [](const QString& label) { return formButton(label, "requirementAction", "text"); };
  switch (requirement.kind) {
    case RequirementKind::storeSecret: {
      // A requirement that names no secret falls back to playServiceAccount and so leads to tab 0.
      QPushButton* setUp = button(QStringLiteral("Einrichten …"));
      const int tab =
          storeSetupTabForSecret(requirement.storeSecret.value_or(StoreSecret::playServiceAccount));
      connect(setUp, &QPushButton::clicked, this, [this, tab] {
        // The callback is handed to another dialog, so the guard covers the case that this one has
        // been deleted before it runs.
        openStoreSetup(this, state_, currentProject(), tab,
                       [guard = QPointer<MissingSecretsDialog>(this)] {
                         if (guard) guard->recheck();
                       });
      });
      return setUp;
    }
    case RequirementKind::keyFile: {
      QPushButton* pick = button(QStringLiteral("Datei wählen …"));
      connect(pick, &QPushButton::clicked, this, &MissingSecretsDialog::pickKeyFile);
      return pick;
    }
    case RequirementKind::androidSigning: {
      // Without a known keystore path there is nothing to reveal, so the row gets no button.
      if (!requirement.path) return nullptr;
      QPushButton* reveal = button(QStringLiteral("Im Finder zeigen"));
      connect(reveal, &QPushButton::clicked, this,
              [this, path = *requirement.path] { revealKeystore(path); });
      return reveal;
    }
    case RequirementKind::iosSigning: {
      QPushButton* xcode = button(QStringLiteral("Xcode öffnen"));
      // Starting Xcode triggers no new check; the result changes only with the next recheck, for
      // instance by the "Erneut prüfen" button.
      connect(xcode, &QPushButton::clicked, this,
              [this] { client::startLogged(state_.macActions().openWithApp(), "Xcode öffnen"); });
      return xcode;
    }
    // Both are filled in through the inline input that row() adds, so they need no button.
    case RequirementKind::codemagicToken:
    case RequirementKind::omittedValue:
      break;
  }
  return nullptr;
}

void MissingSecretsDialog::pickKeyFile() {
  pickAnviloFile(this, QStringLiteral("Service-Account-JSON wählen"),
                 [this](std::optional<QString> path) {
                   // No path means no choice was made, and the configured one stays.
                   if (!path) return;
                   // Fetched only after the choice, so changes made to the project while the
                   // picker was open are not overwritten.
                   Project project = currentProject();
                   project.uploadConfig.playJsonKeyPath =
                       collapseTilde(path->toStdString(), state_.homeDirectory());
                   ifStillShown(
                       this, saveProject(state_, std::move(project)), [this] { recheck(); },
                       [this](const std::string& failure) {
                         // Uses the same line as a failed check; the next successful recheck()
                         // hides it.
                         error_->setText(QStringLiteral("Nicht gespeichert: ") + utf8Text(failure));
                         error_->setVisible(true);
                       });
                 },
                 {QStringLiteral("json")});
}

void MissingSecretsDialog::revealKeystore(const std::string& path) {
  client::ClientState& state = state_;
  ifStillShown(this, state_.projectFiles().fileExists(path), [&state, path](bool exists) {
    // A missing keystore cannot be selected, so its folder is shown instead: for an absent
    // /work/keys/release.jks that is /work/keys.
    const std::string target = exists ? path : std::filesystem::path(path).parent_path().string();
    client::startLogged(state.macActions().revealInFinder(target), "Im Finder zeigen");
  });
}

// Returns at once while the check goes on in the background. The project is copied into the
// coroutine, so the caller's reference need not last, but the client state is held by reference
// and must outlive the check and the dialog.
void showMissingSecrets(QWidget* context, client::ClientState& state, const Project& project,
                        bool onlyIfMissing) {
  client::startLogged(checkAndShow(QPointer<QWidget>(context), state, project, onlyIfMissing),
                      "Zugangsdaten prüfen");
}

}  // namespace anvilo
