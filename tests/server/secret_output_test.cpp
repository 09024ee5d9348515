// Secret values that a build's tool prints, followed through the headless
// backend: the "log" events, the run's log over the API and the log file show
// them masked, while a project without secrets keeps its output as printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Both tests pass this same text, once as API_TOKEN and once as GREETING, so a difference in
// masking can only come from the entry's name. kDsn is used the same way, under SENTRY_DSN and
// SENTRY_URL.
const std::string kToken = "tok-4711-sehr-geheim";
const std::string kDsn = "https://k3y@sentry.example/42";

// A flutter that prints the values it was given: through its environment and
// as its arguments (the dart defines), on both streams.
constexpr std::string_view kFakeFlutter = R"(if [ "$1" = build ]; then
  echo "Wert: ${API_TOKEN:-$GREETING}."
  echo "Argumente: $*"
  echo "Fehler mit ${API_TOKEN:-$GREETING}" >&2
  echo "kurz: ${DB_PWD:-abc}"
fi
exit 0
)";

// What one run left behind, as a client sees it.
struct RunOutput {
  // The bare line texts in the order they arrived, standard output and error mixed.
  std::vector<std::string> eventTexts;
  std::vector<std::string> apiTexts;
  // The whole file as one string. Its lines carry a mark such as " [out] " before the text, which
  // the two lists above lack.
  std::string logFile;
};

class SecretOutput : public ::testing::Test {
 protected:
  // The fake flutter and the project's pubspec are written before the backend starts. The settings
  // are read, changed in three places and sent back whole, so the other fields keep their values.
  void SetUp() override {
    tools.add("flutter", kFakeFlutter);
    home.write("kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    harness = std::make_unique<HarnessProcess>(home.path());
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    // Makes the build find the fake flutter instead of one installed on the machine.
    settings["extraPath"] = Json::array({tools.binDir().string()});
    settings["notifyOnFinish"] = false;
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
  }

  // Sends an authorised request to the backend; the path is relative to /api/v1. A null body, the
  // default, goes out as an empty body and not as the JSON text "null".
  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    return httpRequest(harness->port(), request);
  }

  // Builds the project's one preset and follows it to its end.
  RunOutput build(const Json& env, const Json& dartDefines) {
    RunOutput output;
    const Json project = {
        {"id", "kunde"},
        {"name", "Kunde"},
        {"path", (home / "kunde").string()},
        {"defaultEnv", env},
        {"presets", Json::array({Json{{"id", "apk"},
                                      {"name", "Android APK"},
                                      {"platform", "android"},
                                      {"outputType", "apk"},
                                      {"dartDefines", dartDefines}}})},
    };
    // The checks in here are EXPECT and not ASSERT, because gtest's ASSERT macros return without a
    // value and so don't compile in a function that returns one. Where going on makes no sense,
    // the function returns by hand.
    EXPECT_EQ(send("PUT", "/config/projects/kunde", project).status, 200);
    // Connected before the build is started, so that its first log lines can't go by unheard.
    auto events =
        WebSocketClient::connect(harness->port(), "/api/v1/events?token=" + harness->token());
    EXPECT_TRUE(events);
    if (!events) return output;
    ClientResponse started =
        send("POST", "/builds/preset", Json{{"projectId", "kunde"}, {"presetId", "apk"}});
    EXPECT_EQ(started.status, 200) << started.body;
    const std::string runId = jsonStringOr(started.json()["run"]["id"], "");
    // The run's last lines come before the queue event that follows its end.
    bool ended = false;
    // Set only by an empty queue event that comes after the run's own end. An empty queue seen
    // earlier, while ended is still false, doesn't count.
    bool finished = false;
    // The limit is checked between reads, so the loop can overrun it by one read of up to five
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> frame = events->read(5s);
      // No frame within five seconds also ends the loop. finished is then still false and the
      // check after the loop fails.
      if (!frame) break;
      std::optional<ApiEvent> event = ApiEvent::decode(*frame);
      if (!event) continue;
      // Log events of other runs are passed over; one event can hold several lines.
      if (event->topic == "log" && event->data["runId"] == runId) {
        for (const Json& line : event->data["lines"]) {
          output.eventTexts.push_back(jsonStringOr(line["x"], ""));
        }
      } else if (event->topic == "run" && event->data["id"] == runId) {
        const std::string status = jsonStringOr(event->data["status"], "");
        // Any status other than these two leaves the loop waiting, so a run that ends differently
        // shows up as a failed check on finished.
        ended = status == "success" || status == "failed";
      } else if (event->topic == "queue") {
        finished = ended && event->data.empty();
      }
    }
    EXPECT_TRUE(finished);
    // The API's log and the file are read only now, after the run has ended, so they can be
    // compared with the complete output.
    const Json log = send("GET", "/runs/" + runId + "/log").json();
    for (const Json& line : log["lines"]) {
      output.apiTexts.push_back(jsonStringOr(line["x"], ""));
    }
    const Json run = send("GET", "/runs/" + runId).json();
    output.logFile = readFile(jsonStringOr(run["logPath"], ""));
    return output;
  }

  // Members are destroyed in reverse order: the harness goes first, while the directories it was
  // given still exist.
  TempDir home;
  FakeTools tools;
  std::unique_ptr<HarnessProcess> harness;
};

