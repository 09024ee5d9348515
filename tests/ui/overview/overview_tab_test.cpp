// The overview against a real backend: the projects' cards with their stores,
// commit counts from real git, credentials and last builds; and the card's
// and the store line's texts on their own.
#include "ui/overview/overview_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "support/environment.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/overview/commit_counts.h"
#include "ui/overview/expiry_texts.h"
#include "ui/overview/project_card.h"
#include "ui/overview/store_line.h"
#include "ui/queue/batch_build_dialog.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Negative days get no extra hour: daysFromNow(-3) lies exactly 72 hours back and only falls
// further behind while a test runs, whereas daysFromNow(30) is 30 days and one hour ahead.
TimePoint daysFromNow(int days) {
  // An hour more for days ahead, so that truncation cannot take a day off.
  const TimePoint now = std::chrono::system_clock::now();
  return days >= 0 ? now + days * 24h + 1h : now + days * 24h;
}

// Tries a plain QLabel first and an ElidedLabel of the same name second, so a test need not know
// which one a text uses. A missing label and an empty one both give an empty string. The search is
// recursive and takes the first match, so for names that repeat per card or store line the root
// has to be that card or line.
QString labelText(QWidget* root, const QString& name) {
  auto* label = root->findChild<QLabel*>(name);
  if (label) return label->text();
  auto* elided = root->findChild<ElidedLabel*>(name);
  return elided ? elided->text() : QString();
}

// The order of calls in a test is seedProjects() where data is needed, then loadState(), then
// open(). Seeding restarts the backend and the tab refers to the client state, so neither of the
// later steps can move forward.
class OverviewTabTest : public ::testing::Test {
 protected:
  // The repositories have to exist before the head can be read from the work folder. The seeded
  // upload record names this head as its commit, which is what makes the expected commit count
  // zero.
  void SetUp() override {
    setUpGitRepos(env, repos);
    head = sh(work, "git rev-parse HEAD");
    live = std::make_unique<LiveBackend>();
    window = std::make_unique<QWidget>();
    window->resize(1100, 800);
    // Given the window as parent, the layout installs itself there and belongs to it; open()
    // reaches it again through window->layout().
    new QVBoxLayout(window.get());
  }

  // Deleting the window deletes the tab inside it while the client state, which the tab holds by
  // reference, still exists.
  void TearDown() override {
    window.reset();
    // Lets answers still on their way arrive before the client goes.
    spinFor(200);
  }

