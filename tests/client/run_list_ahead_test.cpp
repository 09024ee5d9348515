#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/live_backend.h"

namespace anvilo::test {
namespace {

// A history with texts that need escapes and one without any, so both ways
// of the reader and the writer are in the answer.
constexpr const char* kHistory =
    R"({"schemaVersion":1,"runs":[)"
    R"({"id":"b","projectId":"kunde","startedAt":"2024-05-01T12:00:00.250","status":"failed",)"
    R"("notes":"\"Freigabe\" fehlt\n","errorSummary":["lib/main.dart:1: Error"]},)"
    R"({"id":"a","projectId":"kunde","projectName":"Bäckerei Müller",)"
    R"("startedAt":"2024-05-01T10:00:00.000","status":"success","exitCode":0}]})";

// The list the window finds written ahead is byte for byte the one a worker
// writes when asked, and asking again gives it once more.
TEST(RunListAhead, TheListWrittenAheadIsTheListAskedFor) {
  std::string answers[2];
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    BackendOptions options;
    options.writeRunListAhead = ahead;
    LiveBackend live(options);
    std::ofstream(live.paths().runsFile()) << kHistory;
    live.restart();
    ClientResponse first = live.request("GET", "/runs");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(live.request("GET", "/runs").body, first.body);
    answers[ahead] = first.body;
  }
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_NE(answers[0].find(R"("id":"b")"), std::string::npos) << answers[0];
  EXPECT_LT(answers[0].find(R"("id":"b")"), answers[0].find(R"("id":"a")"));
}

}  // namespace
}  // namespace anvilo::test
