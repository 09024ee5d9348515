// The first-start notice in front of everything that changes something: the
// dispatch of build, upload and cancel requests, and every tool without the
// read-only hint.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "mcp/mcp_endpoint.h"
#include "support/async.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// Compared word for word in two places: as the text of the exception from dispatch and as the
// error result of a tool.
const std::string kGate =
    "Die qv Anvilo nimmt erst Aufträge an, wenn der Nutzungshinweis in der App bestätigt ist.";

// The counter is kept by reference and must outlive the tool. It tells whether the handler really
// ran, which the answer alone does not prove.
McpTool tool(std::string name, bool readOnly, int& calls) {
  McpTool made;
  made.name = std::move(name);
  made.description = "Test";
  made.readOnlyHint = readOnly;
  made.handler = [&calls](Json) -> boost::asio::awaitable<std::string> {
    ++calls;
    co_return "erledigt";
  };
  return made;
}

// The callbacks capture this and read the flag at the moment of each call, so a test can flip
// accepted on a living endpoint. Each endpoint is a local of its test and is gone before the
// fixture's members.
class McpGateTest : public ::testing::Test {
 protected:
  McpEndpointOptions options() {
    return McpEndpointOptions{
        .tools =
            [this] {
              return std::vector<McpTool>{tool("read", true, reads), tool("write", false, writes)};
            },
        .noticeAccepted = [this] { return accepted; },
        .handleRequest = [this](InboxRequest request) -> boost::asio::awaitable<InboxResponse> {
          // Recording the id proves that the request got past the gate; the refusal text differs
          // from the gate's own.
          handled.push_back(request.id);
          co_return InboxResponse::refusal(request.id, "abgelehnt");
        },
    };
  }

  // Calls the tool on the server directly, without the JSON-RPC envelope.
  Json call(McpEndpoint& endpoint, const std::string& name) {
    McpServer& server = endpoint.server();
    return runAsync([&](auto) { return server.callTool(Json{{"name", name}}); });
  }

  TempDir dir;
  bool accepted = false;
  int reads = 0;
  int writes = 0;
  std::vector<std::string> handled;
};

TEST_F(McpGateTest, TheDispatchRefusesUntilTheNoticeIsAcceptedThenPassesAnswersOn) {
  McpEndpoint endpoint(dir / "mcp.json", options());
  const InboxRequest request{.id = "r1", .kind = InboxKind::cancel, .project = "p"};
  try {
    runAsync([&](auto) { return endpoint.dispatch(request); });
    // Ends the test here if dispatch returns, since the checks below assume a refusal.
    FAIL() << "dispatched before the notice";
  } catch (const McpToolError& error) {
    EXPECT_EQ(error.what(), kGate);
  }
  EXPECT_TRUE(handled.empty());

  accepted = true;
  InboxResponse answer = runAsync([&](auto) { return endpoint.dispatch(request); });
  // A refusal comes back unchanged; the tool makes it its error.
  EXPECT_EQ(answer, InboxResponse::refusal("r1", "abgelehnt"));
  EXPECT_EQ(handled, (std::vector<std::string>{"r1"}));
}

TEST_F(McpGateTest, WithoutAHandlerOrANoticeCheckNothingIsDispatched) {
  // Neither callback is given. dispatch has to end in a McpToolError instead of calling an empty
  // one.
  McpEndpoint endpoint(dir / "mcp.json");
  const InboxRequest request{.id = "r1", .kind = InboxKind::cancel, .project = "p"};
  EXPECT_THROW(runAsync([&](auto) { return endpoint.dispatch(request); }), McpToolError);
}

TEST_F(McpGateTest, ToolsThatChangeSomethingAskForTheNoticeOnEveryCall) {
  McpEndpoint endpoint(dir / "mcp.json", options());
  EXPECT_EQ(call(endpoint, "read"), McpServer::toolResult("erledigt"));
  // Unlike dispatch, a gated tool call does not throw: the refusal comes back as a result marked
  // as an error.
  EXPECT_EQ(call(endpoint, "write"), McpServer::toolResult(kGate, true));
  EXPECT_EQ(writes, 0);

  accepted = true;
  EXPECT_EQ(call(endpoint, "write"), McpServer::toolResult("erledigt"));
  EXPECT_EQ(writes, 1);

  // Asked anew, not once when the server was built.
  accepted = false;
  EXPECT_EQ(call(endpoint, "write"), McpServer::toolResult(kGate, true));
  EXPECT_EQ(call(endpoint, "read"), McpServer::toolResult("erledigt"));
  // Of three write calls only the one with the notice accepted ran, while both read calls ran
  // without it.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(reads, 2);
  // The listing is unchanged by the gate.
  EXPECT_EQ(endpoint.server().tools()[1].toJson()["annotations"]["readOnlyHint"], false);
}

}  // namespace
}  // namespace anvilo::test
