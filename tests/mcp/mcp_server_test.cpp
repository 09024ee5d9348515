/*
 * Feeds raw JSON-RPC text to McpServer in memory, without HTTP, and compares the reply text or its
 * absence. The body goes through handleLine on a coroutine loop, and tools/call reaches small
 * tools that either echo their arguments or throw. Where it matters whether and in which order
 * tools ran, the handlers write into a vector owned by the test, which therefore has to outlive
 * the server's calls. Many expectations compare dumped text instead of parsed values, because the
 * order of the keys is part of what is fixed here.
 */
#include "mcp/mcp_server.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;

// A tool that answers with its name and its arguments, after giving the loop
// a turn so that it really waits.
McpTool echoTool(std::string name, std::vector<std::string>* calls = nullptr) {
  // Calls may be null, then nothing is recorded. The pointer is copied into the handler, so the
  // vector must live as long as the tool is called.
  McpTool tool;
  tool.name = name;
  tool.description = "Gibt die Argumente zurück.";
  tool.inputSchema = Json{{"type", "object"}, {"properties", Json::object()}};
  tool.readOnlyHint = true;
  // The captures belong to the handler object, not to the coroutine it starts, so the server
  // holding the tool has to stay alive until the call has finished.
  tool.handler = [name, calls](Json arguments) -> asio::awaitable<std::string> {
    // Hands control back to the loop before anything is recorded. Without this turn a handler
    // would run through in one go, and the batch test could not tell waiting in order from
    // starting everything at once.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (calls) calls->push_back(name + " " + arguments.dump());
    co_return name + " " + arguments.dump();
  };
  return tool;
}

// The callback throws inside the coroutine, so the error reaches the server when it awaits the
// handler. The co_return makes the lambda a coroutine and would give "nie" if the callback
// returned. The input schema and the read-only hint keep their defaults.
McpTool failingTool(std::string name, std::function<void()> fail) {
  McpTool tool;
  tool.name = std::move(name);
  tool.description = "Scheitert.";
  tool.handler = [fail](Json) -> asio::awaitable<std::string> {
    fail();
    co_return "nie";
  };
  return tool;
}

// Runs one body to its end on a loop and blocks until then, which is why the server may be
// captured by reference. An empty optional means that the server has nothing to send back.
std::optional<std::string> answer(McpServer& server, std::string body) {
  return runAsync([&](auto) { return server.handleLine(std::move(body)); });
}

// The answer decoded; a missing answer fails the test.
Json answerJson(McpServer& server, std::string body) {
  // ADD_FAILURE does not stop the test, so a null value is returned here instead of reading the
  // empty optional.
  std::optional<std::string> text = answer(server, std::move(body));
  if (!text) {
    ADD_FAILURE() << "keine Antwort";
    return Json();
  }
  return Json::parse(*text);
}

// The reply for something that parses as JSON but is no request. The caller passes null as id when
// the entry has none to give back.
Json invalidRequest(Json id) {
  return McpServer::errorJson(std::move(id), -32600, "Invalid Request");
}

TEST(McpServer, AnswersEachMethodWithTheRequestsId) {
  McpServer server({echoTool("echo")});
  struct Case {
    const char* body;
    const char* reply;
  };
  // The id comes back with its own type, be it a string, a fraction, a negative number or null: an
  // explicit null is still a request, and only a missing id makes a notification. A missing or
  // non-string method is -32600 with the id kept, while an empty string is a method that is not
  // found, -32601. A body that is no object has no id to repeat, so null stands there.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-3,"method":"ping"})", R"({"jsonrpc":"2.0","id":-3,"result":{}})"},
      // The "jsonrpc" member is not looked at.
      {R"({"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping","params":[1]})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":4,"result":{"tools":[{"name":"echo","description":"Gibt die Argumente zurück.",)"
       R"("inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}}]}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"b":1,"a":2}}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"echo {\"b\":1,\"a\":2}"}],)"
       R"("isError":false}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":""})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":5})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":10})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"(42)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"("ping")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"(null)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Compact text, keys in the fixed order.
    EXPECT_EQ(answer(server, c.body), std::optional<std::string>(c.reply));
  }
}