// Compares whole lines. "Wert: ***." with its full stop therefore shows that the value alone was
// replaced and the text around it kept.
bool holds(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The line that starts so, or "".
std::string lineStarting(const std::vector<std::string>& texts, std::string_view start) {
  for (const std::string& text : texts) {
    if (text.starts_with(start)) return text;
  }
  // An empty result makes the callers' find return npos, so a missing line fails their check as
  // well.
  return "";
}

// Covers a secret from the environment and one from the dart defines, on both output streams, in
// the three places where a client can read them.
TEST_F(SecretOutput, ValuesOfSecretLookingEntriesAreMaskedEverywhere) {
  // DB_PWD's value is too short to search for in output; it stays visible.
  const RunOutput output =
      build(Json{{"API_TOKEN", kToken}, {"DB_PWD", "abc"}}, Json{{"SENTRY_DSN", kDsn}});
  for (const auto& [place, texts] :
       {std::pair{"events", output.eventTexts}, std::pair{"API", output.apiTexts}}) {
    SCOPED_TRACE(place);
    EXPECT_TRUE(holds(texts, "Wert: ***.")) << testing::PrintToString(texts);
    EXPECT_TRUE(holds(texts, "Fehler mit ***"));
    EXPECT_TRUE(holds(texts, "kurz: abc"));
    const std::string arguments = lineStarting(texts, "Argumente: ");
    // Searched as a part, since the line holds the other build arguments too. The define's name
    // stays readable and only its value is masked.
    EXPECT_NE(arguments.find("SENTRY_DSN=***"), std::string::npos) << arguments;
    // Goes through the complete output, so a value in a line that the checks above don't name is
    // found as well.
    for (const std::string& text : texts) {
      EXPECT_EQ(text.find(kToken), std::string::npos) << text;
      EXPECT_EQ(text.find(kDsn), std::string::npos) << text;
    }
  }
  EXPECT_EQ(output.logFile.find(kToken), std::string::npos) << output.logFile;
  EXPECT_EQ(output.logFile.find(kDsn), std::string::npos) << output.logFile;
  // The mark before the text and the line break after it show that masking leaves the file's line
  // format as it is.
  EXPECT_NE(output.logFile.find(" [out] Wert: ***.\n"), std::string::npos) << output.logFile;
  EXPECT_NE(output.logFile.find(" [err] Fehler mit ***\n"), std::string::npos) << output.logFile;
}

// The counterpart to the test above: the same two values under names that don't look secret must
// come through unchanged, even though one of them is a URL with a user part.
TEST_F(SecretOutput, AProjectWithoutSecretsKeepsItsOutput) {
  // API_TOKEN isn't set here, so the script's ${API_TOKEN:-$GREETING} falls back to GREETING and
  // prints the value in the same lines as before.
  const RunOutput output = build(Json{{"GREETING", kToken}}, Json{{"SENTRY_URL", kDsn}});
  const std::string& value = kToken;
  for (const auto& [place, texts] :
       {std::pair{"events", output.eventTexts}, std::pair{"API", output.apiTexts}}) {
    SCOPED_TRACE(place);
    EXPECT_TRUE(holds(texts, "Wert: " + value + ".")) << testing::PrintToString(texts);
    EXPECT_TRUE(holds(texts, "Fehler mit " + value));
    const std::string arguments = lineStarting(texts, "Argumente: ");
    EXPECT_NE(arguments.find("SENTRY_URL=" + kDsn), std::string::npos) << arguments;
  }
  EXPECT_NE(output.logFile.find(" [out] Wert: " + value + ".\n"), std::string::npos)
      << output.logFile;
}

}  // namespace
}  // namespace anvilo::test
