#include "server/run_list_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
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

// Runs encodeOnPool for each list, all started before the loop runs, and
// gives the texts in the order of the lists.
std::vector<std::shared_ptr<const EncodedJson>> encodeAllOnPool(
    const std::shared_ptr<RunListCache>& cache, const std::vector<RunList>& lists) {
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(2);
  std::vector<std::shared_ptr<const EncodedJson>> texts(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    boost::asio::co_spawn(
        loop, RunListCache::encodeOnPool(cache, lists[i], pool.get_executor()),
        [&texts, i](std::exception_ptr error, std::shared_ptr<const EncodedJson> text) {
          EXPECT_FALSE(error);
          texts[i] = std::move(text);
        });
  }
  loop.run();
  pool.join();
  return texts;
}

// One request on the pool: runs the loop until nothing is left to do, a
// cache's idle timer included.
std::shared_ptr<const EncodedJson> askOnPool(boost::asio::io_context& loop,
                                             boost::asio::thread_pool& pool,
                                             const std::shared_ptr<RunListCache>& cache,
                                             const RunList& list) {
  std::shared_ptr<const EncodedJson> text;
  boost::asio::co_spawn(loop, RunListCache::encodeOnPool(cache, list, pool.get_executor()),
                        [&](std::exception_ptr error, std::shared_ptr<const EncodedJson> got) {
                          EXPECT_FALSE(error);
                          text = std::move(got);
                        });
  loop.restart();
  loop.run();
  return text;
}

TEST(RunListCache, WritesOnThePoolWhatItWritesOnTheLoop) {
  const SharedRun a = shared(fullRun("a"));
  const SharedRun b = shared(runWith("b", "kaputt \xC3\x28"));
  const SharedRun c = shared(fullRun("c"));
  const RunList first = {a, b};
  const RunList second = {c, a, b};
  auto cache = std::make_shared<RunListCache>();
  // Two requests for the list being written share one text; a later list is
  // written beside it.
  std::vector<std::shared_ptr<const EncodedJson>> texts =
      encodeAllOnPool(cache, {first, RunList(first), second});
  ASSERT_TRUE(texts[0] && texts[1] && texts[2]);
  EXPECT_EQ(*texts[0]->text(), documentOf(first));
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(*texts[2]->text(), documentOf(second));

  // Once written, the same list is the same text without another writing,
  // and a change writes only what is new.
  std::vector<std::shared_ptr<const EncodedJson>> again = encodeAllOnPool(cache, {second});
  EXPECT_EQ(again[0], texts[2]);
  const RunList third = {shared(runWith("d")), c, a, b};
  std::vector<std::shared_ptr<const EncodedJson>> changed = encodeAllOnPool(cache, {third});
  EXPECT_EQ(*changed[0]->text(), documentOf(third));
  EXPECT_EQ(cache->lastEncodedRuns(), 1u);
  EXPECT_EQ(cache->encode(third), changed[0]);
}

// A long list is written in parts side by side on the pool (one thread of
// the pool here, so the writer does parts itself too); the text and the runs'
// places in it are those of one writer.
TEST(RunListCache, ALongListWrittenInPartsIsTheSameText) {
  RunList runs;
  for (int i = 0; i < 4321; ++i) {
    const std::string id = "run-" + std::to_string(i);
    runs.push_back(shared(i % 3 == 0 ? fullRun(id) : runWith(id, i % 7 == 0 ? "„x“" : "")));
  }
  for (size_t threads : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(threads);
    auto cache = std::make_shared<RunListCache>();
    boost::asio::io_context loop;
    boost::asio::thread_pool pool(threads);
    auto onPool = [&](const RunList& list) { return askOnPool(loop, pool, cache, list); };
    std::shared_ptr<const EncodedJson> first = onPool(runs);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->text(), documentOf(runs));
    EXPECT_EQ(cache->lastEncodedRuns(), runs.size());

    // Copied from those places: a new run in front, one gone, one changed.
    RunList changed = runs;
    changed.erase(changed.begin() + 2000);
    changed[3000] = shared(fullRun("anders"));
    changed.insert(changed.begin(), shared(runWith("neu")));
    std::shared_ptr<const EncodedJson> second = onPool(changed);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->text(), documentOf(changed));
    EXPECT_EQ(cache->lastEncodedRuns(), 2u);
    EXPECT_EQ(cache->encode(changed), second) << "the loop's writer knows it";
    pool.join();
  }
}

// After the idle time without a request the text is let go; the next request
// writes it whole again, the same text.
TEST(RunListCache, AnIdleTextIsLetGoAndWrittenAgainWhenAskedFor) {
  RunList runs;
  for (int i = 0; i < 1500; ++i) runs.push_back(shared(fullRun("run-" + std::to_string(i))));
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(2);
  // Its timer belongs to the loop, so it ends before the loop.
  auto cache = std::make_shared<RunListCache>(std::chrono::milliseconds(1));
  auto ask = [&](const RunList& list) { return askOnPool(loop, pool, cache, list); };
  std::shared_ptr<const EncodedJson> first = ask(runs);
  ASSERT_TRUE(first);
  const std::weak_ptr<const EncodedJson> kept = first;
  const std::string text = *first->text();
  first.reset();
  EXPECT_TRUE(kept.expired()) << "the cache let go of the text";

  std::shared_ptr<const EncodedJson> again = ask(runs);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->text(), text);
  EXPECT_EQ(cache->lastEncodedRuns(), runs.size()) << "nothing left to copy from";
  pool.join();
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
