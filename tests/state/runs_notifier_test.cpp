/*
 * Tests the notifier that holds the list of build runs in memory and saves it to "runs.json".
 * Upserts, notes and removals start a delayed save, while checklist changes and saveNow write
 * without the delay. The first fixture gives the notifier no pool, so its tests read the file
 * straight after saveNow; the second passes a thread pool, so its tests join the pool or await
 * flush before they read. Delayed saves fire only while a test runs the io_context. The list holds
 * shared runs that a change replaces rather than edits, so a copied list keeps showing the earlier
 * state.
 */
#include "state/runs_notifier.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "services/checklist_templates.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::utcTime;

// The minute is what orders runs by start: 30 is newer than 10. Project "p" and preset "release"
// are fixed, so lookups by project and preset match unless a test changes a field.
BuildRun makeRun(const char* id, int minute = 0, RunStatus status = RunStatus::success) {
  BuildRun run;
  run.id = id;
  run.projectId = "p";
  run.presetId = "release";
  run.startedAt = utcTime(2024, 5, 1, 10, minute);
  run.status = status;
  return run;
}

ChecklistItem item(std::string_view key, bool done = false) {
  ChecklistItem out;
  out.key = std::string(key);
  out.label = std::string(key);
  out.done = done;
  // A done item carries a time in May, while the tests toggle with times in June, so a kept time
  // can be told from a new one.
  if (done) out.doneAt = utcTime(2024, 5, 1);
  return out;
}

struct RunsFixture : testing::Test {
  TempDir dir;
  asio::io_context context;
  RunsRepository repository{dir / "runs.json"};
  // Long enough that a slow machine does not fire it between two steps of a
  // test that expects it pending.
  std::chrono::milliseconds delay = 300ms;
  // The initializer uses the context, the repository and the delay, so all three must be declared
  // above it. A pointer lets tests destroy the notifier early.
  std::unique_ptr<RunsNotifier> notifier =
      std::make_unique<RunsNotifier>(context.get_executor(), repository, delay);
  int changes = 0;

  RunsFixture() {
    notifier->addListener([this] { ++changes; });
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const SharedRun& run : notifier->value()) out.push_back(run->id);
    return out;
  }

  // Says only whether the file exists. To detect a new write, a test first deletes the file and
  // then asks again.
  bool written() const { return fs::exists(dir / "runs.json"); }

  // The ids stored in "runs.json", in file order.
  std::vector<std::string> storedIds() const {
    std::vector<std::string> out;
    Json stored = Json::parse(dir.read("runs.json"));
    for (const Json& run : stored["runs"]) {
      out.push_back(run["id"].get<std::string>());
    }
    return out;
  }

  Json storedRun(size_t index) const { return Json::parse(dir.read("runs.json"))["runs"][index]; }

  // Runs the loop for a while; pending timers stay pending when it ends.
  void runFor(std::chrono::milliseconds time) {
    // A context that ran out of work stays stopped, and run_for would then return at once without
    // firing anything.
    context.restart();
    context.run_for(time);
  }

  // Runs the loop until no timer is left.
  void runAll() {
    context.restart();
    // With a save pending this blocks until its timer has fired and the write is done; with none
    // it returns immediately.
    context.run();
  }
};

TEST_F(RunsFixture, LoadsTheRunsNewestStartFirst) {
  // Saved out of order on purpose: minutes 1, 30 and 10 must come back as 30, 10, 1.
  std::vector<BuildRun> stored = {makeRun("old", 1), makeRun("new", 30), makeRun("mid", 10)};
  ASSERT_TRUE(repository.save(stored).isOk());
  notifier->load();
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_FALSE(notifier->corruptBackupPath());
  EXPECT_EQ(changes, 1);
}