  // The project goes in through the backend's HTTP interface and not through the client state, so
  // an open tab learns of it as it would of another client's change.
  void putProject(const Project& project) {
    ClientResponse stored =
        live->request("PUT", "/config/projects/" + project.id, project.toJson().dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }

  // "kunde" (git folder on main, Google Play by API, Partner Center with an
  // expired secret, one upload, one build), "alt" (nothing set up, an App
  // Store upload in the history) and "leer" (nothing at all).
  void seedProjects() {
    Project kunde;
    kunde.id = "kunde";
    kunde.name = "Kunde";
    kunde.path = work.string();
    kunde.gitBranch = "main";
    kunde.uploadConfig.androidMode = AndroidUploadMode::api;
    kunde.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter;
    // Three days past the expiry, this secret gives the card its "abgelaufen" text and puts the
    // urgent header on the page.
    kunde.uploadConfig.msClientSecretExpiresAt = daysFromNow(-3);
    putProject(kunde);
    for (const char* id : {"alt", "leer"}) {
      fs::create_directories(repos / id);
      Project plain;
      plain.id = id;
      // Comparing with a std::string compares the characters; two bare char pointers would be
      // compared by address.
      plain.name = id == std::string("alt") ? "Alt" : "Leer";
      plain.path = (repos / id).string();
      putProject(plain);
    }

    // Only the upload of "kunde" carries a commit and a tag. Its commit is the branch's head, so
    // nothing has been committed since, and the store line can say "Code unverändert".
    const Json uploads = Json::array({Json{{"projectId", "kunde"},
                                           {"store", "googlePlay"},
                                           {"uploadedAt", "2024-05-01T10:00:00.000"},
                                           {"versionName", "1.2.0"},
                                           {"buildNumber", 7},
                                           {"gitCommit", head},
                                           {"tag", "kunde/1.2.0+7"}},
                                      Json{{"projectId", "alt"},
                                           {"store", "appStore"},
                                           {"uploadedAt", "2024-04-01T10:00:00.000"},
                                           {"versionName", "2.0.0"},
                                           {"buildNumber", 3}}});
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the restart below.
    std::ofstream(live->paths().uploadsFile(), std::ios::trunc)
        << Json{{"schemaVersion", 1}, {"uploads", uploads}}.dump();

    // The run started an hour ago and took five minutes, so it ended about 55 minutes ago. The
    // card's last build line is compared without its ending for that reason.
    BuildRun run;
    run.id = "r1";
    run.projectId = "kunde";
    run.presetId = "release";
    run.presetName = "Release";
    run.startedAt = std::chrono::system_clock::now() - 1h;
    run.finishedAt = run.startedAt + 5min;
    run.status = RunStatus::success;
    run.versionName = "1.2.0";
    run.buildNumber = 7;
    std::ofstream(live->paths().runsFile(), std::ios::trunc)
        << Json{{"schemaVersion", 1}, {"runs", Json::array({run.toJson()})}}.dump();
    // Both files are written behind the running backend's back, so it has to start anew on them.
    // The wait that follows keeps the test from going on before the event connection stands.
    live->restart();
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
  }

  // A tab opened afterwards finds projects, uploads, runs and credentials in place, which lets the
  // tests check most texts without waiting. Calling this again would replace the state, so no tab
  // may still refer to the old one.
  void loadState() {
    state = std::make_unique<client::ClientState>(live->sharedClient());
    settledValue(state->config().load());
    settledValue(state->uploadHistory().load());
    settledValue(state->runs().load());
    settledValue(state->credentialExpiry().load());
  }

  // Adding the tab to the layout makes it a child of the window, which then deletes it; the
  // returned pointer is only for looking things up. loadState() must have run, as the state is
  // dereferenced here.
  OverviewTab* open() {
    auto* tab = new OverviewTab(*state);
    window->layout()->addWidget(tab);
    window->show();
    return tab;
  }

  // Gives nullptr while the project has no card, so the call can also serve as a condition to wait
  // on.
  QWidget* card(OverviewTab* tab, const char* id) {
    return tab->findChild<QWidget*>(QStringLiteral("projectCard_") + QLatin1String(id));
  }

  ScopedEnv env;
  TempDir repos;
  // Initialised from `repos`, so it has to stay declared after it.
  fs::path work = repos / "work";
  std::string head;
  std::unique_ptr<LiveBackend> live;
  // Empty until loadState(). Declared after `live`, it is destroyed before the backend whose
  // client it shares.
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
};

TEST_F(OverviewTabTest, ShowsEachProjectsStoresCredentialsAndLastBuild) {
  seedProjects();
  loadState();
  OverviewTab* tab = open();

  QWidget* kunde = card(tab, "kunde");
  ASSERT_NE(kunde, nullptr);
  EXPECT_EQ(labelText(kunde, "projectCardBranch"), QStringLiteral("⑂ main"));
  EXPECT_EQ(labelText(kunde, "projectCardCredentialText"),
            QStringLiteral("Partner-Center-Schlüssel abgelaufen"));
  // Google Play from the history; the Microsoft Store is set up but empty.
  auto* play = kunde->findChild<QWidget*>(QStringLiteral("storeLine_googlePlay"));
  ASSERT_NE(play, nullptr);
  // Version and build number are joined with a plus sign: "1.2.0" and 7 become "1.2.0+7".
  EXPECT_EQ(labelText(play, "storeLineVersion"), QStringLiteral("1.2.0+7"));
  EXPECT_TRUE(labelText(play, "storeLineDate").startsWith(QStringLiteral("01.05.2024 · ")));
  // The count arrives from git: the upload's commit is the branch's head.
  ASSERT_TRUE(waitUntil([&] {
    return labelText(play, "storeLineDetails") ==
           QStringLiteral("@ %1 · 🏷 kunde/1.2.0+7 · Code unverändert")
               .arg(QString::fromStdString(head));
  }));
  auto* windows = kunde->findChild<QWidget*>(QStringLiteral("storeLine_microsoftStore"));
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(labelText(windows, "storeLineVersion"), QStringLiteral("–"));
  EXPECT_EQ(labelText(windows, "storeLineDate"), QStringLiteral("noch nie hochgeladen"));
  // "kunde" has neither an iOS upload set up nor an App Store entry in the history, so that line
  // must be missing and not merely empty.
  EXPECT_EQ(kunde->findChild<QWidget*>(QStringLiteral("storeLine_appStore")), nullptr);
  EXPECT_TRUE(labelText(kunde, "projectCardLastBuildText")
                  .startsWith(QStringLiteral("Letzter Build: Release 1.2.0+7 · Erfolgreich · ")))
      << labelText(kunde, "projectCardLastBuildText").toStdString();

  // Nothing set up, but an App Store upload: that store only.
  QWidget* alt = card(tab, "alt");
  ASSERT_NE(alt, nullptr);
  EXPECT_NE(alt->findChild<QWidget*>(QStringLiteral("storeLine_appStore")), nullptr);
  EXPECT_EQ(alt->findChild<QWidget*>(QStringLiteral("storeLine_googlePlay")), nullptr);
  // The one seeded run belongs to "kunde", so "alt" must not show a last build.
  EXPECT_EQ(alt->findChild<QWidget*>(QStringLiteral("projectCardLastBuild")), nullptr);
  EXPECT_EQ(labelText(card(tab, "leer"), "projectCardNoUpload"),
            QStringLiteral("Kein Upload eingerichtet."));

  // The expired secret leads the page.
  ASSERT_NE(tab->findChild<QWidget*>(QStringLiteral("overviewUrgentHeader")), nullptr);
  // Only the beginning is compared, because the expiry date after it moves with the day the test
  // runs.
  EXPECT_TRUE(labelText(tab, "overviewExpiryText")
                  .startsWith(QStringLiteral("Partner-Center-Schlüssel · Kunde – abgelaufen am ")));
  EXPECT_TRUE(tab->findChild<QPushButton*>(QStringLiteral("overviewQueueAll"))->isEnabled());
  inEachScheme([&](const QString& suffix) {
    auto* themed = new OverviewTab(*state);
    themed->resize(1000, 700);
    // A new tab is built for each colour scheme, and the picture waits for the commit count so
    // that it does not catch a half-filled store line.
    ASSERT_TRUE(waitUntil([&] {
      return labelText(themed, "storeLineDetails").endsWith(QStringLiteral("Code unverändert"));
    }));
    saveSnapshot(*themed, QStringLiteral("overview_") + suffix);
    delete themed;
  });
}

TEST_F(OverviewTabTest, CountsTheCommitsSinceTheUploadAnewWhenShownAgain) {
  seedProjects();
  loadState();
  // The commit is made after the state has loaded and before the tab opens. The branch is then one
  // commit past the uploaded one, which also checks the singular "1 Commit".
  sh(work, "echo more > more.txt && git add more.txt && git commit -q -m More");
  OverviewTab* tab = open();
  QWidget* play = card(tab, "kunde")->findChild<QWidget*>(QStringLiteral("storeLine_googlePlay"));
  ASSERT_TRUE(waitUntil([&] {
    return labelText(play, "storeLineDetails").endsWith(QStringLiteral(" · 1 Commit seitdem"));
  })) << labelText(play, "storeLineDetails").toStdString();

  // A commit that git does not know leaves the count out.
  CommitCounts counts(state->git());
  // Forty times "a" has the length and alphabet of a full commit hash, so the key is well formed
  // and merely names a commit the repository lacks.
  const CommitCounts::Key unknown{work.string(), std::string(40, 'a'), "main"};
  // The first call has no answer yet and sets the query going; the call after the signal shows
  // that a failed query still gives no count instead of a zero, which would read as unchanged
  // code.
  EXPECT_FALSE(counts.count(unknown).has_value());
  bool arrived = false;
  // Connected only after the first call, which works because the answer comes through the event
  // loop and not from within count().
  QObject::connect(&counts, &CommitCounts::arrived, [&] { arrived = true; });
  ASSERT_TRUE(waitUntil([&] { return arrived; }));
  EXPECT_FALSE(counts.count(unknown).has_value());
}

TEST_F(OverviewTabTest, WithoutProjectsTheBatchButtonIsOff) {
  loadState();
  OverviewTab* tab = open();
  EXPECT_EQ(labelText(tab, "overviewNoProjects"), QStringLiteral("Noch keine Projekte."));
  EXPECT_FALSE(tab->findChild<QPushButton*>(QStringLiteral("overviewQueueAll"))->isEnabled());
  EXPECT_EQ(tab->findChild<QWidget*>(QStringLiteral("overviewUrgentHeader")), nullptr);

  // A project added by another client shows up and allows the batch.
  fs::create_directories(repos / "neu");
  // Nothing is reloaded by hand after this project is stored; the waiting below succeeds only if
  // the change reaches the open tab by itself.
  Project added;
  added.id = "neu";
  added.name = "Neu";
  added.path = (repos / "neu").string();
  putProject(added);
  ASSERT_TRUE(waitUntil([&] { return card(tab, "neu") != nullptr; }));
  EXPECT_TRUE(tab->findChild<QPushButton*>(QStringLiteral("overviewQueueAll"))->isEnabled());
  tab->findChild<QPushButton*>(QStringLiteral("overviewQueueAll"))->click();
  ASSERT_TRUE(waitUntil([&] { return window->findChild<BatchBuildDialog*>() != nullptr; }));
  // Closes the dialog before the teardown deletes the window it was found in.
  window->findChild<BatchBuildDialog*>()->reject();
}

TEST_F(OverviewTabTest, RequeryAsksTheStoresAndTheCredentialsAgainAndShowsAFailure) {
  seedProjects();
  loadState();
  OverviewTab* tab = open();
  // Opening the tab may have lookups under way; waiting for "kunde" to finish first means that its
  // loading state below comes from the click.
  ASSERT_TRUE(waitUntil([&] { return !state->storeLookups().of("kunde").loading(); }));

  tab->findChild<QPushButton*>(QStringLiteral("overviewRequery"))->click();
  // Checked straight after the click, with no turn of the event loop between, so the button has to
  // mark the lookups as loading at once. This includes "leer", which has no store at all.
  for (const char* id : {"kunde", "alt", "leer"}) {
    EXPECT_TRUE(state->storeLookups().of(id).loading()) << id;
  }
  EXPECT_TRUE(state->credentialExpiry().loading());
  // Lets the first requery finish, so that the next click starts a request of its own, which then
  // meets the stopped backend.
  ASSERT_TRUE(waitUntil([&] { return !state->credentialExpiry().loading(); }));

  live->stop();
  tab->findChild<QPushButton*>(QStringLiteral("overviewRequery"))->click();
  ASSERT_TRUE(waitUntil([&] {
    return labelText(tab, "overviewExpiryError")
        .startsWith(QStringLiteral("Ablaufdaten nicht lesbar: "));
  }));
  // The cards keep what they showed.
  EXPECT_EQ(labelText(card(tab, "kunde"), "projectCardCredentialText"),
            QStringLiteral("Partner-Center-Schlüssel abgelaufen"));
  live->restart();
}

// Without days the expiry stays unset, which stands for an unknown date. The project id "p"
// matches the one the card test gives its project.
CredentialExpiry credential(CredentialKind kind, std::optional<int> days) {
  CredentialExpiry entry{.kind = kind, .name = "Name", .projectId = std::string("p")};
  if (days) entry.expiresAt = daysFromNow(*days);
  return entry;
}

TEST_F(OverviewTabTest, TheWorstCredentialSpeaksForTheCard) {
  struct Case {
    const char* name;
    std::vector<CredentialExpiry> entries;
    QString shown;
    int tooltipLines;
  };
  // The cases fix the ranking expired, then unknown, then valid. In the first, the certificate
  // that ran out two days ago wins over the keystore with 30 days left although it is listed
  // second.
  const std::vector<Case> cases{
      {"soon and expired",
       {credential(CredentialKind::androidKeystore, 30),
        credential(CredentialKind::iosCertificate, -2)},
       QStringLiteral("iOS-Distribution-Zertifikat abgelaufen"),
       2},
      {"unknown above ok",
       {credential(CredentialKind::androidKeystore, 200),
        credential(CredentialKind::provisioningProfile, std::nullopt)},
       QStringLiteral("Provisioning-Profil unbekannt"),
       2},
      {"all fine",
       {credential(CredentialKind::androidKeystore, 200)},
       QStringLiteral("Zugangsdaten gültig"),
       1},
  };
  loadState();
  CommitCounts counts(state->git());
  const Theme theme = themeOfApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectCardInput input;
    input.project.id = "p";
    input.expiries = c.entries;
    input.now = std::chrono::system_clock::now();
    ProjectCard shown(theme, input, counts);
    EXPECT_EQ(labelText(&shown, "projectCardCredentialText"), c.shown);
    auto* status = shown.findChild<QWidget*>(QStringLiteral("projectCardCredentials"));
    ASSERT_NE(status, nullptr);
    // The tooltip holds one line per credential, so two entries joined by one line break split
    // into two parts.
    EXPECT_EQ(status->toolTip().split(QLatin1Char('\n')).size(), c.tooltipLines);
  }
  // Without entries: "prüfe Zugangsdaten …" only while the list loads.
  ProjectCardInput loading;
  loading.project.id = "p";
  loading.expiriesLoading = true;
  ProjectCard waiting(theme, loading, counts);
  // While loading, the text sits on "projectCardCredentials" itself; once there are entries, that
  // widget is the container with the tooltip and the text is in "projectCardCredentialText".
  EXPECT_EQ(labelText(&waiting, "projectCardCredentials"), QStringLiteral("prüfe Zugangsdaten …"));
  loading.expiriesLoading = false;
  ProjectCard quiet(theme, loading, counts);
  EXPECT_EQ(quiet.findChild<QWidget*>(QStringLiteral("projectCardCredentials")), nullptr);
}

