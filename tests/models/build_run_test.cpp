/*
 * Covers the record of a finished or running build and the queue entry that wraps one. JSON tests
 * compare exact text in both directions, which fixes key order and shows which defaults are left
 * out; the others set a few fields and check values computed from them, such as the version label,
 * the open checklist and the duration. The queue entry nests the run's own JSON, so a change in
 * the run's writer also changes the text expected there.
 */
#include "models/build_run.h"

#include <gtest/gtest.h>

#include "models/queue_info.h"

namespace anvilo {
namespace {

using namespace std::chrono;

// The key doubles as the label, which is why the expected JSON below shows "a" for both.
ChecklistItem item(const char* key, bool done) {
  ChecklistItem i;
  i.key = key;
  i.label = key;
  i.done = done;
  return i;
}

TEST(BuildRun, EmptyRunReadsWithItsDefaults) {
  BuildRun run = BuildRun::fromJson(Json::object());
  EXPECT_EQ(run.startedAt, TimePoint{});
  // A missing status reads as failed, and so does "Success" with a capital S below, so a run
  // counts as successful only with the exact word "success".
  EXPECT_EQ(run.status, RunStatus::failed);
  EXPECT_EQ(run.kind, RunKind::build);
  EXPECT_EQ(run, BuildRun{});
  EXPECT_EQ(BuildRun::fromJson(Json::parse(R"({"status":"Success"})")).status, RunStatus::failed);
}

TEST(BuildRun, WriterOrderAndPruning) {
  BuildRun run;
  run.id = "r1";
  run.startedAt = parseIsoDateTime("2024-05-01T12:00:00.000").value();
  // Eight keys remain when only id and start are set: empty strings and default enum values are
  // written, unset optionals are not.
  std::string expectedEmpty =
      R"({"id":"r1","projectId":"","presetId":"","platform":"other","commandMode":"flutter",)"
      R"("startedAt":"2024-05-01T12:00:00.000","status":"failed","commandLine":""})";
  EXPECT_EQ(run.toJson().dump(), expectedEmpty);

  // The input is already in the writer's order, so the dump must equal it exactly. An exitCode of
  // 0 has to survive, since zero is a real result and differs from an unset one.
  std::string full =
      R"({"id":"r2","projectId":"kunde-a","presetId":"android","projectName":"Kunde A",)"
      R"("presetName":"Android","platform":"android","commandMode":"custom",)"
      R"("startedAt":"2024-05-01T12:00:00.000","finishedAt":"2024-05-01T12:03:30.250",)"
      R"("status":"success","exitCode":0,"commandLine":"flutter build appbundle",)"
      R"("versionName":"1.4.0","buildNumber":17,"gitBranch":"main","gitCommit":"ab12cd3",)"
      R"("gitDirty":true,"logPath":"/logs/r2.log","artifactDir":"/b/kunde-a/android/1.4.0",)"
      R"("kind":"clean","relatedRunId":"r1",)"
      R"("artifacts":[{"type":"aab","sourcePath":"/p/app.aab","source":"flutterOutput"}],)"
      R"("checklist":[{"key":"a","label":"a","done":true}],"notes":"Notiz",)"
      R"("warnings":["w"],"errorSummary":["e1","e2"]})";
  BuildRun parsed = BuildRun::fromJson(Json::parse(full));
  EXPECT_EQ(parsed.toJson().dump(), full);
  EXPECT_EQ(BuildRun::fromJson(parsed.toJson()), parsed);
}

TEST(BuildRun, KindBuildFalseDirtAndEmptyNotesAreLeftOut) {
  BuildRun run;
  run.kind = RunKind::build;
  run.notes = "";
  run.gitDirty = false;
  Json json = run.toJson();
  // These three are dropped by value, not because they are unset: build, an empty note and false.
  // Reading a record without kind gives build again, so nothing is lost there.
  EXPECT_FALSE(json.contains("kind"));
  EXPECT_FALSE(json.contains("notes"));
  EXPECT_FALSE(json.contains("gitDirty"));
  run.kind = RunKind::clean;
  run.notes = "x";
  EXPECT_EQ(run.toJson()["kind"], "clean");
  EXPECT_EQ(run.toJson()["notes"], "x");
}

TEST(BuildRun, VersionLabel) {
  struct Case {
    std::optional<std::string> name;
    std::optional<int64_t> number;
    const char* label;
  };
  // A dash stands in for a missing name, and "+number" follows only if there is a number, so 5
  // without a name gives "–+5".
  const Case cases[] = {{"2.0.0", 5, "2.0.0+5"},
                        {std::nullopt, 5, "–+5"},
                        {"1.4.0", std::nullopt, "1.4.0"},
                        {std::nullopt, std::nullopt, "–"}};
  for (const auto& c : cases) {
    BuildRun run;
    run.versionName = c.name;
    run.buildNumber = c.number;
    EXPECT_EQ(run.versionLabel(), c.label);
  }
}

TEST(BuildRun, OpenChecklistOnlyForSuccessfulBuilds) {
  struct Case {
    RunKind kind;
    RunStatus status;
    std::vector<ChecklistItem> checklist;
    bool open;
  };
  // Three conditions must hold together: the run is a build, it succeeded, and at least one item
  // is not done. An empty checklist is therefore not open, and an upload with an undone item is
  // not either.
  const Case cases[] = {
      {RunKind::build, RunStatus::success, {}, false},
      {RunKind::build, RunStatus::failed, {item("a", false)}, false},
      {RunKind::build,
       RunStatus::success,
       {item("a", true), item("b", false), item("c", false)},
       true},
      {RunKind::build, RunStatus::success, {item("a", true)}, false},
      {RunKind::upload, RunStatus::success, {item("a", false)}, false},
  };
  for (const auto& c : cases) {
    BuildRun run;
    run.kind = c.kind;
    run.status = c.status;
    run.checklist = c.checklist;
    EXPECT_EQ(run.hasOpenChecklist(), c.open);
  }
  BuildRun run;
  // The counters ignore kind and status: this run still has the default status failed, yet counts
  // 3 items and 2 done.
  run.checklist = {item("a", true), item("b", false), item("c", true)};
  EXPECT_EQ(run.checklistTotal(), 3u);
  EXPECT_EQ(run.checklistDone(), 2u);
}

TEST(BuildRun, DurationOnlyOnceFinished) {
  BuildRun run;
  run.startedAt = TimePoint(seconds(1000));
  EXPECT_FALSE(run.duration());
  // 1090 s plus 5 ms minus 1000 s is 90005 ms, so the fraction of a second is kept. Without an end
  // time there is no duration at all, rather than zero.
  run.finishedAt = TimePoint(seconds(1090) + milliseconds(5));
  EXPECT_EQ(run.duration(), milliseconds(90005));
}

TEST(QueueEntryInfo, WritesAllKeysAndReadsLeniently) {
  QueueEntryInfo info;
  info.run.id = "r1";
  info.run.startedAt = parseIsoDateTime("2024-05-01T12:00:00.000").value();
  info.projectPath = "/p";
  info.label = "Android Prod";
  info.preSteps = {PreStep::clean};
  // The entry writes its own kind even when it is build, while the nested run leaves the same
  // value out.
  EXPECT_EQ(info.toJson().dump(),
            R"({"run":{"id":"r1","projectId":"","presetId":"","platform":"other",)"
            R"("commandMode":"flutter","startedAt":"2024-05-01T12:00:00.000","status":"failed",)"
            R"("commandLine":""},"projectPath":"/p","kind":"build","label":"Android Prod",)"
            R"("preSteps":["clean"]})");
  EXPECT_EQ(QueueEntryInfo::fromJson(info.toJson()), info);

  // A run that is not an object becomes a default run, and an unknown kind becomes build, so the
  // entry itself still loads.
  QueueEntryInfo lenient = QueueEntryInfo::fromJson(Json::parse(R"({"run":[],"kind":"x"})"));
  EXPECT_EQ(lenient.run, BuildRun{});
  EXPECT_EQ(lenient.kind, RunKind::build);
}

}  // namespace
}  // namespace anvilo
