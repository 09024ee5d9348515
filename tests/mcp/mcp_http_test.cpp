// The MCP endpoint over HTTP: "/mcp" on the backend's loopback server and on
// a remote instance, and the two API routes of the settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_endpoint.h"
#include "server/backend_fixture.h"
#include "server/test_server.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// The smallest request with a fixed answer, used wherever only the access rules matter.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// The full body of a 401, the same whether the header is missing, malformed or holds a wrong
// token.
const Json kRefused{{"error", "Token fehlt oder ist falsch (Einstellungen → MCP-Server)."},
                    {"code", "unauthorized"}};

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Runs the whole backend and talks to it over HTTP. Tests call fixture.start themselves, because
// some must put an mcp.json in place before the server reads it. The helpers need the bound port
// and work only after that.
class McpHttpTest : public ::testing::Test {
 protected:
  // A POST (or another method) to "/mcp" with the raw authorization header.
  ClientResponse mcp(std::optional<std::string> authorization, std::string body = kPing,
                     std::optional<std::string> origin = std::nullopt,
                     std::string method = "POST") const {
    // A missing value leaves the header out altogether, which is a different case from sending it
    // empty. This holds for Authorization and Origin alike.
    ClientRequest request{std::move(method), "/mcp", {}, std::move(body)};
    request.header("Content-Type", "application/json");
    if (authorization) request.header("Authorization", *authorization);
    if (origin) request.header("Origin", *origin);
    return httpRequest(fixture.port, request);
  }
  ClientResponse mcpWith(const std::string& token, std::string body = kPing,
                         std::optional<std::string> origin = std::nullopt) const {
    return mcp("Bearer " + token, std::move(body), std::move(origin));
  }

  // The MCP token as the settings ask for it.
  std::string mcpToken() const {
    // This asks the settings route of the API with the API token, not the "/mcp" endpoint that mcp
    // posts to. The first ask also creates the token if the file has no usable one.
    ClientResponse response = fixture.get("/mcp");
    EXPECT_EQ(response.status, 200);
    return response.json()["token"].get<std::string>();
  }

  fs::path mcpFile() const { return fixture.paths.supportDir() / "mcp.json"; }

  BackendFixture fixture;
};

TEST_F(McpHttpTest, AnAgentWithTheMcpTokenTalksJsonRpc) {
  fixture.start();
  const std::string token = mcpToken();

  // The requested protocol version must come back unchanged in the result, and the answer must not
  // be cached.
  ClientResponse initialize = mcpWith(
      token,
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  EXPECT_EQ(initialize.status, 200);
  EXPECT_EQ(initialize.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(initialize.header("cache-control"), "no-store");
  Json result = initialize.json()["result"];
  EXPECT_EQ(result["protocolVersion"], "2025-03-26");
  EXPECT_EQ(result["serverInfo"], (Json{{"name", "qv-anvilo"}, {"version", "1.0.0"}}));
  EXPECT_EQ(result["instructions"], std::string(McpServer::instructions()));

  ClientResponse list = mcpWith(token, R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})");
  EXPECT_EQ(list.status, 200);
  // The tools of projects, runs and uploads, in their order among the others.
  std::vector<std::string> names;
  const Json listed = list.json();
  for (const Json& tool : listed["result"]["tools"]) names.push_back(tool["name"]);
  const std::vector<std::string> runTools = {"list_projects", "start_build", "list_runs",
                                             "get_run",       "get_run_log", "wait_for_run",
                                             "upload_build",  "cancel_run",  "list_uploads"};
  // The search resumes where the last name was found, so other tools may stand in between but the
  // order must hold. For example, list_projects, another tool, start_build passes, while
  // start_build before list_projects fails. A name that is missing leaves next at the end, so the
  // names after it fail as well.
  auto next = names.begin();
  for (const std::string& name : runTools) {
    next = std::find(next, names.end(), name);
    EXPECT_NE(next, names.end()) << name;
  }

  // The API token passes as well.
  ClientResponse ping = mcpWith(std::string(BackendFixture::kToken));
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.text(), R"({"jsonrpc":"2.0","id":1,"result":{}})");

  // A body that does not parse is an error of JSON-RPC, not of HTTP: the status stays 200 and the
  // code -32700 stands in the body.
  ClientResponse parse = mcpWith(token, "{nope");
  EXPECT_EQ(parse.status, 200);
  EXPECT_EQ(parse.json()["error"]["code"], -32700);
}

TEST_F(McpHttpTest, NoAnswerIsAcceptedWithAnEmptyBody) {
  fixture.start();
  const std::string token = mcpToken();
  // A single notification, an empty batch and a batch made of notifications all leave nothing to
  // answer.
  for (const char* body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "[]",
                           R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])"}) {
    SCOPED_TRACE(body);
    ClientResponse response = mcpWith(token, body);
    EXPECT_EQ(response.status, 202);
    EXPECT_TRUE(response.body.empty());
    // Without a body there is nothing whose type could be named, so the header must be absent too.
    EXPECT_EQ(response.header("content-type"), std::nullopt);
  }
}