TEST(OverviewTexts, UnknownCredentialsNeedNoAttentionAndTheWorstLeads) {
  // Today's local noon: "in 30 Tagen" counts calendar days, which the hour
  // added ahead would change late in the evening.
  const TimePoint now = std::chrono::system_clock::from_time_t(
      QDateTime(QDate::currentDate(), QTime(12, 0)).toSecsSinceEpoch());
  // Builds the expiry from the fixed noon instead of the running clock: 30 days ahead is about
  // 13:00 on the 30th day, well away from midnight even when the clocks change in between.
  auto at = [&](CredentialKind kind, std::optional<int> days) {
    CredentialExpiry entry = credential(kind, std::nullopt);
    if (days) entry.expiresAt = now + *days * 24h + (*days >= 0 ? 1h : 0h);
    return entry;
  };
  // Mixed on purpose, so that the order checked below has to come from sorting. The later checks
  // pick entries by position: 0 is the keystore, 1 the profile, 2 the certificate.
  const std::vector<CredentialExpiry> entries{
      at(CredentialKind::androidKeystore, 30),
      at(CredentialKind::provisioningProfile, std::nullopt), at(CredentialKind::iosCertificate, -1),
      at(CredentialKind::msClientSecret, 5), at(CredentialKind::developerIdCertificate, 100)};
  std::vector<CredentialKind> order;
  for (const CredentialExpiry& entry : urgentExpiries(entries, now)) order.push_back(entry.kind);
  // Sorted by days left: -1, 5, 30. The entry with 100 days is not urgent yet and the one without
  // a date is left out.
  EXPECT_EQ(order, (std::vector<CredentialKind>{CredentialKind::iosCertificate,
                                                CredentialKind::msClientSecret,
                                                CredentialKind::androidKeystore}));
  // Without a date there is nothing to say about validity, so only the name of the kind remains.
  EXPECT_EQ(expiryText(entries[1], now), QStringLiteral("Provisioning-Profil"));
  EXPECT_TRUE(expiryText(entries[2], now).startsWith(QStringLiteral("abgelaufen am ")));
  EXPECT_TRUE(expiryText(entries[0], now).startsWith(QStringLiteral("gültig bis ")));
  EXPECT_TRUE(expiryText(entries[0], now).endsWith(QStringLiteral(" (in 30 Tagen)")))
      << expiryText(entries[0], now).toStdString();
}