TEST_F(RunsFixture, LoadedRunsOutliveTheirReplacementAndTheNotifier) {
  std::vector<BuildRun> stored = {makeRun("a", 3), makeRun("b", 2), makeRun("c", 1)};
  ASSERT_TRUE(repository.save(stored).isOk());
  notifier->load();
  // Copying the list copies the shared handles, not the runs, so entries can later be compared by
  // identity.
  const RunList before = notifier->value();
  ASSERT_EQ(before.size(), 3U);
  EXPECT_NE(before[0], before[1]);

  // The run is copied before the edit, because the one in the list is shared with every snapshot.
  BuildRun changed = *before[1];
  changed.notes = "neu";
  notifier->upsert(changed);
  EXPECT_EQ(notifier->value()[0], before[0]) << "an unchanged run stays shared";
  EXPECT_EQ(notifier->value()[1]->notes, "neu");
  EXPECT_EQ(notifier->value()[2], before[2]);

  // A snapshot taken before still reads the runs as they were loaded, after
  // the change and after the notifier and its list are gone.
  runAll();
  notifier.reset();
  // Compares contents with the saved runs, which also fails if a replaced run had been edited in
  // place.
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(*before[i], stored[i]);
}

TEST_F(RunsFixture, ADamagedFileLoadsEmptyAndKeepsItsBackupPath) {
  dir.write("runs.json", "{ not json");
  notifier->load();
  EXPECT_TRUE(notifier->value().empty());
  ASSERT_TRUE(notifier->corruptBackupPath());
  EXPECT_TRUE(fs::exists(*notifier->corruptBackupPath()));
  std::string backup = *notifier->corruptBackupPath();

  // A later load of a readable file does not forget where the copy went.
  fs::remove(dir / "runs.json");
  notifier->load();
  EXPECT_EQ(notifier->corruptBackupPath(), backup);
}

TEST_F(RunsFixture, TwoUpsertsOfANewRunGiveOneEntryInFrontAndOneDelayedWrite) {
  std::vector<BuildRun> stored = {makeRun("a")};
  ASSERT_TRUE(repository.save(stored).isOk());
  notifier->load();
  // With the file gone, its return is proof of a new write.
  fs::remove(dir / "runs.json");

  BuildRun fresh = makeRun("b", 5, RunStatus::running);
  notifier->upsert(fresh);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));
  runFor(100ms);
  EXPECT_FALSE(written());

  fresh.status = RunStatus::success;
  // About 100 ms have passed. The first timer would fire in another 200 ms, but this call starts
  // the full 300 ms again, so the check after the next 200 ms must still find no file.
  notifier->upsert(fresh);
  auto secondCall = std::chrono::steady_clock::now();
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"})) << "replaced in place";
  EXPECT_EQ(notifier->value().front()->status, RunStatus::success);

  // Past the first call's delay, short of the second's: the first timer is gone.
  runFor(delay - 100ms);
  EXPECT_FALSE(written());
  EXPECT_TRUE(notifier->savePending());

  runAll();
  EXPECT_GE(std::chrono::steady_clock::now() - secondCall, delay);
  ASSERT_TRUE(written());
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(storedRun(0)["status"], "success");
  EXPECT_FALSE(notifier->savePending());
}

TEST_F(RunsFixture, AnUpsertSharesTheRunsItDoesNotChange) {
  // Each new run goes to the front, so adding c, b, a yields a, b, c and puts "b" at index 1.
  for (const char* id : {"c", "b", "a"}) notifier->upsert(makeRun(id));
  RunList before = notifier->value();
  BuildRun changed = makeRun("b");
  changed.notes = "neu";
  notifier->upsert(changed);
  // This is a reference to the current list, while the earlier one had to be a copy to survive the
  // upsert.
  const RunList& after = notifier->value();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);
  EXPECT_EQ(after[1]->notes, "neu");
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(before[1]->notes, "") << "the earlier list keeps its run";
}