TEST_F(McpHttpTest, AuthenticationComesFirstAndNeedsTheExactBearer) {
  fixture.start();
  const std::string token = mcpToken();
  // Swaps upper and lower case in every letter and leaves other characters alone. Length and
  // spelling stay the same, so only a case-sensitive comparison refuses it.
  std::string otherCase = token;
  for (char& c : otherCase) {
    // The character functions are undefined for negative values, which a plain char can hold,
    // hence the unsigned detour.
    const auto letter = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(letter) ? std::tolower(letter) : std::toupper(letter));
  }
  // Covers a missing header, an empty one, the scheme without a token, the token without a scheme,
  // another scheme and one character too many. The word "Bearer" itself must match in letter case.
  const std::optional<std::string> refused[] = {
      std::nullopt,      "",    "Bearer ",        "Bearer " + otherCase,   "bearer " + token,
      "BEARER " + token, token, "Basic " + token, "Bearer " + token + "x",
  };
  for (const auto& authorization : refused) {
    SCOPED_TRACE(authorization.value_or("<none>"));
    ClientResponse response = mcp(authorization);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.json(), kRefused);
    EXPECT_EQ(response.header("www-authenticate"), "Bearer");
    // Authentication before the method and the origin.
    EXPECT_EQ(mcp(authorization, "", std::nullopt, "GET").status, 401);
    EXPECT_EQ(mcp(authorization, kPing, "https://evil.example").status, 401);
  }
  // Blanks around the token are no part of it.
  EXPECT_EQ(mcp("Bearer   " + token + "  ").status, 200);

  // Only with a valid token does the method come into play, and the Allow header then names the
  // one that works.
  ClientResponse get = mcp("Bearer " + token, "", std::nullopt, "GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("allow"), "POST");
  EXPECT_EQ(get.json(), (Json{{"error", "Methode GET nicht erlaubt."}, {"code", "method"}}));
  EXPECT_EQ(mcp("Bearer " + token, "", std::nullopt, "DELETE").status, 405);

  // The MCP token opens "/mcp" only, never the API.
  ClientRequest api = ClientRequest::get("/api/v1/mcp");
  // Same server and a valid MCP token, but the API route asks for its own token and answers 401.
  api.bearer(token);
  EXPECT_EQ(httpRequest(fixture.port, api).status, 401);
}

TEST_F(McpHttpTest, TheLoopbackServerTakesOnlyPagesOfThisMachine) {
  fixture.start();
  const std::string token = mcpToken();
  struct Case {
    const char* origin;
    int status;
  };
  const Case cases[] = {
      {"http://localhost", 200},
      {"http://localhost:3000", 200},
      {"https://LocalHost:8443", 200},
      {"HTTP://127.0.0.1", 200},
      {"http://127.0.0.1:5173", 200},
      {"http://[::1]", 200},
      {"http://[::1]:8080", 200},
      {"http://127.0.0.1.evil.example", 403},
      {"http://localhost.evil.example", 403},
      {"http://evil.example/?localhost", 403},
      {"http://evil.example#localhost", 403},
      {"http://localhost@evil.example", 403},
      {"http://evil.example:80@localhost", 403},
      {"http://user@localhost", 403},
      {"http://localhost/", 403},
      {"http://localhost/page", 403},
      {"http://localhost?x=1", 403},
      {"http://localhost:", 403},
      {"http://localhost:99999", 403},
      {"http://local%68ost", 403},
      {"http://127.0.0.2", 403},
      {"http://[::2]", 403},
      {"http://[0:0:0:0:0:0:0:1]", 403},
      {"ftp://localhost", 403},
      {"file://localhost", 403},
      {"chrome-extension://localhost", 403},
      {"localhost", 403},
      {"localhost:3000", 403},
      {"//localhost", 403},
      {"http:localhost", 403},
      {"null", 403},
      {"", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // The token is valid in every case, so a 403 can come only from the origin.
    ClientResponse response = mcpWith(token, kPing, c.origin);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(response.json(), (Json{{"error", "Fremder Origin."}, {"code", "forbidden"}}));
    }
  }
}

