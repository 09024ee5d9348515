/*
 * Builds the Google Play tab once and from then on mirrors the host's working state. A control's
 * handler writes its value into StoreSetupState and calls changed() on the host; the dialog
 * answers with refresh(), which copies the state back into the controls. The key file goes a
 * longer way: pickFile() has the host choose and inspect it, and the resulting draft waits as a
 * pending write until the dialog saves.
 */
#include "ui/setup/play_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/strings.h"
#include "core/text_paths.h"
#include "ui/common/message_banner.h"
#include "ui/setup/store_setup_rows.h"

// Control names: playTab, playApiSwitch, playPackage, playPackageMissing,
// playKeyRow, playTrack, playDraft, playProductionWarning, playTestRow.

namespace anvilo {

namespace {

constexpr StoreSecret kSecret = StoreSecret::playServiceAccount;
// The position in this array is also the combo box index: the change handler reads it back, and
// refresh() searches it with a fixed bound of 4, which has to grow with a new track.
const char* const kTracks[] = {"internal", "alpha", "beta", "production"};

}  // namespace

PlayTab::PlayTab(StoreSetupHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("playTab"));
  const Theme& theme = host.theme();
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);

  apiSwitch_ =
      modeSwitch(QStringLiteral("Direkt über die Google Play API hochladen"), "playApiSwitch");
  connect(apiSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    StoreSetupState& setup = host_.setup();
    // Switching off returns to the mode the project came with. One that is neither api nor none is
    // restored; a project that came with api falls to none, as api would turn the switch on again.
    const AndroidUploadMode before = setup.original().androidMode;
    setup.config.androidMode =
        on ? AndroidUploadMode::api
           : (before == AndroidUploadMode::api ? AndroidUploadMode::none : before);
    host_.changed();
  });
  column->addWidget(apiSwitch_);

  const std::string package = packageName();
  if (!package.empty()) {
    column->addWidget(
        codeLine(QStringLiteral("App: ") + QString::fromStdString(package), "playPackage"));
  } else {
    auto* missing = new MessageBanner(
        theme,
        QStringLiteral("Im Projekt fehlt die applicationId (Paketname). Sie steht unter Projekt "
                       "bearbeiten → Allgemein und wird für den Upload gebraucht."),
        IssueSeverity::warning);
    missing->setObjectName(QStringLiteral("playPackageMissing"));
    column->addWidget(missing);
  }

  auto open = [this](const std::string& url) { host_.openLink(url); };
  column->addWidget(setupHeading(theme, QStringLiteral("1 · Service-Account anlegen")));
  column->addWidget(stepGuide(
      theme,
      {{QStringLiteral("In der Google Cloud Console ein Dienstkonto anlegen (Rolle nicht nötig) "
                       "und unter Schlüssel → Schlüssel hinzufügen → JSON eine Schlüsseldatei "
                       "erzeugen."),
        "https://console.cloud.google.com/iam-admin/serviceaccounts"},
       {QStringLiteral("Im selben Cloud-Projekt die „Google Play Android Developer API\" "
                       "aktivieren."),
        "https://console.cloud.google.com/apis/library/androidpublisher.googleapis.com"},
       {QStringLiteral("In der Play Console unter Nutzer und Berechtigungen die Adresse des "
                       "Dienstkontos einladen und für diese App „Releases verwalten\" erlauben."),
        "https://play.google.com/console"},
       {QStringLiteral("Die allererste Version einmal von Hand in der Play Console hochladen – "
                       "vorher kennt Google den Paketnamen nicht."),
        ""}},
      open));

  column->addWidget(setupHeading(theme, QStringLiteral("2 · Schlüsseldatei")));
  // The first callback chooses a file, the second marks the key for removal. That mark stays in
  // the working state; the keychain changes when the dialog saves.
  keyRow_ = new SecretRow(
      theme, [this] { pickFile(); },
      [this] {
        host_.setup().remove(kSecret);
        host_.changed();
      });
  keyRow_->setObjectName(QStringLiteral("playKeyRow"));
  column->addWidget(keyRow_);

  column->addWidget(setupHeading(theme, QStringLiteral("3 · Release")));
  auto* release = new QHBoxLayout;
  release->setSpacing(16);
  auto* trackColumn = new QVBoxLayout;
  trackColumn->setSpacing(2);
  trackColumn->addWidget(new QLabel(QStringLiteral("Track")));
  track_ = new QComboBox;
  track_->setObjectName(QStringLiteral("playTrack"));
  track_->setFixedWidth(180);
  for (const char* track : kTracks) track_->addItem(QString::fromLatin1(track));
  // Connected after the box is filled: the first addItem() moves the index from -1 to 0, and a
  // connected handler would overwrite the configured track.
  connect(track_, &QComboBox::currentIndexChanged, this, [this](int index) {
    host_.setup().config.playTrack = index < 0 ? "internal" : kTracks[index];
    host_.changed();
  });
  trackColumn->addWidget(track_);
  release->addLayout(trackColumn);
  release->addWidget(
      checkRow(theme, QStringLiteral("Nur als Entwurf"),
               QStringLiteral("Pflicht, solange die App noch nie veröffentlicht wurde. Freigeben "
                              "dann in der Play Console."),
               "playDraft", &draft_),
      1, Qt::AlignBottom);
  connect(draft_, &QCheckBox::toggled, this, [this](bool on) {
    host_.setup().config.playDraft = on;
    host_.changed();
  });
  column->addLayout(release);
  productionWarning_ = new MessageBanner(
      theme, QStringLiteral("Track „production\" veröffentlicht für alle Nutzer."),
      IssueSeverity::warning);
  productionWarning_->setObjectName(QStringLiteral("playProductionWarning"));
  column->addWidget(productionWarning_);

  column->addWidget(setupHeading(theme, QStringLiteral("4 · Prüfen")));
  testRow_ = new TestRow(
      theme,
      QStringLiteral("Legt eine Bearbeitung an und verwirft sie gleich wieder – ändert nichts."),
      [this] {
        host_.testSecret(kSecret, {{"packageName", packageName()}});
      });
  testRow_->setObjectName(QStringLiteral("playTestRow"));
  column->addWidget(testRow_);
  column->addStretch(1);
}