TEST_F(RunsFixture, ChangesOfAnUnknownRunDoNothing) {
  notifier->upsert(makeRun("a"));
  // Settles the save that the upsert left pending; otherwise the savePending checks in the loop
  // would fail whatever the operations do.
  notifier->saveNow();
  fs::remove(dir / "runs.json");
  RunList before = notifier->value();
  int changesBefore = changes;

  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"setNotes", [&] { notifier->setNotes("x", "n"); }},
      {"toggleChecklistItem", [&] { notifier->toggleChecklistItem("x", "k"); }},
      {"markUploaded", [&] { notifier->markUploaded("x"); }},
  };
  for (const auto& [name, operation] : operations) {
    operation();
    EXPECT_EQ(notifier->value(), before) << name;
    EXPECT_EQ(changes, changesBefore) << name;
    EXPECT_FALSE(notifier->savePending()) << name;
    EXPECT_FALSE(written()) << name;
  }
}

TEST_F(RunsFixture, NotesAndRemovalAreSavedWithTheDelay) {
  for (const char* id : {"b", "a"}) notifier->upsert(makeRun(id));
  notifier->setNotes("b", "Kunde informiert");
  EXPECT_EQ(notifier->runById("b")->notes, "Kunde informiert");
  EXPECT_FALSE(written());
  EXPECT_TRUE(notifier->savePending());
  runAll();
  // The list is a, b, because the later upsert went to the front, so the notes of "b" are at index
  // 1 in the file.
  EXPECT_EQ(storedRun(1)["notes"], "Kunde informiert");

  notifier->remove("a");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(notifier->savePending());
  runAll();
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"b"}));
}

TEST_F(RunsFixture, ToggleWritesAtOnceAndCancelsThePendingSave) {
  BuildRun run = makeRun("a");
  // The key "k" appears twice to show that a toggle reaches all items with that key and not just
  // the first.
  run.checklist = {item("k"), item("other", true), item("k")};
  notifier->upsert(run);
  // Makes sure there is a delayed save to cancel; without one the checks below would say nothing
  // about cancelling.
  ASSERT_TRUE(notifier->savePending());

  notifier->toggleChecklistItem("a", "k", utcTime(2024, 6, 1));
  EXPECT_FALSE(notifier->savePending());
  ASSERT_TRUE(written());
  // The reference points into the run that the notifier holds, so it may be used only until the
  // next change of that run.
  const std::vector<ChecklistItem>& checklist = notifier->runById("a")->checklist;
  ASSERT_EQ(checklist.size(), 3u);
  EXPECT_EQ(checklist[0], item("k").toggled(utcTime(2024, 6, 1)));
  EXPECT_EQ(checklist[1], item("other", true)) << "other keys stay as they were";
  EXPECT_EQ(checklist[2], item("k").toggled(utcTime(2024, 6, 1)));
  EXPECT_EQ(storedRun(0)["checklist"][2]["done"], true);

  // The cancelled delayed save does not write again.
  fs::remove(dir / "runs.json");
  runAll();
  EXPECT_FALSE(written());
}

TEST_F(RunsFixture, MarkUploadedTicksTheUploadItemsAndWritesAtOnce) {
  BuildRun run = makeRun("a");
  // The four items cover the cases: already done, version check, upload, and one that uploading
  // does not touch. Hence the expected true, true, true, false, with the first keeping its May
  // time.
  run.checklist = {item("build-erfolgreich", true), item(ChecklistTemplates::kVersionCheckKey),
                   item("play-store-hochgeladen"), item("kunde-informiert")};
  notifier->upsert(run);
  notifier->markUploaded("a", utcTime(2024, 6, 2));
  EXPECT_FALSE(notifier->savePending());
  ASSERT_TRUE(written());
  const std::vector<ChecklistItem>& checklist = notifier->runById("a")->checklist;
  std::vector<bool> done;
  for (const ChecklistItem& entry : checklist) done.push_back(entry.done);
  EXPECT_EQ(done, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(checklist[2].doneAt, utcTime(2024, 6, 2));
  EXPECT_EQ(checklist[0].doneAt, utcTime(2024, 5, 1)) << "a done item keeps its time";
  EXPECT_EQ(storedRun(0)["checklist"][2]["done"], true);
}

TEST_F(RunsFixture, SaveNowFlushesAndAFailedWriteKeepsTheState) {
  notifier->upsert(makeRun("a"));
  notifier->saveNow();
  EXPECT_FALSE(notifier->savePending());
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a"}));

  // A folder in place of the file: the write fails quietly.
  fs::remove(dir / "runs.json");
  fs::create_directories(dir / "runs.json");
  RunsRepository blocked(dir / "runs.json");
  // This second notifier is never loaded, so its list starts empty and holds just "b" after the
  // upsert.
  RunsNotifier failing(context.get_executor(), blocked, delay);
  failing.upsert(makeRun("b"));
  EXPECT_NO_THROW(failing.saveNow());
  EXPECT_EQ(failing.value().size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir / "runs.json"));
}