TEST(McpRemoteHttp, TheRemoteInstanceTakesAnyOriginWithAValidToken) {
  TempDir dir;
  dir.write("mcp.json", R"({"token":"remote-mcp-token-0123456789"})");
  // Made before the server, so it outlives it.
  McpEndpoint endpoint(dir / "mcp.json");
  endpoint.load();
  TestServer server;
  // The hook is the server's only link to the endpoint, and it is set before start together with
  // the remote option.
  server.mcp = endpoint.hook();
  // This option lifts the limit on origins: the same foreign origins get a 403 from the loopback
  // server.
  server.options.remote = true;
  server.start();
  for (const char* origin : {"https://evil.example", "null", "http://localhost.evil.example"}) {
    SCOPED_TRACE(origin);
    ClientRequest request = ClientRequest::post("/mcp", kPing);
    request.bearer("remote-mcp-token-0123456789").header("Origin", origin);
    ClientResponse response = httpRequest(server.port, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.text(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    // bearer was called before header, so the first entry is the authorization and Origin stays as
    // it was. With the calls swapped, this line would overwrite the origin instead. The origin is
    // free here, but the token is still required.
    request.headers.front().second = "Bearer wrong";
    EXPECT_EQ(httpRequest(server.port, request).status, 401);
  }
}

TEST_F(McpHttpTest, TheSettingsSeeTheConnectionDataAndAFileOnlyTheOwnerReads) {
  fixture.start();
  ClientResponse response = fixture.get("/mcp");
  ASSERT_EQ(response.status, 200);
  // The answer describes the running server: port and localUrl carry the port actually bound,
  // while preferredPort comes from the file or its default. The comparison of dumped text below
  // covers the key order too.
  const Json info = response.json();
  const std::string token = info["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  // No remote access: no "remoteUrls".
  EXPECT_EQ(info.dump(),
            (Json{{"localUrl", "http://127.0.0.1:" + std::to_string(fixture.port) + "/mcp"},
                  {"token", token},
                  {"port", fixture.port},
                  {"preferredPort", 8788}})
                .dump());
  EXPECT_EQ(readFile(mcpFile()), "{\n  \"token\": \"" + token + "\",\n  \"port\": 8788\n}");
  EXPECT_EQ(modeOf(mcpFile()), 0600u);
  // Asked again: the same token.
  EXPECT_EQ(fixture.get("/mcp").json()["token"], token);
}

TEST_F(McpHttpTest, ATooShortTokenInTheFileIsReplacedOnFirstAsk) {
  // Written before the start so that the server finds it. The token has 19 characters, one too
  // few, while the port beside it is kept.
  fixture.home.write("support/mcp.json", R"({"token":"abcdefghij012345678","port":9123})");
  fixture.start();
  // The short token opens nothing.
  EXPECT_EQ(mcpWith("abcdefghij012345678").status, 401);
  // This first ask makes the new token and saves it. The check above has to come before it, to
  // show that the short token was refused even while no other existed.
  Json info = fixture.get("/mcp").json();
  const std::string token = info["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(info["preferredPort"], 9123);
  EXPECT_EQ(readFile(mcpFile()), "{\n  \"token\": \"" + token + "\",\n  \"port\": 9123\n}");
  EXPECT_EQ(mcpWith(token).status, 200);
}

TEST_F(McpHttpTest, ANewTokenLocksOutTheOldOneAndIsSavedOwnerOnly) {
  fixture.home.write("support/mcp.json", R"({"token":"first-token-0123456789abcdef","port":9124})");
  // The file starts out readable by others, so the 0600 checked further down must come from the
  // save.
  fs::permissions(mcpFile(), fs::perms(0644));
  fixture.start();
  EXPECT_EQ(mcpWith("first-token-0123456789abcdef").status, 200);

  // The answer has the same form as the settings' GET, so the new token can be shown without a
  // second request.
  ClientResponse renewed = fixture.send("POST", "/mcp/token");
  ASSERT_EQ(renewed.status, 200);
  const Json info = renewed.json();
  const std::string token = info["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_NE(token, "first-token-0123456789abcdef");
  EXPECT_EQ(info["preferredPort"], 9124);
  EXPECT_EQ(info["port"], fixture.port);

  EXPECT_EQ(readFile(mcpFile()), "{\n  \"token\": \"" + token + "\",\n  \"port\": 9124\n}");
  EXPECT_EQ(modeOf(mcpFile()), 0600u);
  ClientResponse old = mcpWith("first-token-0123456789abcdef");
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.header("www-authenticate"), "Bearer");
  // The running server takes the new token at once, with no restart in between.
  EXPECT_EQ(mcpWith(token).status, 200);
  EXPECT_EQ(fixture.get("/mcp").json()["token"], token);
}

TEST_F(McpHttpTest, AFailedSaveAnswers500ButTheNewTokenIsInUse) {
  fixture.home.write("support/mcp.json", R"({"token":"first-token-0123456789abcdef"})");
  fixture.start();
  // The temporary file cannot be made where a folder stands.
  fs::create_directories(fixture.paths.supportDir() / "mcp.json.tmp");
  // The folder was made after the start, so loading worked normally and only this save fails.
  ClientResponse renewed = fixture.send("POST", "/mcp/token");
  EXPECT_EQ(renewed.status, 500);
  EXPECT_EQ(renewed.json()["code"], "internal");
  EXPECT_NE(renewed.json()["error"].get<std::string>().find("Datei nicht schreibbar"),
            std::string::npos);
  // The old token is already replaced in memory, although the file could not be written.
  EXPECT_EQ(mcpWith("first-token-0123456789abcdef").status, 401);
  // The 500 carried only an error, so the new token has to be fetched from the settings route,
  // which reports the one in use.
  const std::string token = fixture.get("/mcp").json()["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(mcpWith(token).status, 200);
}

}  // namespace
}  // namespace anvilo::test