TEST(McpServer, MalformedBodiesGetAParseErrorWithIdNull) {
  McpServer server({});
  const std::string parseError =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  EXPECT_EQ(McpServer::error(-32700), parseError);
  // In order: nothing, only a blank, a cut object, text after the value, a trailing comma, a cut
  // literal, a number beyond the range of a double and a byte that is not UTF-8. The reply has id
  // null even where the text shows an id, because a body that fails to parse yields none.
  for (const char* body : {"", " ", "{", R"({"id":1,"method":"ping"} x)", "[1,]", "nul",
                           R"({"id":1e400,"method":"ping"})", "\xff"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(answer(server, body), parseError);
  }
  // Nesting beyond the input limits is refused before anything runs.
  EXPECT_EQ(answer(server, std::string(600, '[') + std::string(600, ']')), parseError);
}

TEST(McpServer, NotificationsGetNoAnswerAndRunNothing) {
  std::vector<std::string> calls;
  McpServer server({echoTool("echo", &calls)});
  // Without an id there is no reply, whether the method is known, unknown, of the wrong type or
  // missing. An empty batch and a batch of notifications give no answer either, not even an empty
  // array.
  for (const char* body : {
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
           R"({"jsonrpc":"2.0","method":"tools/list"})",
           R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})",
           R"({"jsonrpc":"2.0","method":"no/such/method"})",
           R"({"jsonrpc":"2.0","method":7})",
           R"({"jsonrpc":"2.0"})",
           R"([])",
           R"([{"method":"ping"},{"method":"tools/call","params":{"name":"echo"}}])",
       }) {
    SCOPED_TRACE(body);
    EXPECT_EQ(answer(server, body), std::nullopt);
  }
  // Two of the bodies name the echo tool, so an empty vector shows that a notification does not
  // even start it.
  EXPECT_TRUE(calls.empty());
}

TEST(McpServer, ABatchAnswersItsRequestsInOrderAfterEachOtherFinished) {
  std::vector<std::string> calls;
  McpServer server({echoTool("first", &calls), echoTool("second", &calls)});
  // Six entries give five replies: the notification drops out, and 7 and [1] each get an
  // invalid-request reply in their place. An array inside the batch is not taken as a batch of its
  // own.
  Json replies = answerJson(server, R"([
    {"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"second","arguments":{"n":1}}},
    {"jsonrpc":"2.0","method":"notifications/initialized"},
    7,
    {"jsonrpc":"2.0","id":null,"method":"ping"},
    {"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"first"}},
    [1]
  ])");
  ASSERT_TRUE(replies.is_array());
  // Stops here on a wrong count, as the lines below index up to replies[4].
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0]["id"], "x");
  EXPECT_EQ(replies[0]["result"]["content"][0]["text"], R"(second {"n":1})");
  EXPECT_EQ(replies[1], invalidRequest(nullptr));
  EXPECT_EQ(replies[2], Json::parse(R"({"jsonrpc":"2.0","id":null,"result":{}})"));
  EXPECT_EQ(replies[3]["id"], 3);
  EXPECT_EQ(replies[3]["result"]["content"][0]["text"], "first {}");
  EXPECT_EQ(replies[4], invalidRequest(nullptr));
  // Each tool waited once, yet the second ran only after the first finished.
  EXPECT_EQ(calls, (std::vector<std::string>{R"(second {"n":1})", "first {}"}));

  // Two requests and a notification: two replies.
  Json two = answerJson(server, R"([{"jsonrpc":"2.0","id":1,"method":"ping"},
    {"jsonrpc":"2.0","method":"notifications/cancelled"},
    {"jsonrpc":"2.0","id":2,"method":"ping"}])");
  EXPECT_EQ(two, Json::parse(R"([{"jsonrpc":"2.0","id":1,"result":{}},
                                 {"jsonrpc":"2.0","id":2,"result":{}}])"));
}

TEST(McpServer, InitializeNegotiatesTheProtocolVersion) {
  McpServer server({});
  struct Case {
    const char* params;
    const char* version;
  };
  // The three known versions are confirmed as asked. A newer or older one, a wrong type, a missing
  // key and params that are no object all lead to 2025-06-18, so the client never gets an error
  // for its version.
  const Case cases[] = {
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-10-07"})", "2025-06-18"},
      {R"({"protocolVersion":20250326})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"(["2025-03-26"])", "2025-06-18"},
      {R"(null)", "2025-06-18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Json reply = answerJson(
        server,
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + c.params + "}");
    const Json expected{{"protocolVersion", c.version},
                        {"capabilities", {{"tools", {{"listChanged", false}}}}},
                        {"serverInfo", {{"name", "qv-anvilo"}, {"version", "1.0.0"}}},
                        {"instructions", std::string(McpServer::instructions())}};
    EXPECT_EQ(reply, McpServer::result(1, expected));
    // Key order as written.
    EXPECT_EQ(reply["result"].dump(), expected.dump());
  }
}

// The fixed line numbers pin the layout of the text. Whoever adds or removes a line in the
// instructions has to adjust the count and the indexes here.
TEST(McpServer, TheInstructionsAreLinesEachEndingWithABreak) {
  const std::string text(McpServer::instructions());
  // The loop below drops whatever follows the last break, so a text without a final break has to
  // be caught first.
  ASSERT_TRUE(text.ends_with('\n'));
  std::vector<std::string> lines;
  size_t start = 0;
  // Each turn takes the text up to the next break and continues one character after it; two breaks
  // in a row give an empty line, as at index 3.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[0], "Die qv Anvilo verwaltet lokale Flutter-Projekte und deren Builds in");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[8], "   ändern, mit codemagic_validate_config prüfen und mit");
  EXPECT_EQ(lines[10],
            "4. Committen und pushen – Codemagic baut nur, was im Remote liegt. Das macht");
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[22],
            "Vorschläge zeigen, bevor sie angewendet werden – sie ändern Projektdateien.");
  EXPECT_EQ(lines[23], "");
  EXPECT_EQ(lines[35], "Uploads gehen wirklich in die Stores – nur auf ausdrücklichen Wunsch.");
}