TEST_F(RunsFixture, DisposingCancelsAPendingSave) {
  notifier->upsert(makeRun("a"));
  // Destroying the notifier drops the delayed save instead of flushing it, so a caller that wants
  // to keep the last change has to save first.
  notifier.reset();
  runAll();
  EXPECT_FALSE(written());
}

TEST_F(RunsFixture, LooksUpRuns) {
  BuildRun failed = makeRun("newest", 30, RunStatus::failed);
  BuildRun otherPreset = makeRun("other", 20);
  otherPreset.presetId = "debug";
  // For "p" and "release" the search passes over "newest", which failed, and "other", which has
  // another preset. It stops at "good", which is newer than "older". lastRun ignores the status
  // and gives "newest".
  std::vector<BuildRun> stored = {failed, otherPreset, makeRun("good", 10), makeRun("older", 5)};
  ASSERT_TRUE(repository.save(stored).isOk());
  notifier->load();

  EXPECT_EQ(notifier->lastRun()->id, "newest");
  EXPECT_EQ(notifier->lastSuccessful("p", "release")->id, "good");
  EXPECT_EQ(notifier->lastSuccessful("p", "debug")->id, "other");
  EXPECT_EQ(notifier->lastSuccessful("q", "release"), nullptr);
  EXPECT_EQ(notifier->runById("older")->id, "older");
  EXPECT_EQ(notifier->runById("none"), nullptr);
  EXPECT_EQ(notifier->runs().size(), 4u);

  notifier->remove("newest");
  notifier->remove("other");
  notifier->remove("good");
  notifier->remove("older");
  EXPECT_EQ(notifier->lastRun(), nullptr);
}

// ---- writes on the blocking pool ----------------------------------------------

struct PooledRunsFixture : testing::Test {
  TempDir dir;
  asio::io_context context;
  asio::thread_pool pool{2};
  RunsRepository repository{dir / "runs.json"};
  std::unique_ptr<RunsNotifier> notifier = std::make_unique<RunsNotifier>(
      context.get_executor(), repository, 300ms, pool.get_executor());

  // The destructor body runs before any member is destroyed, so writes still on the pool finish
  // while the repository and the folder exist. Joining again after a test has already joined does
  // no harm.
  ~PooledRunsFixture() override { pool.join(); }

  // "runs.json" as the runs repository writes the list.
  std::string expectedFile(const RunList& runs) {
    std::vector<BuildRun> copies;
    for (const SharedRun& run : runs) copies.push_back(*run);
    // Writing the expected list through the same kind of repository, but to another file, keeps
    // the comparison independent of the file format.
    RunsRepository other(dir / "expected.json");
    EXPECT_TRUE(other.save(copies).isOk());
    return dir.read("expected.json");
  }

