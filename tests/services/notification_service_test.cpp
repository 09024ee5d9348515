/*
 * Checks how notifications about finished build runs are worded and how they are delivered, either
 * to a sink callback or to a platform object. The parameterised suites vary one part of a finished
 * run at a time and compare complete strings, while the later tests drive a service through its
 * calls. The service takes over its RecordingPlatform, so a test watches a PlatformLog of its own,
 * which also scripts the platform's answers and failures. Each log is declared before its service,
 * because the platform keeps a reference to it.
 */
#include "services/notification_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace anvilo {
namespace {

using namespace std::chrono_literals;
using Shown = std::vector<std::pair<std::string, std::string>>;

// What a platform saw; outlives the platform the service owns.
struct PlatformLog {
  // One entry per attempt, also for attempts that answer false or throw, so the size counts the
  // tries.
  std::vector<std::string> setUps;
  // Holds only what got through; a throwing show() leaves no entry.
  Shown shown;
  // Answers of the coming set-ups, oldest first; once used up, set-up succeeds.
  std::vector<bool> setUpAnswers;
  // Checked before setUpAnswers, so a throwing set-up does not use up an answer.
  bool throwOnSetUp = false;
  bool throwOnShow = false;
};

class RecordingPlatform : public NotificationPlatform {
 public:
  explicit RecordingPlatform(PlatformLog& log) : log_(log) {}

  bool setUp(std::string_view applicationName) override {
    log_.setUps.emplace_back(applicationName);
    if (log_.throwOnSetUp) throw std::runtime_error("no notification centre");
    if (log_.setUpAnswers.empty()) return true;
    // Copied into a plain bool before the erase; the proxy that front() of a vector<bool> returns
    // would refer to an erased bit.
    const bool answer = log_.setUpAnswers.front();
    log_.setUpAnswers.erase(log_.setUpAnswers.begin());
    return answer;
  }
  void show(std::string_view title, std::string_view body) override {
    if (log_.throwOnShow) throw std::runtime_error("denied");
    log_.shown.emplace_back(title, body);
  }

 private:
  // A reference, so flags a test flips after building the service still take effect.
  PlatformLog& log_;
};

NotificationService withPlatform(PlatformLog& log) {
  return NotificationService(std::make_unique<RecordingPlatform>(log));
}

// The run all wording tests start from; unchanged it reads "Kundenapp · Android Release · 1.4.0+17
// · 45s".
BuildRun finishedRun() {
  BuildRun run;
  run.projectId = "p-1";
  run.presetId = "s-1";
  run.projectName = "Kundenapp";
  run.presetName = "Android Release";
  run.versionName = "1.4.0";
  run.buildNumber = 17;
  run.status = RunStatus::success;
  // A fixed point in time keeps the tests independent of the clock; only the distance to
  // finishedAt enters the texts.
  run.startedAt = TimePoint(std::chrono::hours(24 * 20000));
  run.finishedAt = run.startedAt + 45s;
  return run;
}

struct DurationCase {
  std::chrono::milliseconds duration;
  const char* text;
};

class NotificationDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(NotificationDuration, Formats) {
  EXPECT_EQ(NotificationService::formatDuration(GetParam().duration), GetParam().text);
}

// Parts of a second are cut off, not rounded: 59999ms stays "59s" and 125900ms is 125 whole
// seconds, 2 * 60 + 5. Minutes are the largest unit, so 3725s gives 62 * 60 + 5 and no hours.
INSTANTIATE_TEST_SUITE_P(Cases, NotificationDuration,
                         testing::Values(DurationCase{0ms, "0s"}, DurationCase{45s, "45s"},
                                         DurationCase{59999ms, "59s"}, DurationCase{60s, "1m 0s"},
                                         DurationCase{125s, "2m 5s"},
                                         DurationCase{125900ms, "2m 5s"},
                                         DurationCase{3725s, "62m 5s"}),
                         [](const testing::TestParamInfo<DurationCase>& info) {
                           // Names the case by its milliseconds, which keeps 125s ("125000ms") and
                           // 125900ms apart; GoogleTest wants unique names within a suite.
                           return std::to_string(info.param.duration.count()) + "ms";
                         });

struct TitleCase {
  RunStatus status;
  const char* title;
};

class NotificationTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(NotificationTitle, DependsOnlyOnTheStatus) {
  // Even a clean or upload run is announced as "Build ...", so the kind must not leak into the
  // title.
  for (const RunKind kind : {RunKind::build, RunKind::clean, RunKind::upload, RunKind::fix}) {
    BuildRun run = finishedRun();
    run.status = GetParam().status;
    run.kind = kind;
    Shown sent;
    NotificationService service([&sent](std::string title, std::string body) {
      sent.emplace_back(std::move(title), std::move(body));
    });
    service.notifyFinished(run);
    // Stops the test here if nothing was sent, since the next line reads sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, GetParam().title) << kind;
  }
}

// The two states that are not final, running and queued, share the neutral title.
INSTANTIATE_TEST_SUITE_P(Cases, NotificationTitle,
                         testing::Values(TitleCase{RunStatus::success, "Build erfolgreich"},
                                         TitleCase{RunStatus::failed, "Build fehlgeschlagen"},
                                         TitleCase{RunStatus::cancelled, "Build abgebrochen"},
                                         TitleCase{RunStatus::running, "Build beendet"},
                                         TitleCase{RunStatus::queued, "Build beendet"}),
                         [](const testing::TestParamInfo<TitleCase>& info) {
                           return std::string(wire(info.param.status));
                         });

struct BodyCase {
  const char* name;
  // A plain function pointer suffices because the lambdas capture nothing; each one edits a fresh
  // run.
  void (*change)(BuildRun&);
  const char* body;
};

class NotificationBody : public testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBody, NamesProjectPresetVersionAndDuration) {
  BuildRun run = finishedRun();
  GetParam().change(run);
  EXPECT_EQ(NotificationService::finishedBody(run), GetParam().body);
}