TEST(OverviewTexts, StoreLineDetails) {
  UploadRecord record;
  record.gitCommit = "abc1234";
  record.tag = "app/1.0+2";
  LastUpload fromStore;
  fromStore.fromStore = true;
  struct Case {
    std::optional<LastUpload> upload;
    std::optional<UploadRecord> record;
    std::optional<int64_t> commits;
    QString shown;
  };
  // Each part appears only if its value is there, joined by the separator: commit, tag, count,
  // source. Without a record the count of 3 is dropped, since there is no commit to count from.
  // The counts 0, 1 and 5 cover the three wordings.
  const std::vector<Case> cases{
      {std::nullopt, record, 0, QStringLiteral("@ abc1234 · 🏷 app/1.0+2 · Code unverändert")},
      {std::nullopt, record, 1, QStringLiteral("@ abc1234 · 🏷 app/1.0+2 · 1 Commit seitdem")},
      {fromStore, record, 5,
       QStringLiteral("@ abc1234 · 🏷 app/1.0+2 · 5 Commits seitdem · laut Store")},
      {fromStore, record, std::nullopt,
       QStringLiteral("@ abc1234 · 🏷 app/1.0+2 · laut Store")},
      {fromStore, std::nullopt, 3, QStringLiteral("laut Store")},
      {std::nullopt, std::nullopt, std::nullopt, QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoreLine::detailsText(c.upload, c.record, c.commits), c.shown);
  }
  EXPECT_EQ(StoreLine::dateText(std::nullopt), QStringLiteral("noch nie hochgeladen"));
  // An upload that exists but has no date gives an empty text, to be told apart from no upload at
  // all.
  EXPECT_EQ(StoreLine::dateText(LastUpload{}), QString());
}

}  // namespace
}  // namespace anvilo::test
