#include "server/run_list_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/http_client.h"

namespace anvilo {
namespace {

SharedRun shared(BuildRun run) { return std::make_shared<const BuildRun>(std::move(run)); }

BuildRun runWith(std::string id, std::string notes = {}) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = "kunde";
  run.startedAt = parseIsoDateTime("2024-05-01T10:00:00.250").value();
  run.status = RunStatus::success;
  run.notes = std::move(notes);
  return run;
}

// A run with everything a history holds: artifacts, a checklist, warnings,
// error lines and texts that need escapes.
BuildRun fullRun(std::string id) {
  BuildRun run = runWith(std::move(id), "Kunde hat „Freigabe\" bestätigt.\n\tZweite Zeile \\ Ende");
  run.finishedAt = run.startedAt + std::chrono::seconds(312);
  run.exitCode = 0;
  run.commandLine = "flutter build apk --dart-define=A='x y' --build-number=7";
  run.projectName = "Bäckerei Müller";
  run.platform = BuildPlatform::android;
  run.buildNumber = 7;
  run.versionName = "1.4.0";
  run.gitDirty = true;
  run.artifacts = {Artifact{.type = ArtifactType::apk,
                            .sourcePath = "/p/app.apk",
                            .sizeBytes = 48'123'456,
                            .sha256 = std::string(64, 'f')}};
  run.checklist = {ChecklistItem{.key = "tested", .label = "Getestet", .done = true}};
  run.warnings = {"Git-Arbeitsbaum hat ungesicherte Änderungen"};
  run.errorSummary = {"lib/main.dart:1:2: Error: 'x' \x01"};
  run.kind = RunKind::upload;
  run.relatedRunId = "build-1";
  return run;
}

// The text the route wrote before it kept an encoding: the whole list as one
// document.
std::string documentOf(const RunList& runs) {
  Json list = Json::array();
  for (const SharedRun& run : runs) list.push_back(run->toJson());
  return dumpJson(list);
}

TEST(RunListCache, WritesTheListAsTheWholeDocumentWouldBeWritten) {
  struct Case {
    const char* name;
    RunList runs;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one plain run", {shared(runWith("a"))}},
      {"full runs", {shared(fullRun("a")), shared(runWith("b")), shared(fullRun("c"))}},
      // Invalid UTF-8 is replaced the same way in a run as in the list.
      {"invalid UTF-8", {shared(runWith("a", "kaputt \xC3\x28 \xFF")), shared(runWith("b"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunListCache cache;
    EXPECT_EQ(*cache.encode(c.runs)->text(), documentOf(c.runs));
    EXPECT_EQ(cache.lastEncodedRuns(), c.runs.size());
  }
}

TEST(RunListCache, AListOfTheSameRunsKeepsItsEncoding) {
  RunListCache cache;
  const RunList runs = {shared(fullRun("a")), shared(runWith("b"))};
  std::shared_ptr<const EncodedJson> first = cache.encode(runs);
  // A new list of the same objects, as a notifier sets after a change that
  // touched none of them.
  const RunList copy = runs;
  EXPECT_EQ(cache.encode(copy), first);
  EXPECT_EQ(cache.encode(runs), first);

  // Equal content is not the same run: the list has changed.
  const RunList equalRuns = {shared(fullRun("a")), shared(runWith("b"))};
  std::shared_ptr<const EncodedJson> again = cache.encode(equalRuns);
  EXPECT_NE(again, first);
  EXPECT_EQ(*again->text(), *first->text());
}

TEST(RunListCache, OnlyRunsThatAreNewToTheListAreEncodedAgain) {
  const SharedRun a = shared(fullRun("a"));
  const SharedRun b = shared(runWith("b", "alt"));
  const SharedRun c = shared(fullRun("c"));
  const SharedRun changedB = shared(runWith("b", "neu"));
  const SharedRun d = shared(runWith("d"));
  struct Case {
    const char* name;
    RunList after;
    size_t encoded;
  };
  const Case cases[] = {
      {"one run replaced", {a, changedB, c}, 1},
      {"a run in front", {d, a, b, c}, 1},
      {"a run removed", {a, c}, 0},
      {"the order changed", {c, b, a}, 0},
      {"everything new", {d, changedB}, 2},
      {"a run twice", {a, a, b, c}, 0},
  };
  for (const Case& step : cases) {
    SCOPED_TRACE(step.name);
    RunListCache cache;
    const RunList before = {a, b, c};
    std::shared_ptr<const EncodedJson> old = cache.encode(before);
    const std::string oldText = *old->text();

    std::shared_ptr<const EncodedJson> now = cache.encode(step.after);
    EXPECT_EQ(*now->text(), documentOf(step.after));
    EXPECT_EQ(cache.lastEncodedRuns(), step.encoded);
    // An answer still being written keeps the text it was given.
    EXPECT_EQ(*old->text(), oldText);
  }
}

TEST(RunListCache, FollowsAChainOfChanges) {
  RunListCache cache;
  RunList runs = {shared(runWith("a")), shared(fullRun("b"))};
  const std::function<void(RunList&)> changes[] = {
      [](RunList& list) { list.insert(list.begin(), shared(runWith("c", "neu"))); },
      [](RunList& list) { list[1] = shared(runWith("a", "Notiz")); },
      [](RunList& list) { list.erase(list.begin()); },
      [](RunList& list) { list.clear(); },
      [](RunList& list) { list.push_back(shared(fullRun("d"))); },
  };
  cache.encode(runs);
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    changes[i](runs);
    EXPECT_EQ(*cache.encode(runs)->text(), documentOf(runs));
  }
}

TEST(EncodedJson, CompressesOnceAndKeepsTheCompressedText) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) text += (i ? ",\"Zeile " : "\"Zeile ") + std::to_string(i) + "\"";
  text += "]";
  const EncodedJson encoded(text);
  EXPECT_EQ(*encoded.text(), text);
  const std::shared_ptr<const std::string> gzipped = encoded.gzipped();
  EXPECT_EQ(test::gunzip(*gzipped), text);
  EXPECT_LT(gzipped->size(), text.size() / 4);
  EXPECT_EQ(encoded.gzipped(), gzipped) << "compressed again";
}

}  // namespace
}  // namespace anvilo