TEST(McpServer, ToolCallsTurnEveryFailureIntoAToolResult) {
  // The three failing tools stand for three ways out of a handler: McpToolError passes its text on
  // unchanged, another std::exception is wrapped with the tool's name, and a thrown value of any
  // other type has no text and is reported as unknown.
  McpServer server({
      echoTool("echo"),
      failingTool("foreseen", [] { throw McpToolError("Projekt „x\" gibt es nicht."); }),
      failingTool("broken", [] { throw std::runtime_error("kaputt"); }),
      failingTool("odd", [] { throw 42; }),
  });
  struct Case {
    const char* params;
    const char* text;
    bool isError;
  };
  // Names are matched with their case. A name that is no string is shown as its JSON text, so 5
  // gives "5" and a missing one gives "null".
  const Case cases[] = {
      {R"({"name":"echo","arguments":{"a":[1]}})", R"(echo {"a":[1]})", false},
      // Arguments that are no object: the tool runs without any.
      {R"({"name":"echo","arguments":["a","b"]})", "echo {}", false},
      {R"({"name":"echo","arguments":"a=1"})", "echo {}", false},
      {R"({"name":"echo"})", "echo {}", false},
      {R"({"name":"foreseen"})", "Projekt „x\" gibt es nicht.", true},
      {R"({"name":"broken"})", "Interner Fehler in broken: kaputt", true},
      {R"({"name":"odd"})", "Interner Fehler in odd: unbekannter Fehler", true},
      {R"({"name":"nope"})", "Unbekanntes Werkzeug: nope", true},
      {R"({"name":"ECHO"})", "Unbekanntes Werkzeug: ECHO", true},
      {R"({"name":5})", "Unbekanntes Werkzeug: 5", true},
      {R"({})", "Unbekanntes Werkzeug: null", true},
      // "params" that are no object count as none.
      {R"(["echo"])", "Unbekanntes Werkzeug: null", true},
      {R"("echo")", "Unbekanntes Werkzeug: null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Json reply = answerJson(
        server,
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") + c.params + "}");
    // Each case ends in a JSON-RPC result, never in an error member. The model behind the client
    // thus gets to read the text even for an unknown tool.
    EXPECT_EQ(reply, McpServer::result(1, McpServer::toolResult(c.text, c.isError)));
  }
  // callTool itself, as the endpoint's callers use it.
  Json direct = runAsync([&](auto) { return server.callTool(Json{{"name", "echo"}}); });
  // Called without "arguments", the tool gets an empty object, just as through handleLine.
  EXPECT_EQ(direct.dump(), R"({"content":[{"type":"text","text":"echo {}"}],"isError":false})");
}

TEST(McpServer, ALaterToolWithTheSameNameReplacesTheEarlierInItsPlace) {
  McpTool replacement = echoTool("a");
  replacement.description = "Ersatz";
  replacement.readOnlyHint = false;
  // The third tool has the name of the first: it takes over position 0 with its own description
  // and hint, and "b" stays at position 1 instead of moving up.
  McpServer server({echoTool("a"), echoTool("b"), replacement});
  Json reply = answerJson(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const Json& tools = reply["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "a");
  EXPECT_EQ(tools[0]["description"], "Ersatz");
  EXPECT_EQ(tools[0]["annotations"], (Json{{"readOnlyHint", false}}));
  EXPECT_EQ(tools[1]["name"], "b");
  // The entry in tools/list is the tool's own toJson, down to the order of the keys.
  EXPECT_EQ(tools[0].dump(), replacement.toJson().dump());
  EXPECT_EQ(McpServer({}).tools().size(), 0u);
}

TEST(McpServer, ReplyFormsKeepTheirKeyOrder) {
  // The keys z and a stay as inserted; a map sorted by key would turn them around.
  EXPECT_EQ(McpServer::result("r", Json{{"z", 1}, {"a", 2}}).dump(),
            R"({"jsonrpc":"2.0","id":"r","result":{"z":1,"a":2}})");
  EXPECT_EQ(McpServer::errorJson(3, -32601, "Method not found: x").dump(),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: x"}})");
  EXPECT_EQ(McpServer::toolResult("t").dump(),
            R"({"content":[{"type":"text","text":"t"}],"isError":false})");
  EXPECT_EQ(McpServer::toolResult("t", true).dump(),
            R"({"content":[{"type":"text","text":"t"}],"isError":true})");
}

}  // namespace
}  // namespace anvilo::test