// A missing name and one of blanks both come out empty, which counts as no package. The explicit
// std::string is made while the temporary from value_or() still exists.
std::string PlayTab::packageName() const {
  return std::string(trim(host_.project().packageName.value_or("")));
}

// Runs after each change, so it must not cause one itself: controls with a handler are set under a
// QSignalBlocker. Otherwise the handler would call changed() and enter refresh() again halfway
// through.
void PlayTab::refresh() {
  const StoreSetupState& setup = host_.setup();
  {
    const QSignalBlocker quiet(apiSwitch_);
    apiSwitch_->setChecked(setup.config.androidMode == AndroidUploadMode::api);
  }
  std::optional<QString> detail;
  // A remembered path counts only while a key waits to be written; without one the row shows what
  // the keychain holds.
  if (setup.playFile.path && setup.pendingWrite(kSecret) != nullptr) {
    QString text = QString::fromStdString(collapseTilde(*setup.playFile.path, host_.home()));
    if (setup.playFile.email)
      text += QStringLiteral(" · ") + QString::fromStdString(*setup.playFile.email);
    detail = text;
  }
  const std::optional<std::string>& email = setup.storedPlayEmail();
  keyRow_->showState(detail, setup.isStored(kSecret) && !setup.isRemoval(kSecret),
                     email ? QStringLiteral("Im Schlüsselbund: ") + QString::fromStdString(*email)
                           : QStringLiteral("Im Schlüsselbund"),
                     setup.playFile.error);
  {
    const QSignalBlocker quiet(track_);
    // A track outside kTracks shows as the first entry, while the configuration keeps its own text
    // because the signal is blocked.
    int index = 0;
    for (int i = 0; i < 4; ++i) {
      if (setup.config.playTrack == kTracks[i]) index = i;
    }
    track_->setCurrentIndex(index);
  }
  {
    const QSignalBlocker quiet(draft_);
    draft_->setChecked(setup.config.playDraft);
  }
  productionWarning_->setVisible(setup.config.playTrack == "production");
  auto found = setup.tests.find(kSecret);
  testRow_->showState(
      setup.has(kSecret) && !packageName().empty(),
      found == setup.tests.end() ? std::nullopt : std::optional<SecretTest>(found->second));
}

// The callback runs only after a file was chosen; a cancelled picker leaves the state as it was.
void PlayTab::pickFile() {
  host_.pickKeyFile(kSecret, QStringLiteral("Service-Account-JSON wählen"),
                    {QStringLiteral("json")},
                    [this](const SecretFileInfo& info, const std::string& path) {
                      StoreSetupState& setup = host_.setup();
                      // Without a draft the file was refused, and only the error changes: after a
                      // good a.json and a bad b.json, a.json stays pending beside the error for
                      // b.json.
                      if (!info.draft) {
                        setup.playFile.error = info.error.value_or("");
                        host_.changed();
                        return;
                      }
                      setup.playFile.path = path;
                      setup.playFile.email = info.playEmail;
                      setup.playFile.error.reset();
                      setup.write(kSecret, SecretInput::ofDraft(*info.draft));
                      // An earlier verdict was about the former key and says nothing about this
                      // one.
                      setup.dropTest(kSecret);
                      // Choosing a key implies uploading with it, but only none is raised to api;
                      // another mode stays.
                      if (setup.config.androidMode == AndroidUploadMode::none) {
                        setup.config.androidMode = AndroidUploadMode::api;
                      }
                      host_.changed();
                    });
}

}  // namespace anvilo