  // A history of ten thousand runs, loaded into the notifier.
  void loadManyRuns() {
    std::vector<BuildRun> runs;
    // The size makes the write slow enough to overlap with other work. Start minutes repeat after
    // 60 runs, so run-0 and run-60 share a start time and only the id tells them apart.
    for (int i = 0; i < 10'000; ++i) {
      BuildRun run = makeRun("", i % 60);
      run.id = "run-" + std::to_string(i);
      run.commandLine = "flutter build appbundle --release --build-number=" + std::to_string(i);
      run.checklist = {item("build", true), item("kunde")};
      run.warnings = {"Warnung " + std::to_string(i)};
      runs.push_back(std::move(run));
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(repository.save(runs).isOk());
    notifier->load();
    ASSERT_EQ(notifier->value().size(), 10'000u);
  }

  // Runs the loop until the flush has completed.
  Result<Unit, JsonStoreError> flush() {
    std::optional<Result<Unit, JsonStoreError>> result;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { result = co_await notifier->flush(); }, rethrow);
    // The loop below handles one event at a time and stops once the result is set, so it does not
    // wait for timers that are still pending. The coroutine refers to locals of this method, which
    // is sound only because the method stays until the result has arrived.
    context.restart();
    while (!result) context.run_one_for(10ms);
    return *result;
  }

  // The completion handler gets a null pointer on success. Throwing from it carries a coroutine's
  // exception out of the running context and into the test.
  static void rethrow(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  }
};

TEST_F(PooledRunsFixture, QuickSavesEndWithTheNewestList) {
  // Fifty saves are issued with no pause on a pool of two threads, so writes could overtake each
  // other. The last list, where the notes of "r0" read "Notiz 48", has to win.
  for (int i = 0; i < 50; ++i) {
    notifier->upsert(makeRun(("r" + std::to_string(i)).c_str(), i % 60));
    if (i % 3 == 0) notifier->setNotes("r0", "Notiz " + std::to_string(i));
    notifier->saveNow();
  }
  RunList last = notifier->value();
  // The context is never run in this test, so the newest list must reach the disk through the pool
  // alone.
  pool.join();
  EXPECT_EQ(dir.read("runs.json"), expectedFile(last));
  EXPECT_FALSE(fs::exists(dir / "runs.json.tmp"));
}

TEST_F(PooledRunsFixture, TheLoopGoesOnWhileALargeListIsWritten) {
  loadManyRuns();
  bool saved = false;
  // Stays empty if the timer never fires, which the test must tell apart from firing too late.
  std::optional<bool> timerBeforeSave;
  asio::steady_timer timer(context, 1ms);
  // If the write held up the loop, the flush would already have set the flag by the time this
  // handler ran, and false would be recorded.
  timer.async_wait([&](const boost::system::error_code&) { timerBeforeSave = !saved; });
  std::optional<Result<Unit, JsonStoreError>> flushed;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        flushed = co_await notifier->flush();
        saved = true;
      },
      rethrow);
  context.run();
  ASSERT_TRUE(timerBeforeSave);
  EXPECT_TRUE(*timerBeforeSave) << "the timer fired only after the write";
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(flushed->isOk());
  EXPECT_EQ(dir.read("runs.json"), expectedFile(notifier->value()));
}

TEST_F(PooledRunsFixture, AFlushReportsAFailedWrite) {
  fs::create_directories(dir / "runs.json");
  notifier->upsert(makeRun("a"));
  // The upsert left a delayed save behind; the flush takes it over, so nothing is pending
  // afterwards even though the write failed.
  Result<Unit, JsonStoreError> result = flush();
  ASSERT_TRUE(result.isErr());
  EXPECT_TRUE(result.error().message.starts_with("Datei nicht schreibbar: "))
      << result.error().message;
  EXPECT_EQ(result.error().path, (dir / "runs.json").string());
  EXPECT_FALSE(notifier->savePending());
  EXPECT_EQ(notifier->value().size(), 1u) << "the list stays for the next save";

  fs::remove(dir / "runs.json");
  // Nothing has changed since the failed flush, yet this one must write the list again.
  EXPECT_TRUE(flush().isOk());
  EXPECT_EQ(dir.read("runs.json"), expectedFile(notifier->value()));
}

TEST_F(PooledRunsFixture, ANotifierDestroyedDuringAWriteStillLeavesTheWholeFile) {
  loadManyRuns();
  notifier->upsert(makeRun("neu", 59));
  // Copied before the reset below, as the notifier's own list is gone after that.
  RunList last = notifier->value();
  notifier->saveNow();
  // The write of this large list may still be under way here, so it has to work on data that does
  // not belong to the notifier alone.
  notifier.reset();
  pool.join();
  EXPECT_EQ(dir.read("runs.json"), expectedFile(last));
}

}  // namespace
}  // namespace anvilo
