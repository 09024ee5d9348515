/*
 * Checks the repositories that keep configuration, runs, upload history and settings as JSON
 * documents, using real files in a temporary folder. A typical test puts a text on disk, loads it,
 * saves through the same object and compares what the file then holds. What a load found decides
 * what a later save may do: an unreadable configuration blocks saving, while damaged runs and
 * uploads are copied aside first and block saving when that copy fails. Settings fall back to
 * their defaults without any copy. The last test looks at the permission bits of the written
 * documents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/date_time.h"
#include "data/config_repository.h"
#include "data/runs_repository.h"
#include "data/settings_repository.h"
#include "data/upload_history_repository.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

// Compared byte for byte, so the indentation, the key order and the final newline are all part of
// what is checked.
constexpr const char* kDefaultConfigFile =
    "{\n  \"schemaVersion\": 1,\n  \"artifactRoot\": \"~/Builds/qv-anvilo\",\n  \"projects\": "
    "[]\n}\n";

// Folders in the way of every backup name of the next few seconds make the
// copy of a damaged file fail, whoever runs the test.
void blockBackups(const TempDir& dir, const std::string& baseName) {
  auto now = std::chrono::system_clock::now();
  // Covers the current second and the four after it. The load under test has to happen within that
  // span, or its backup name would be free.
  for (int s = 0; s < 5; ++s) {
    // Nineteen characters reach exactly to the seconds: 2024-05-01T10:00:00.123 is cut to
    // 2024-05-01T10:00:00, and the loop below turns that into 2024-05-01T10-00-00.
    std::string stamp = formatIsoDateTime(now + std::chrono::seconds(s)).substr(0, 19);
    for (char& c : stamp) {
      if (c == ':' || c == '.') c = '-';
    }
    // The inner folder keeps the outer one from being empty, so the name can neither be opened as
    // a file nor be freed by a plain remove.
    fs::create_directories(dir / (baseName + ".corrupt-" + stamp + ".json") / "x");
  }
}

// Goes by the name prefix at the top level of the folder, so folders made by blockBackups would be
// counted too.
size_t backupCount(const TempDir& dir, const std::string& baseName) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with(baseName + ".corrupt-")) ++count;
  }
  return count;
}

// --- configuration ---

TEST(ConfigRepository, MissingFileIsCreatedWithTheDefaultConfiguration) {
  TempDir dir;
  ConfigRepository repo(dir / "config.json");
  ASSERT_TRUE(repo.createIfMissing().isOk());
  EXPECT_EQ(dir.read("config.json"), kDefaultConfigFile);

  // Loading the file just created has to give the same value as a default AppConfig, with neither
  // an issue nor an error; otherwise a first start would already block saving.
  ConfigLoadResult loaded = repo.load();
  EXPECT_EQ(loaded.config, AppConfig{});
  EXPECT_TRUE(loaded.issues.empty());
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(repo.savingAllowed());
}

TEST(ConfigRepository, CreateIfMissingLeavesAnExistingFileAlone) {
  TempDir dir;
  dir.write("config.json", "{ kaputt");
  ConfigRepository repo(dir / "config.json");
  ASSERT_TRUE(repo.createIfMissing().isOk());
  EXPECT_EQ(dir.read("config.json"), "{ kaputt");
  // No load() was called here: the refusal has to hold after createIfMissing alone, so that a save
  // cannot replace the broken text.
  EXPECT_FALSE(repo.savingAllowed());
}

TEST(ConfigRepository, DamagedFileGivesTheDefaultAndRefusesToBeOverwritten) {
  TempDir dir;
  dir.write("config.json", "{\"projects\": [\n");
  ConfigRepository repo(dir / "config.json");
  ConfigLoadResult loaded = repo.load();
  EXPECT_EQ(loaded.config, AppConfig{});
  ASSERT_TRUE(loaded.error);
  // Just the prefix is compared, which leaves the detail after it free to change.
  EXPECT_TRUE(loaded.error->message.starts_with("JSON ist ungültig: "));

  auto saved = repo.save(AppConfig{});
  ASSERT_TRUE(saved.isErr());
  EXPECT_EQ(saved.error().message,
            "Die aktuelle Konfiguration konnte nicht gelesen werden. Speichern würde sie "
            "überschreiben – bitte erst die Datei reparieren und neu laden.");
  // The error carries the full path beside the message, so a caller can point at the file to
  // repair.
  EXPECT_EQ(saved.error().path, (dir / "config.json").string());
  EXPECT_EQ(dir.read("config.json"), "{\"projects\": [\n");
  EXPECT_EQ(backupCount(dir, "config"), 0u) << "the configuration is never copied aside";
}

// The text is valid JSON and fails on its content alone. That is why loaded.error stays empty and
// the reason is found in issues, yet the effect on save is the same as for a damaged file.
TEST(ConfigRepository, ValidationErrorsKeepTheFileAndReportTheIssues) {
  TempDir dir;
  std::string content =
      R"({"projects":[{"id":"a","path":"/p","presets":[{"id":"x","commandMode":"custom"}]}]})";
  dir.write("config.json", content);
  ConfigRepository repo(dir / "config.json");
  ConfigLoadResult loaded = repo.load();
  EXPECT_EQ(loaded.config, AppConfig{});
  ASSERT_FALSE(loaded.issues.empty());
  EXPECT_TRUE(loaded.issues[0].isError());
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(repo.save(AppConfig{}).isErr());
  EXPECT_EQ(dir.read("config.json"), content);

  // Repaired on disk and loaded again: saving is allowed once more.
  dir.write("config.json", R"({"projects":[]})");
  // The result is dropped on purpose: the call is made so that the same repository object takes
  // note of the repaired file. This is the order the refusal text asks for, first repair, then
  // load again.
  repo.load();
  EXPECT_TRUE(repo.save(AppConfig{}).isOk());
}

// Of the two steps, pub_get is dropped with one warning and clean is kept. A warning does not
// block saving, so the save that follows writes the shortened list and pub_get is gone from the
// file.
TEST(ConfigRepository, WarningsOnlyLoadTheFileAndAllowSaving) {
  TempDir dir;
  dir.write("config.json", R"({"schemaVersion":1,"projects":[{"id":"a","path":"/p","presets":[)"
                           R"({"id":"x","preSteps":["pub_get","clean"]}]}]})");
  ConfigRepository repo(dir / "config.json");
  ConfigLoadResult loaded = repo.load();
  ASSERT_EQ(loaded.config.projects.size(), 1u);
  EXPECT_EQ(loaded.config.projects[0].presets[0].preSteps, std::vector<PreStep>{PreStep::clean});
  ASSERT_EQ(loaded.issues.size(), 1u);
  EXPECT_FALSE(loaded.issues[0].isError());

  ASSERT_TRUE(repo.save(loaded.config).isOk());
  Json written = Json::parse(dir.read("config.json"));
  EXPECT_EQ(written["schemaVersion"], 1);
  EXPECT_EQ(written["projects"][0]["presets"][0]["preSteps"], Json::array({"clean"}));
}

TEST(ConfigRepository, AFileOfANewerVersionIsReadButNeverOverwritten) {
  struct Case {
    const char* version;
    bool newer;
  };
  // The second number is 2^64 - 1, the largest unsigned 64-bit value. Read as a signed number it
  // would turn into -1 and pass for an old version, so it guards the comparison. Versions 1 and 0
  // may be overwritten.
  const Case cases[] = {{"2", true}, {"18446744073709551615", true}, {"1", false}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    // The key "neu" is foreign to this version; it stands for data that a save from the loaded
    // configuration could lose.
    const std::string text = std::string(R"({"schemaVersion":)") + c.version +
                             R"(,"projects":[{"id":"a","path":"/p","neu":{"x":1}}]})";
    dir.write("config.json", text);
    ConfigRepository repo(dir / "config.json");
    ConfigLoadResult loaded = repo.load();
    ASSERT_EQ(loaded.config.projects.size(), 1u) << "the file is read all the same";
    EXPECT_FALSE(loaded.error);

    auto saved = repo.save(loaded.config);
    if (!c.newer) {
      EXPECT_TRUE(saved.isOk());
      continue;
    }
    ASSERT_TRUE(saved.isErr());
    EXPECT_EQ(saved.error().message, std::string("config.json stammt von einer neueren Version "
                                                 "(schemaVersion ") +
                                         c.version + ") und wird nicht überschrieben.");
    EXPECT_EQ(saved.error().path, (dir / "config.json").string());
    EXPECT_EQ(dir.read("config.json"), text) << "nothing of the newer file is lost";
  }
}

// --- runs ---

BuildRun run(const char* id, const char* started, RunStatus status) {
  // Fills in just the id, the start and the status; the other fields keep their defaults, so a
  // test sets what it needs on top.
  BuildRun r;
  r.id = id;
  r.startedAt = parseIsoDateTime(started).value();
  r.status = status;
  return r;
}

TEST(RunsRepository, StaleRunsAreCancelledWithAWarning) {
  TempDir dir;
  RunsRepository repo(dir / "runs.json");
  // The runs are saved in the order a, b, c with starts at 10:00, 11:00 and 09:00. Loading has to
  // give b, a, c, which shows that the order comes from the start time and not from the file.
  BuildRun running = run("a", "2024-05-01T10:00:00", RunStatus::running);
  running.warnings = {"alt"};
  BuildRun queued = run("b", "2024-05-01T11:00:00", RunStatus::queued);
  // A queued run that already has a finish time, to show that cancelling fills in a missing time
  // but does not replace one.
  queued.finishedAt = parseIsoDateTime("2024-05-01T11:30:00");
  BuildRun done = run("c", "2024-05-01T09:00:00", RunStatus::success);
  ASSERT_TRUE(repo.save({running, queued, done}).isOk());

  TimePoint now = parseIsoDateTime("2024-05-02T08:00:00").value();
  // The time is passed in, so the finish time given to a stale run can be compared exactly.
  RunsLoadResult loaded = repo.load(now);
  ASSERT_EQ(loaded.runs.size(), 3u);
  EXPECT_EQ(loaded.runs[0].id, "b") << "newest start first";
  EXPECT_EQ(loaded.runs[1].id, "a");
  // The whole record is compared: a run that had ended must come back without a new warning or any
  // other change.
  EXPECT_EQ(loaded.runs[2], done);
  for (const BuildRun& r : {loaded.runs[0], loaded.runs[1]}) {
    EXPECT_EQ(r.status, RunStatus::cancelled);
    // The new warning goes to the end, so the older "alt" of run a is still at the front, as
    // checked below.
    EXPECT_EQ(r.warnings.back(), "App wurde während des Builds beendet");
  }
  EXPECT_EQ(loaded.runs[1].finishedAt, now);
  EXPECT_EQ(loaded.runs[0].finishedAt, queued.finishedAt) << "a known finish time is kept";
  EXPECT_EQ(loaded.runs[1].warnings.front(), "alt");
}

TEST(RunsRepository, TimesWithMicrosecondsReadBackEqual) {
  using std::chrono::microseconds;
  TempDir dir;
  RunsRepository repo(dir / "runs.json");
  BuildRun finished = run("a", "2024-05-01T10:00:00", RunStatus::success);
  finished.startedAt += microseconds(123456);
  // Start 10:00:00.123456 plus three minutes and 7 µs gives 10:03:00.123463. Cutting to
  // milliseconds would lose the difference.
  finished.finishedAt = finished.startedAt + std::chrono::minutes(3) + microseconds(7);
  ChecklistItem item;
  item.key = "build";
  item.label = "Build";
  item.done = true;
  // Crosses a second: .123456 + .999001 makes 10:00:01.122457, so the carry is covered as well.
  item.doneAt = finished.startedAt + microseconds(999001);
  finished.checklist = {item};
  BuildRun whole = run("b", "2024-05-01T09:00:00.250", RunStatus::failed);
  ASSERT_TRUE(repo.save({finished, whole}).isOk());

  RunsLoadResult loaded = repo.load();
  ASSERT_EQ(loaded.runs.size(), 2u);
  EXPECT_EQ(loaded.runs[0], finished);
  EXPECT_EQ(loaded.runs[1], whole);
  std::string text = dir.read("runs.json");
  // The closing quote in the searched text matters: it pins the number of digits, as .250000 would
  // not match the second search.
  EXPECT_NE(text.find("T10:00:00.123456\""), std::string::npos) << text;
  EXPECT_NE(text.find("T09:00:00.250\""), std::string::npos) << "milliseconds stay three digits";
}

TEST(RunsRepository, WritesTheDocumentAndDropsRunsWithoutId) {
  TempDir dir;
  dir.write(
      "runs.json",
      R"({"schemaVersion":1,"runs":[{"id":"","status":"success"},5,{"id":"x","status":"failed"}]})");
  RunsRepository repo(dir / "runs.json");
  RunsLoadResult loaded = repo.load();
  // Three entries go in: one with an empty id, a bare number and one with an id. The first two are
  // skipped without making the document count as damaged.
  ASSERT_EQ(loaded.runs.size(), 1u);
  EXPECT_EQ(loaded.runs[0].id, "x");

  ASSERT_TRUE(repo.save({}).isOk());
  // Saving replaces the whole document, so x is gone, and an empty list is still written out as an
  // array beside the version.
  EXPECT_EQ(dir.read("runs.json"), "{\n  \"schemaVersion\": 1,\n  \"runs\": []\n}\n");
}

TEST(RunsRepository, DamagedFileIsCopiedAsideAndReplacedOnlyBySave) {
  TempDir dir;
  dir.write("runs.json", "{\"runs\": [ oops");
  RunsRepository repo(dir / "runs.json");
  RunsLoadResult loaded = repo.load();
  EXPECT_TRUE(loaded.runs.empty());
  ASSERT_TRUE(loaded.error);
  ASSERT_TRUE(loaded.corruptBackupPath);
  EXPECT_TRUE(fs::path(*loaded.corruptBackupPath).filename().string().starts_with("runs.corrupt-"));
  EXPECT_EQ(readFile(*loaded.corruptBackupPath), "{\"runs\": [ oops");
  // load() makes the copy but leaves the original as it was; the save below is what replaces it,
  // and it may do so because the copy exists.
  EXPECT_EQ(dir.read("runs.json"), "{\"runs\": [ oops");

  ASSERT_TRUE(repo.save({run("n", "2024-01-01T00:00:00", RunStatus::success)}).isOk());
  EXPECT_EQ(repo.load().runs.size(), 1u);
}

TEST(RunsRepository, WithoutABackupTheDamagedFileIsNeverOverwritten) {
  TempDir dir;
  dir.write("runs.json", "not json at all");
  // Has to come before load(), since that is the moment the copy is attempted.
  blockBackups(dir, "runs");
  RunsRepository repo(dir / "runs.json");
  RunsLoadResult loaded = repo.load();
  ASSERT_TRUE(loaded.error);
  EXPECT_FALSE(loaded.corruptBackupPath);

  auto saved = repo.save({run("n", "2024-01-01T00:00:00", RunStatus::success)});
  ASSERT_TRUE(saved.isErr());
  EXPECT_TRUE(
      saved.error().message.starts_with("Die Datei ist beschädigt und konnte nicht gesichert"))
      << saved.error().message;
  EXPECT_EQ(dir.read("runs.json"), "not json at all");
}

// A history that is no UTF-8 is damaged, wherever the bad byte sits, and the
// error names it; a valid file of the same shape loads.
TEST(RunsRepository, AFileThatIsNoUtf8IsDamagedAndTheErrorNamesTheByte) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<size_t> badByte;
  };
  const std::string head = R"({"schemaVersion":1,"runs":[{"id":"a","projectId":"p",)"
                           R"("startedAt":"2024-01-01T00:00:00","status":"success","notes":")";
  const std::string tail = R"("}]})";
  // The expected byte counts from zero. In the second case x sits at head.size(), so the bad byte
  // is one further. For a cut or overlong sequence the first byte of the sequence is named. In the
  // last case the JSON text is 29 bytes long, at offsets 0 to 28, so the byte after it is 29.
  const Case cases[] = {
      {"valid", head + "Größe ✓" + tail, std::nullopt},
      {"a lone continuation byte", head + "x\x80" + tail, head.size() + 1},
      {"a cut sequence", head + "\xe2\x82" + tail, head.size()},
      {"an overlong form", head + "\xc0\xaf" + tail, head.size()},
      {"outside a string",
       R"({"schemaVersion":1,"runs":[]})"
       "\xff",
       29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("runs.json", c.text);
    RunsRepository repo(dir / "runs.json");
    RunsLoadResult loaded = repo.load();
    if (!c.badByte) {
      EXPECT_FALSE(loaded.error);
      ASSERT_EQ(loaded.runs.size(), 1u);
      EXPECT_EQ(loaded.runs[0].notes, "Größe ✓");
      continue;
    }
    EXPECT_TRUE(loaded.runs.empty());
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->message,
              "Datei nicht lesbar: kein gültiges UTF-8 (Byte " + std::to_string(*c.badByte) + ")");
    ASSERT_TRUE(loaded.corruptBackupPath);
    // The copy has to hold the raw bytes, the invalid ones included, and not a repaired text.
    EXPECT_EQ(readFile(*loaded.corruptBackupPath), c.text);
  }
}

// --- upload history ---

UploadRecord upload(const char* project, StoreTarget store, int minute) {
  // The minute serves as time offset and as build number, so a higher number also means a later
  // upload.
  UploadRecord r;
  r.projectId = project;
  r.store = store;
  r.uploadedAt = parseIsoDateTime("2024-05-01T10:00:00").value() + std::chrono::minutes(minute);
  r.buildNumber = minute;
  return r;
}

TEST(UploadHistoryRepository, KeepsTheTenNewestPerProjectAndStore) {
  std::vector<UploadRecord> records;
  // 16 records go in: twelve, three and one for the three pairs of project and store. The limit
  // applies to each pair, so 10 + 3 + 1 = 14 remain, and of the twelve it is minutes 0 and 1 that
  // go.
  for (int i = 0; i < 12; ++i) records.push_back(upload("a", StoreTarget::googlePlay, i));
  for (int i = 0; i < 3; ++i) records.push_back(upload("a", StoreTarget::appStore, i));
  records.push_back(upload("b", StoreTarget::googlePlay, 1));

  TempDir dir;
  UploadHistoryRepository repo(dir / "uploads.json");
  ASSERT_TRUE(repo.save(records).isOk());
  UploadsLoadResult loaded = repo.load();
  ASSERT_EQ(loaded.records.size(), 14u);
  size_t play = 0;
  for (const UploadRecord& r : loaded.records) {
    if (r.projectId == "a" && r.store == StoreTarget::googlePlay) {
      ++play;
      EXPECT_GE(r.buildNumber.value(), 2) << "the two oldest are dropped";
    }
  }
  EXPECT_EQ(play, 10u);
  // Newest first across all pairs. Equal times occur, for instance at minute 2 in both stores of
  // project a, and they pass because the comparison is strict.
  EXPECT_TRUE(
      std::is_sorted(loaded.records.begin(), loaded.records.end(),
                     [](const auto& x, const auto& y) { return x.uploadedAt > y.uploadedAt; }));
}

TEST(UploadHistoryRepository, InvalidRecordsAreDroppedAndDamageIsReported) {
  TempDir dir;
  dir.write(
      "uploads.json",
      R"({"schemaVersion":1,"uploads":[{"projectId":"a","store":"GooglePlay","uploadedAt":"2024-01-01T00:00:00"},)"
      R"({"projectId":"a","store":"googlePlay"},)"
      R"({"projectId":"a","store":"googlePlay","uploadedAt":"2024-01-01T00:00:00","buildNumber":"42"}]})");
  UploadHistoryRepository repo(dir / "uploads.json");
  UploadsLoadResult loaded = repo.load();
  // The first record fails on the spelling of the store, the second has no upload time. The third
  // stays, and its build number is read from the text "42".
  ASSERT_EQ(loaded.records.size(), 1u);
  EXPECT_EQ(loaded.records[0].buildNumber, 42);

  // Valid JSON, but an array where an object is expected: that counts as damage too and gets a
  // copy.
  dir.write("uploads.json", "[]");
  loaded = repo.load();
  EXPECT_TRUE(loaded.records.empty());
  ASSERT_TRUE(loaded.error);
  ASSERT_TRUE(loaded.corruptBackupPath);
  EXPECT_EQ(readFile(*loaded.corruptBackupPath), "[]");
}

TEST(UploadHistoryRepository, WithoutABackupTheDamagedFileIsNeverOverwritten) {
  TempDir dir;
  dir.write("uploads.json", "{ broken");
  blockBackups(dir, "uploads");
  UploadHistoryRepository repo(dir / "uploads.json");
  UploadsLoadResult loaded = repo.load();
  ASSERT_TRUE(loaded.error);
  EXPECT_FALSE(loaded.corruptBackupPath);
  EXPECT_TRUE(repo.save({upload("a", StoreTarget::macos, 1)}).isErr());
  EXPECT_EQ(dir.read("uploads.json"), "{ broken");
}

// --- settings ---

TEST(SettingsRepository, AnythingUnusableGivesTheDefaults) {
  // An empty file, a wrong top-level type, a syntax error and invalid UTF-8 all end the same way.
  // Unlike runs and uploads, nothing is copied aside.
  for (const char* content : {"", "[1]", "{ broken", "\xff"}) {
    TempDir dir;
    dir.write("settings.json", content);
    EXPECT_EQ(SettingsRepository(dir / "settings.json").load(), AppSettings{}) << content;
    EXPECT_EQ(backupCount(dir, "settings"), 0u);
  }
  TempDir empty;
  EXPECT_EQ(SettingsRepository(empty / "settings.json").load(), AppSettings{});
}

TEST(SettingsRepository, SavesTheRecordAloneAndReadsItBack) {
  TempDir dir;
  SettingsRepository repo(dir / "settings.json");
  AppSettings settings;
  settings.maxParallelBuilds = 3;
  settings.aiDailyBudgetUsd = 2;
  ASSERT_TRUE(repo.save(settings).isOk());
  EXPECT_EQ(repo.load(), settings);
  Json written = Json::parse(dir.read("settings.json"));
  EXPECT_FALSE(written.contains("schemaVersion"));
  // Searches the raw text, because a comparison of parsed numbers would not tell 2 from 2.0.
  EXPECT_TRUE(dir.read("settings.json").find("\"aiDailyBudgetUsd\": 2.0") != std::string::npos);
}

// --- file modes ---

mode_t modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  // The mask strips the file type and keeps the permission bits along with setuid, setgid and
  // sticky. If stat fails, the zeroed struct gives 0, which no caller expects.
  return info.st_mode & 07777;
}

TEST(DocumentFiles, AreWrittenOwnerOnlyAlsoInPlaceOfAnOpenerFile) {
  TempDir dir;
  // The documents hold environment values of projects, secrets among them.
  ConfigRepository config(dir / "config.json");
  ASSERT_TRUE(config.createIfMissing().isOk());
  EXPECT_EQ(modeOf(dir / "config.json"), 0600u);
  ASSERT_TRUE(config.load().issues.empty());
  ::chmod((dir / "config.json").c_str(), 0644);
  // The file was opened up to 0644 just before, so this shows that a save sets the mode itself and
  // does not take over that of the file it replaces.
  ASSERT_TRUE(config.save(AppConfig{}).isOk());
  EXPECT_EQ(modeOf(dir / "config.json"), 0600u);

  SettingsRepository settings(dir / "settings.json");
  ASSERT_TRUE(settings.save(AppSettings{}).isOk());
  EXPECT_EQ(modeOf(dir / "settings.json"), 0600u);

  dir.write("runs.json", R"({"schemaVersion":1,"runs":[]})");
  ::chmod((dir / "runs.json").c_str(), 0644);
  RunsRepository runs(dir / "runs.json");
  // Loaded first so that the save follows the usual order on a file this repository did not write.
  runs.load();
  ASSERT_TRUE(runs.save({}).isOk());
  EXPECT_EQ(modeOf(dir / "runs.json"), 0600u);

  UploadHistoryRepository uploads(dir / "uploads.json");
  ASSERT_TRUE(uploads.save({}).isOk());
  EXPECT_EQ(modeOf(dir / "uploads.json"), 0600u);
}

}  // namespace
}  // namespace anvilo
