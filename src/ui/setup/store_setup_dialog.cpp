/*
 * Hosts the four store tabs on one shared StoreSetupState and does the backend work they ask for.
 * Tabs edit that state and call changed(), which redraws the dialog from it; answers from the
 * backend come back the same way. Secrets and configuration part at the end: save() sends the
 * pending removals and writes, and only when that succeeds does saved() build the resulting
 * UploadConfig and accept. Storing that configuration is left to the caller, as openStoreSetup()
 * does.
 */
#include "ui/setup/store_setup_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>
#include <set>
#include <utility>

#include "api/api.h"
#include "ui/common/dialog_result.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/setup/app_store_tab.h"
#include "ui/setup/macos_tab.h"
#include "ui/setup/microsoft_tab.h"
#include "ui/setup/play_tab.h"
#include "ui/setup/store_setup_rows.h"
#include "ui/theme/icons.h"

// Control names: storeSetupDialog, storeSetupTitle, storeSetupIntro,
// storeTabs, tabCheck0 … tabCheck3, saveError, cancelButton, saveButton; the
// tabs name their own controls.

namespace anvilo {

namespace {

constexpr int kMaxSide = 780;

// The verdict of one connection test; never fails.
QCoro::Task<SecretTest> verdictOf(QCoro::Task<std::string> test) {
  // Failures become verdicts, so testSecret() needs only one path. The handlers go from the narrow
  // types to std::exception because the first match wins.
  SecretTest verdict;
  try {
    std::string message = co_await std::move(test);
    verdict.ok = true;
    verdict.message = std::move(message);
  } catch (const client::StoreTestFailure& failure) {
    verdict.ok = false;
    verdict.message = failure.message();
  } catch (const ApiException& error) {
    verdict.ok = false;
    verdict.message = error.message();
  } catch (const std::exception& error) {
    verdict.ok = false;
    verdict.message = error.what();
  }
  co_return verdict;
}

QWidget* scrolling(QWidget* content) {
  QScrollArea* area = formScrollArea(content);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return area;
}

}  // namespace

StoreSetupDialog::StoreSetupDialog(client::ClientState& state, const Theme& theme, Project project,
                                   UploadConfig config, int tab, StoreSetupOptions options,
                                   QWidget* parent)
    : QDialog(parent),
      state_(state),
      theme_(theme),
      project_(std::move(project)),
      setup_(std::move(config)) {
  setObjectName(QStringLiteral("storeSetupDialog"));
  setWindowModality(Qt::WindowModal);
  const QString title =
      QStringLiteral("Store-Upload einrichten · ") + QString::fromStdString(project_.name);
  setWindowTitle(title);
  openAtSize(*this, QSize(kMaxSide, kMaxSide));

  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("storeSetupTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  heading->setWordWrap(true);
  layout->addWidget(heading);
  auto* intro = new QLabel(QStringLiteral(
      "Die Anvilo lädt direkt in die Stores hoch – ohne fastlane und ohne Codemagic. Zugangsdaten "
      "liegen pro Projekt im macOS-Schlüsselbund, nicht in der Konfiguration."));
  intro->setObjectName(QStringLiteral("storeSetupIntro"));
  intro->setWordWrap(true);
  layout->addWidget(intro);

  tabs_ = new QTabWidget;
  tabs_->setObjectName(QStringLiteral("storeTabs"));
  // The tabs get a half-built dialog as their host; what PlayTab reads from it is set by the
  // initialiser list. The App Store tab must exist before the macOS tab, which takes a reference
  // to it.
  play_ = new PlayTab(*this);
  appStore_ = new AppStoreTab(*this);
  microsoft_ = new MicrosoftTab(*this);
  macos_ = new MacosTab(*this, *appStore_, options.clipboardClearDelay);
  const QColor iconColor = theme_.colors().onSurfaceVariant;
  // This order defines the tab numbers 0 to 3, which the flags in changed(), storeSetupTabFor()
  // and storeSetupTabForSecret() rely on.
  tabs_->addTab(scrolling(play_), icon("shop", iconColor, 16), QStringLiteral("Google Play"));
  tabs_->addTab(scrolling(appStore_), icon("apple", iconColor, 16), QStringLiteral("App Store"));
  tabs_->addTab(scrolling(microsoft_), icon("window", iconColor, 16),
                QStringLiteral("Microsoft Store"));
  tabs_->addTab(scrolling(macos_), icon("laptop", iconColor, 16), QStringLiteral("macOS"));
  for (int index = 0; index < tabs_->count(); ++index) {
    auto* check = new QLabel;
    check->setObjectName(QStringLiteral("tabCheck%1").arg(index));
    check->setPixmap(iconPixmap("check", QColor::fromRgba(kSetupGreen), 14));
    check->setFixedSize(14, 14);
    tabs_->tabBar()->setTabButton(index, QTabBar::RightSide, check);
    checks_.append(check);
  }
  // A number outside the tabs, such as -1 or 4, opens Google Play.
  tabs_->setCurrentIndex(tab >= 0 && tab < tabs_->count() ? tab : 0);
  layout->addWidget(tabs_, 1);

  auto* errorBox = new QWidget;
  errorSlot_ = new QVBoxLayout(errorBox);
  errorSlot_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(errorBox);
  layout->addWidget(formDivider());
  layout->addWidget(buildButtons());

  // The buttons exist now, so this call takes effect and shows the given configuration; load()
  // adds the keychain's status once it arrives.
  changed();
  load();
}

StoreSetupDialog::~StoreSetupDialog() = default;

QWidget* StoreSetupDialog::buildButtons() {
  cancel_ = formButton(QStringLiteral("Abbrechen"), "cancelButton", "text");
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Set after the other widgets: changed() takes a non-null save_ as the sign that the tabs,
  // errorSlot_ and cancel_ exist too.
  save_ = formButton(QStringLiteral("Übernehmen"), "saveButton", "filled");
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(cancel_);
  row->addWidget(save_);
  return box;
}

std::string StoreSetupDialog::home() const { return state_.homeDirectory(); }

void StoreSetupDialog::changed() {
  if (save_ == nullptr) return;  // still being built
  const UploadConfig& config = setup_.config;
  const bool on[] = {
      config.androidMode != AndroidUploadMode::none, config.iosMode != IosUploadMode::none,
      config.windowsMode != WindowsUploadMode::none, config.macosMode != MacosUploadMode::none};
  for (int index = 0; index < checks_.size(); ++index) checks_[index]->setVisible(on[index]);
  play_->refresh();
  appStore_->refresh();
  microsoft_->refresh();
  macos_->refresh();

  // takeAt() releases the layout item but not its widget, so both are deleted; otherwise old
  // banners would stay on screen.
  while (QLayoutItem* item = errorSlot_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (setup_.saveError) {
    auto* banner =
        new MessageBanner(theme_, QString::fromStdString(*setup_.saveError), IssueSeverity::error);
    banner->setObjectName(QStringLiteral("saveError"));
    errorSlot_->addWidget(banner);
  }
  cancel_->setEnabled(!setup_.saving);
  save_->setEnabled(!setup_.saving);
}

void StoreSetupDialog::load() {
  // Until the answer comes, and when it fails, nothing counts as stored.
  ifStillShown(this, state_.storeSecretsApi().status(project_.id),
               [this](StoreSecretsStatus status) {
                 setup_.setStatus(status);
                 changed();
               });
}

void StoreSetupDialog::testSecret(StoreSecret secret, std::map<std::string, std::string> params) {
  if (setup_.testRunning(secret)) return;
  // An entry without a result stands for a running test. It is set before the request, so the
  // guard above stops a second test of the same secret.
  setup_.tests[secret] = SecretTest{std::nullopt, "Verbinde …"};
  changed();
  // A pending write is handed along so that a key can be tried before it is saved; with none
  // pending the input stays empty.
  std::optional<SecretInput> input;
  if (const SecretInput* pending = setup_.pendingWrite(secret)) input = *pending;
  QCoro::Task<std::string> test =
      state_.storeSecretsApi().test(project_.id, secret, std::move(input), std::move(params));
  ifStillShown(this, verdictOf(std::move(test)), [this, secret](SecretTest verdict) {
    setup_.tests[secret] = std::move(verdict);
    changed();
  });
}

// On a cancelled picker apply is not called; otherwise it gets a draft or an error in the info. It
// is captured by value because the answers arrive after this function has returned.
void StoreSetupDialog::pickKeyFile(
    StoreSecret secret, const QString& title, const QStringList& extensions,
    std::function<void(const SecretFileInfo&, const std::string&)> apply) {
  pickAnviloFile(
      this, title,
      [this, secret, apply](std::optional<QString> chosen) {
        if (!chosen) return;
        const std::string path = chosen->toStdString();
        ifStillShown(
            this, state_.storeSecretsApi().inspectFile(project_.id, secret, path),
            [apply, path](SecretFileInfo info) { apply(info, path); },
            // A request that failed outright reads like a refused file.
            [apply, path](const std::string& error) {
              SecretFileInfo failed;
              failed.error = error;
              apply(failed, path);
            });
      },
      extensions);
}

void StoreSetupDialog::openLink(const std::string& url) {
  ifStillShown(this, state_.macActions().openUrl(url), [](bool) {});
}

void StoreSetupDialog::save() {
  if (setup_.saving) return;
  // Set before changed(), which then disables both buttons, and before the request, so that a
  // second call returns above.
  setup_.saving = true;
  setup_.saveError.reset();
  changed();
  // The request gets copies while setup_ keeps its own lists, which a failed save still needs.
  std::set<StoreSecret> removals(setup_.removals().begin(), setup_.removals().end());
  std::map<StoreSecret, SecretInput> writes(setup_.writes().begin(), setup_.writes().end());
  ifStillShown(
      this, state_.storeSecretsApi().save(project_.id, std::move(removals), std::move(writes)),
      [this](std::optional<std::string> error) { saved(error); },
      [this](const std::string& failure) {
        // Nothing is known of what the keychain took: everything stays
        // pending, and the status shows what is stored now.
        setup_.saving = false;
        setup_.saveError = failure;
        changed();
        load();
      });
}

// An error keeps the dialog open and has the status loaded again. Without one the dialog closes,
// so saving stays true and the buttons stay locked.
void StoreSetupDialog::saved(const std::optional<std::string>& error) {
  if (error) {
    setup_.saving = false;
    setup_.saveError = *error;
    for (StoreSecret secret : setup_.afterFailedSave(*error)) {
      // The keychain holds these now; their fields show the keep hint again.
      if (secret == StoreSecret::msClientSecret) {
        microsoft_->clearSecret();
      } else {
        macos_->clearSecret(secret);
      }
    }
    changed();
    load();
    return;
  }
  // The keychain has just changed, so what the client remembers of this project's secrets is
  // dropped before the caller hears of the result.
  state_.storedSecrets().invalidate(project_.id);
  // The working configuration already holds the Play settings, which PlayTab writes there
  // directly; the other three tabs add theirs here. result_ must be set before accept(), since the
  // caller reads it on closing.
  UploadConfig result = setup_.config;
  appStore_->applyTo(result);
  microsoft_->applyTo(result);
  macos_->applyTo(result);
  result_ = std::move(result);
  accept();
}

// A given config takes precedence over the project's own. After a cancel done gets no value, as
// only saved() sets result_.
void showStoreSetupDialog(QWidget* context, client::ClientState& state, int tab,
                          const Project& project, std::optional<UploadConfig> config,
                          std::function<void(std::optional<UploadConfig>)> done) {
  auto* dialog = new StoreSetupDialog(state, themeOfApplication(), project,
                                      config ? *config : project.uploadConfig, tab,
                                      StoreSetupOptions{}, context ? context->window() : nullptr);
  std::function<void(int)> closed = [dialog, done = std::move(done)](int) {
    if (done) done(dialog->uploadConfig());
  };
  openForResult(dialog, std::move(closed));
}

// done runs after a cancel, after the configuration was stored and after storing it failed,
// without telling these apart.
void openStoreSetup(QWidget* context, client::ClientState& state, const Project& project, int tab,
                    std::function<void()> done) {
  QPointer<QWidget> view(context);
  showStoreSetupDialog(
      context, state, tab, project, std::nullopt,
      [&state, project, view, done = std::move(done)](std::optional<UploadConfig> config) {
        if (!config) {
          if (done) done();
          return;
        }
        // The project as the configuration holds it now: another screen or
        // client may have changed it while the dialog was open.
        const Project* current = state.config().state().config.projectById(project.id);
        // Only the upload settings are replaced, so a name changed elsewhere meanwhile stays. If
        // the project is not found, the copy from the time of opening is used.
        Project updated = current ? *current : project;
        updated.uploadConfig = std::move(*config);
        // Bound to the state instead of the view, so the answer is handled even when the screen is
        // gone; only the toast needs the view.
        ifStillShown(
            &state, state.config().upsertProject(updated),
            [done] {
              if (done) done();
            },
            [view, done](const std::string& error) {
              if (view) showToast(view, QString::fromStdString(error));
              if (done) done();
            });
      });
}

// The numbers are the tab positions from the constructor: an ipa gives 1, App Store. Types not
// named here give 0, Google Play.
int storeSetupTabFor(const Artifact& artifact) {
  switch (artifact.type) {
    case ArtifactType::ipa:
      return 1;
    case ArtifactType::msix:
      return 2;
    case ArtifactType::app:
      return 3;
    default:
      return 0;
  }
}

}  // namespace anvilo