// A missing end time drops the duration together with its separator, whereas a missing version
// keeps its place as a dash. The build number is appended even to that dash, giving "–+17". Ids
// step in only where names are absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationBody,
    testing::Values(BodyCase{"Full", [](BuildRun&) {},
                             "Kundenapp · Android Release · 1.4.0+17 · 45s"},
                    BodyCase{"Minutes", [](BuildRun& r) { r.finishedAt = r.startedAt + 125s; },
                             "Kundenapp · Android Release · 1.4.0+17 · 2m 5s"},
                    BodyCase{"NoEndTime", [](BuildRun& r) { r.finishedAt.reset(); },
                             "Kundenapp · Android Release · 1.4.0+17"},
                    BodyCase{"IdsWithoutNames",
                             [](BuildRun& r) {
                               r.projectName.reset();
                               r.presetName.reset();
                             },
                             "p-1 · s-1 · 1.4.0+17 · 45s"},
                    BodyCase{"NoVersion",
                             [](BuildRun& r) {
                               r.versionName.reset();
                               r.buildNumber.reset();
                             },
                             "Kundenapp · Android Release · – · 45s"},
                    BodyCase{"BuildNumberOnly", [](BuildRun& r) { r.versionName.reset(); },
                             "Kundenapp · Android Release · –+17 · 45s"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(NotificationService, CancelledWaitingRunIsAborted) {
  BuildRun run = finishedRun();
  run.status = RunStatus::cancelled;
  // A run without an end has no duration, so the body stops after the version although startedAt
  // is set.
  run.finishedAt.reset();
  PlatformLog log;
  NotificationService service = withPlatform(log);
  service.notifyFinished(run);
  EXPECT_EQ(log.shown, (Shown{{"Build abgebrochen", "Kundenapp · Android Release · 1.4.0+17"}}));
}

TEST(NotificationService, SinkReceivesEverythingAndPlatformIsNeverSetUp) {
  Shown sent;
  NotificationService service([&sent](std::string title, std::string body) {
    sent.emplace_back(std::move(title), std::move(body));
  });
  service.initialize();
  // With a sink, ready() stays false even after initialize(), yet both messages arrive in order.
  EXPECT_FALSE(service.ready());
  service.notify("Hallo", "Welt");
  service.notifyFinished(finishedRun());
  EXPECT_EQ(sent, (Shown{{"Hallo", "Welt"},
                         {"Build erfolgreich", "Kundenapp · Android Release · 1.4.0+17 · 45s"}}));
}

TEST(NotificationService, SinkErrorsAreSwallowed) {
  NotificationService service(
      [](std::string, std::string) { throw std::runtime_error("channel closed"); });
  EXPECT_NO_THROW(service.notify("a", "b"));
  EXPECT_NO_THROW(service.notifyFinished(finishedRun()));
}

TEST(NotificationService, SetsUpOnceUnderTheApplicationName) {
  PlatformLog log;
  NotificationService service = withPlatform(log);
  EXPECT_FALSE(service.ready());
  service.initialize();
  EXPECT_TRUE(service.ready());
  // Neither a second initialize() nor the notification sets the platform up again.
  service.initialize();
  service.notify("Titel", "Text");
  EXPECT_EQ(log.setUps, std::vector<std::string>{"qv Anvilo"});
  EXPECT_EQ(log.shown, (Shown{{"Titel", "Text"}}));
}

TEST(NotificationService, FailedSetUpDropsAndIsTriedAgainAtTheNextNotification) {
  PlatformLog log;
  // Each notification makes one attempt. The first two use up these answers and are lost; the
  // third finds the list empty, succeeds and shows only itself, so nothing is replayed.
  log.setUpAnswers = {false, false};
  NotificationService service = withPlatform(log);
  service.notify("eins", "1");
  service.notify("zwei", "2");
  EXPECT_TRUE(log.shown.empty());
  EXPECT_EQ(log.setUps.size(), 2u);
  EXPECT_FALSE(service.ready());

  service.notify("drei", "3");
  EXPECT_TRUE(service.ready());
  EXPECT_EQ(log.setUps.size(), 3u);
  EXPECT_EQ(log.shown, (Shown{{"drei", "3"}}));
}

TEST(NotificationService, ThrowingPlatformIsSwallowed) {
  PlatformLog log;
  log.throwOnSetUp = true;
  NotificationService service = withPlatform(log);
  EXPECT_NO_THROW(service.notify("a", "b"));
  EXPECT_FALSE(service.ready());

  // Now set-up works and only showing fails: the message is lost, but the service stays ready. The
  // two attempts are the one that threw and this one.
  log.throwOnSetUp = false;
  log.throwOnShow = true;
  EXPECT_NO_THROW(service.notifyFinished(finishedRun()));
  EXPECT_TRUE(service.ready());
  EXPECT_EQ(log.setUps.size(), 2u);
  EXPECT_TRUE(log.shown.empty());
}

TEST(NotificationService, WithoutSinkOrPlatformDropsEverything) {
  NotificationService service;
  service.initialize();
  EXPECT_FALSE(service.ready());
  EXPECT_NO_THROW(service.notify("a", "b"));
}

}  // namespace
}  // namespace anvilo
