// The file inbox as programs outside the application use it: a Python
// process writes request files through a rename and collects the answers of
// the headless backend; and the notice gate of the backend's dispatch.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mcp/mcp_endpoint.h"
#include "server/backend_fixture.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An outside client: "send FOLDER ID PROJECT" writes a cancel request as
// "<id>.request.json" through a temporary name and a rename; "collect FOLDER
// ID" waits up to 15 s for the answer, removes it and prints it with the
// heartbeat's text as one JSON line ({"response": …, "alive": …}).
constexpr std::string_view kClient = R"(import json, os, sys, time

mode, folder, rid = sys.argv[1], sys.argv[2], sys.argv[3]
if mode == "send":
    os.makedirs(folder, exist_ok=True)
    request = {"id": rid, "kind": "cancel", "project": sys.argv[4], "runId": "nope",
               "createdAt": time.strftime("%Y-%m-%dT%H:%M:%S")}
    partial = os.path.join(folder, "." + rid + ".writing")
    with open(partial, "w", encoding="utf-8") as out:
        json.dump(request, out)
    os.rename(partial, os.path.join(folder, rid + ".request.json"))
    sys.exit(0)

answer = os.path.join(folder, rid + ".response.json")
deadline = time.monotonic() + 15
while not os.path.exists(answer):
    if time.monotonic() > deadline:
        print(json.dumps({"response": None}))
        sys.exit(3)
    time.sleep(0.05)
with open(answer, encoding="utf-8") as f:
    response = json.load(f)
os.remove(answer)
alive = None
if os.path.exists(os.path.join(folder, "app.alive")):
    with open(os.path.join(folder, "app.alive"), encoding="utf-8") as f:
        alive = f.read()
print(json.dumps({"response": response, "alive": alive}))
)";

class InboxClient : public ::testing::Test {
 protected:
  void SetUp() override {
    script = home.write("client.py", kClient);
    // The notice was read at version 2 only.
    home.write("Library/Application Support/com.qv.anvilo/settings.json",
               R"({"acceptedDisclaimerVersion":2})");
    harness = std::make_unique<HarnessProcess>(home.path());
  }

  fs::path inbox() const {
    return home / "Library" / "Application Support" / "com.qv.anvilo" / "mcp-inbox";
  }

  ShellOutcome client(const std::string& arguments) {
    return runShell(systemPython() + " " + script.string() + " " + arguments);
  }

  ClientResponse send(std::string method, std::string path, const Json& body) {
    ClientRequest request{std::move(method), "/api/v1" + path, {}, body.dump()};
    request.bearer(harness->token());
    request.header("Content-Type", "application/json");
    return httpRequest(harness->port(), request);
  }

  TempDir home;
  fs::path script;
  std::unique_ptr<HarnessProcess> harness;
};

TEST_F(InboxClient, AnswersOnlyOnceTheNoticeIsAcceptedWithTheHeartbeatBeside) {
  // Quoted: the support folder's name has a blank.
  const std::string folder = "'" + inbox().string() + "'";
  ASSERT_EQ(client("send " + folder + " first kunde").exitCode, 0);
  // Longer than a cycle: nothing may have looked at the folder.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(inbox() / "first.response.json"));
  EXPECT_FALSE(fs::exists(inbox() / "app.alive"));
  EXPECT_TRUE(fs::exists(inbox() / "first.request.json"));

  ClientRequest get{"GET", "/api/v1/settings", {}, ""};
  get.bearer(harness->token());
  Json settings = httpRequest(harness->port(), get).json();
  settings["acceptedDisclaimerVersion"] = 3;
  ASSERT_EQ(send("PUT", "/settings", settings).status, 200);

  ShellOutcome first = client("collect " + folder + " first");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  Json answer = Json::parse(first.output);
  EXPECT_EQ(answer["response"],
            Json::parse(R"({"id":"first","accepted":false,"runIds":[],)"
                        R"("message":"Projekt „kunde\" nicht gefunden. Vorhanden: "})"));
  ASSERT_TRUE(answer["alive"].is_string());
  EXPECT_TRUE(parseIsoDateTime(answer["alive"].get<std::string>()));
  EXPECT_FALSE(fs::exists(inbox() / "first.request.json"));

  // A request written while the processor runs is answered by its timer.
  ASSERT_EQ(client("send " + folder + " second kunde").exitCode, 0);
  ShellOutcome second = client("collect " + folder + " second");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(Json::parse(second.output)["response"]["id"], "second");
  EXPECT_EQ(harness->stop(), 0);
}

TEST(InboxDispatch, TheBackendRefusesDispatchedRequestsUntilTheNoticeIsAccepted) {
  BackendFixture fixture;
  fixture.home.write("support/settings.json", R"({"acceptedDisclaimerVersion":2})");
  fixture.start();
  const InboxRequest request{.id = "r1", .kind = InboxKind::cancel, .project = "kunde"};
  auto dispatch = [&] {
    return fixture
        .onLoop([&] {
          return boost::asio::co_spawn(fixture.context, fixture.backend->mcp().dispatch(request),
                                       boost::asio::use_future);
        })
        .get();
  };
  try {
    dispatch();
    FAIL() << "dispatched before the notice";
  } catch (const McpToolError& error) {
    EXPECT_EQ(std::string(error.what()), McpEndpoint::noticeGateText);
  }
  // Nothing of the inbox runs either.
  EXPECT_FALSE(fs::exists(fixture.paths.supportDir() / "mcp-inbox"));

  Json settings = fixture.get("/settings").json();
  settings["acceptedDisclaimerVersion"] = 3;
  ASSERT_EQ(fixture.send("PUT", "/settings", settings).status, 200);
  EXPECT_EQ(dispatch().message, "Projekt „kunde\" nicht gefunden. Vorhanden: ");
}

}  // namespace
}  // namespace anvilo::test
