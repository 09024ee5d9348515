// The parts of the server that the remote-access instance switches on (web
// root, login, logout, downloads, remote flag) and the MCP hand-off of both.

#include <gtest/gtest.h>

#include "server/api_server.h"
#include "server/test_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// Answers are compared with this value as a whole, so an additional member in the error body fails
// a test just as a wrong text does.
Json envelope(const char* message, const char* code) {
  return Json{{"error", message}, {"code", code}};
}

// Fixture with a small web folder and the remote flag set. No login, logout or download hook is
// given, so these tests see the file serving and the plain API side by side.
class WebRootTest : public ::testing::Test {
 protected:
  // Files, options and the route are all in place before start(), so the tests need only send
  // requests.
  void SetUp() override {
    web.write("index.html", "<html>start</html>");
    web.write("main.dart.js", "main();");
    web.write("flutter_service_worker.js", "worker();");
    // The capital extension shows that the content type is chosen without regard to case.
    web.write("assets/logo.PNG", "png-bytes");
    // An extension without a known type must fall back to application/octet-stream.
    web.write("assets/data.unknownext", "data");
    web.write("canvaskit/skwasm.wasm", "wasm");
    // An empty folder, there to show that a path naming a directory gets the start page and no
    // listing or error.
    std::filesystem::create_directories(web / "folder");
    server.options.webRoot = web.path();
    server.options.remote = true;
    // Sends back the two request fields that the server fills in itself, so that a test can read
    // them from outside.
    server.router.get("/whoami", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
                        return Json{{"remote", request.remote}, {"client", request.clientAddress}};
                      }));
    server.start();
  }

  // Declared before the server and so destroyed after it: the folder still exists for as long as
  // the server may read from it.
  TempDir web;
  TestServer server;
};

// The start page and the service worker must be asked for again each time (no-cache), while other
// files may be reused for 300 seconds. The requests carry no token, as the web files are open to
// all.
TEST_F(WebRootTest, ServesFilesWithTypeAndCaching) {
  struct Case {
    const char* target;
    const char* body;
    const char* type;
    const char* cache;
  };
  // Paths are put in order before the lookup: "/./assets//logo.PNG" loses its single dot and the
  // doubled slash, "%61ssets" decodes to "assets", and "?v=3" plays no part in finding the file.
  const Case cases[] = {
      {"/", "<html>start</html>", "text/html; charset=utf-8", "no-cache"},
      {"/index.html", "<html>start</html>", "text/html; charset=utf-8", "no-cache"},
      {"/main.dart.js", "main();", "text/javascript; charset=utf-8", "max-age=300"},
      {"/flutter_service_worker.js", "worker();", "text/javascript; charset=utf-8", "no-cache"},
      {"/assets/logo.PNG", "png-bytes", "image/png", "max-age=300"},
      {"/assets/data.unknownext", "data", "application/octet-stream", "max-age=300"},
      {"/canvaskit/skwasm.wasm", "wasm", "application/wasm", "max-age=300"},
      {"/./assets//logo.PNG", "png-bytes", "image/png", "max-age=300"},
      {"/%61ssets/logo.PNG", "png-bytes", "image/png", "max-age=300"},
      // Unknown paths and folders of the single-page interface get the start page.
      {"/projects/p1/builds", "<html>start</html>", "text/html; charset=utf-8", "no-cache"},
      {"/folder", "<html>start</html>", "text/html; charset=utf-8", "no-cache"},
      {"/main.dart.js?v=3", "main();", "text/javascript; charset=utf-8", "max-age=300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = httpRequest(server.port, ClientRequest::get(c.target));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.header("content-type"), c.type);
    EXPECT_EQ(response.header("cache-control"), c.cache);
    EXPECT_EQ(response.header("x-frame-options"), "DENY");
    EXPECT_EQ(response.header("referrer-policy"), "no-referrer");
  }
}

// The fixed end of the policy. Between "default-src 'self'" and this part stands connect-src,
// which depends on the Host of the request.
constexpr std::string_view kPolicyTail =
    "; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; object-src 'none'";

TEST_F(WebRootTest, WebFilesCarryAPolicyThatNamesTheSocketOfTheAskedHost) {
  struct Case {
    const char* target;
    const char* host;
    std::string connect;
  };
  // Without TLS the socket is a ws: one; a Host that is no plain host and
  // port never reaches the policy.
  const Case cases[] = {
      {"/", "studio.local:8787", "'self' ws://studio.local:8787"},
      {"/main.dart.js", "Studio.Local:8787", "'self' ws://studio.local:8787"},
      {"/projects/p1", "192.168.1.20:8787", "'self' ws://192.168.1.20:8787"},
      {"/", "[::1]:8787", "'self'"},
      {"/", "studio.local", "'self' ws://studio.local"},
      {"/", "evil;script-src:1", "'self'"},
      {"/", "a b", "'self'"},
      {"/", "user@studio.local", "'self'"},
      {"/", "studio.local:99999", "'self'"},
      {"/", "*", "'self'"},
      {"/", "", "'self'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.host);
    // A Host that does not fit the policy is no reason to refuse the request: the answer stays 200
    // and only the policy gets shorter.
    auto response = httpRequest(server.port, ClientRequest::get(c.target).header("Host", c.host));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-security-policy"),
              "default-src 'self'; connect-src " + c.connect + std::string(kPolicyTail));
    EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(response.header("referrer-policy"), "no-referrer");
  }
  // HEAD must announce the same policy as GET would for the same Host.
  auto head = httpRequest(server.port, ClientRequest{"HEAD", "/", {{"Host", "studio.local"}}, {}});
  EXPECT_EQ(head.header("content-security-policy"),
            "default-src 'self'; connect-src 'self' ws://studio.local" + std::string(kPolicyTail));
}

// With a web root set, API answers and errors must remain JSON with no-store, and they carry no
// content security policy, which belongs to the web files.
TEST_F(WebRootTest, ApiAnswersAndErrorsStayAsTheyWere) {
  struct Case {
    ClientRequest request;
    int status;
  };
  // The first two cases differ in the token alone. The last two lie outside the API prefix and
  // still get a JSON error, not the start page.
  const Case cases[] = {
      {ClientRequest::get("/api/v1/whoami").bearer(TestServer::kToken), 200},
      {ClientRequest::get("/api/v1/whoami"), 401},
      {ClientRequest::get("/api/v1/nirgends").bearer(TestServer::kToken), 404},
      {ClientRequest::get("/assets/../index.html"), 404},
      {ClientRequest{"POST", "/index.html", {}, {}}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.target);
    auto response = httpRequest(server.port, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("cache-control"), "no-store");
    EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(response.header("x-frame-options"), "DENY");
    EXPECT_EQ(response.header("referrer-policy"), "no-referrer");
    // The header is an optional value. The streamed part is evaluated only when the check fails,
    // which is when the header is there, so it can be dereferenced.
    EXPECT_FALSE(response.header("content-security-policy"))
        << *response.header("content-security-policy");
  }
}

TEST_F(WebRootTest, HeadGivesTheLengthWithoutBody) {
  auto response = httpRequest(server.port, ClientRequest{"HEAD", "/main.dart.js", {}, {}});
  EXPECT_EQ(response.status, 200);
  // "main();" has 7 characters, so the length is that of the body a GET would send.
  EXPECT_EQ(response.header("content-length"), "7");
  EXPECT_TRUE(response.body.empty());
}

// A parent step gets 404, unlike other unknown paths, which get the start page. Methods other than
// GET and HEAD find no web files at all.
TEST_F(WebRootTest, RefusesParentStepsAndOtherMethods) {
  struct Case {
    const char* method;
    const char* target;
    Json body;
  };
  // The check must see the decoded path: "%2e%2e" is ".." and "/a%2F..%2Fb" is "/a/../b". The
  // message, however, quotes the path as it was sent, with its escapes.
  const Case cases[] = {
      {"GET", "/assets/../index.html",
       envelope("Unbekannter Pfad /assets/../index.html.", "not_found")},
      {"GET", "/%2e%2e/secret", envelope("Unbekannter Pfad /%2e%2e/secret.", "not_found")},
      {"GET", "/a%2F..%2Fb", envelope("Unbekannter Pfad /a%2F..%2Fb.", "not_found")},
      {"POST", "/index.html", envelope("Unbekannter Pfad /index.html.", "not_found")},
      {"DELETE", "/", envelope("Unbekannter Pfad /.", "not_found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = httpRequest(server.port, ClientRequest{c.method, c.target, {}, {}});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json(), c.body);
    EXPECT_EQ(response.header("cache-control"), "no-store");
  }
}

// The address is that of the connecting peer, here the loopback address the test client comes
// from.
TEST_F(WebRootTest, TheRemoteFlagAndTheClientAddressReachTheHandlers) {
  EXPECT_EQ(server.get("/api/v1/whoami").json(), (Json{{"remote", true}, {"client", "127.0.0.1"}}));
}

// The folder lacks index.html, so the fallback has nothing to give. Files that do exist are still
// served, and only the start page turns into a 404 with its own message.
TEST(WebRoot, WithoutIndexTheInterfaceIsMissing) {
  TempDir web;
  web.write("main.dart.js", "main();");
  TestServer server;
  // The remote flag is left alone here: the web root works without it.
  server.options.webRoot = web.path();
  server.start();
  EXPECT_EQ(httpRequest(server.port, ClientRequest::get("/main.dart.js")).status, 200);
  auto response = httpRequest(server.port, ClientRequest::get("/"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.json(), envelope("Die Web-Oberfläche fehlt in diesem Build.", "not_found"));
}

// The hook sees the password from the body, the peer's address and the User-Agent. What it returns
// is wrapped into the "token" member, and an ApiException it throws becomes the answer with its
// own status, text and code.
TEST(RemoteLogin, HandsPasswordAddressAndUserAgentToTheLogin) {
  TestServer server;
  std::vector<std::string> calls;
  server.options.login =
      [&](std::string password, std::string address,
          std::optional<std::string> agent) -> boost::asio::awaitable<std::string> {
    calls.push_back(password + "|" + address + "|" + agent.value_or("<none>"));
    if (password == "falsch") throw ApiException(401, "Falsches Passwort.", "wrong_password");
    co_return "session-token";
  };
  server.start();

  auto ok =
      httpRequest(server.port, ClientRequest::post("/api/v1/auth/login", R"({"password":"geheim"})")
                                   .header("User-Agent", "Testbrowser/1")
                                   .header("Content-Type", "application/json"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.text(), R"({"token":"session-token"})");
  EXPECT_EQ(ok.header("content-type"), "application/json; charset=utf-8");

  auto wrong =
      httpRequest(server.port, ClientRequest::post("/api/v1/auth/login", R"({"password":"falsch"})")
                                   .header("Content-Type", "application/json"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json(), envelope("Falsches Passwort.", "wrong_password"));
  // The second request sent no User-Agent, so the hook got an empty optional and not an empty
  // string.
  EXPECT_EQ(calls, (std::vector<std::string>{"geheim|127.0.0.1|Testbrowser/1",
                                             "falsch|127.0.0.1|<none>"}));

  struct Case {
    const char* body;
    Json answer;
  };
  // Two kinds of refusal: the first four bodies parse but hold no non-empty string as password,
  // the last three do not parse. 1e400 belongs to the latter because it lies beyond the range of a
  // double.
  const Case cases[] = {
      {R"({"password":""})", envelope("Passwort fehlt.", "bad_request")},
      {R"({"password":5})", envelope("Passwort fehlt.", "bad_request")},
      {R"({})", envelope("Passwort fehlt.", "bad_request")},
      {R"([])", envelope("Passwort fehlt.", "bad_request")},
      {"{nope", envelope("Ungültiges JSON.", "bad_request")},
      {"", envelope("Ungültiges JSON.", "bad_request")},
      {R"({"password":1e400})", envelope("Ungültiges JSON.", "bad_request")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto response = httpRequest(server.port, ClientRequest::post("/api/v1/auth/login", c.body)
                                                 .header("Content-Type", "application/json"));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), c.answer);
  }
  // Still the two calls from above: none of the seven bad bodies reached the hook.
  EXPECT_EQ(calls.size(), 2u);
}

// A login with an Origin header is accepted only if scheme, host and port all match the server's
// own page, as its Host header names it.
TEST(RemoteLogin, TheOwnOriginFollowsTheSchemeTheServerSpeaks) {
  TestServer server;
  server.options.login = [](std::string, std::string,
                            std::optional<std::string>) -> boost::asio::awaitable<std::string> {
    co_return "session-token";
  };
  server.start();
  // The port is known only after start(), so the matching Host and Origin have to be put together
  // here.
  const std::string host = "127.0.0.1:" + std::to_string(server.port);
  struct Case {
    std::string origin;
    int status;
  };
  // Without TLS the page of the server is an http one; a port left out is 80.
  const Case cases[] = {
      {"http://" + host, 200},
      {"https://" + host, 403},
      {"http://127.0.0.1", 403},
      {"http://127.0.0.1:80", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto response = httpRequest(
        server.port, ClientRequest::post("/api/v1/auth/login", R"({"password":"geheim"})")
                         .header("Content-Type", "application/json")
                         .header("Host", host)
                         .header("Origin", c.origin));
    EXPECT_EQ(response.status, c.status) << response.body;
  }
  // A Host without a port stands for 80, as an Origin without one does.
  auto defaultPort =
      httpRequest(server.port, ClientRequest::post("/api/v1/auth/login", R"({"password":"geheim"})")
                                   .header("Content-Type", "application/json")
                                   .header("Host", "anvilo.local")
                                   .header("Origin", "http://anvilo.local:80"));
  // The server listens on another port than 80. Its acceptance shows that the Origin is measured
  // against the Host header and not against the listening port: both sides come to
  // anvilo.local:80.
  EXPECT_EQ(defaultPort.status, 200) << defaultPort.body;
}

// Three outcomes of a logout: a session token calls the hook and gives 204, the server's own token
// gives 204 without the hook, and an unknown token is stopped at the token check with 401.
TEST(RemoteLogout, EndsSessionsButNeverTheOwnToken) {
  TestServer server;
  std::vector<std::string> loggedOut;
  // Knows a single session, so "x" below is neither a session nor the own token.
  server.sessions = [](std::string_view token) { return token == "session-a"; };
  server.options.logout = [&](std::string token) -> boost::asio::awaitable<void> {
    loggedOut.push_back(token);
    co_return;
  };
  server.start();
  EXPECT_EQ(httpRequest(server.port, ClientRequest::post("/api/v1/auth/logout").bearer("session-a"))
                .status,
            204);
  EXPECT_EQ(server.send("POST", "/api/v1/auth/logout").status, 204);
  EXPECT_EQ(httpRequest(server.port, ClientRequest::post("/api/v1/auth/logout").bearer("x")).status,
            401);
  // One entry for three requests: the own token must not reach the hook, since it belongs to no
  // session that could be ended.
  EXPECT_EQ(loggedOut, std::vector<std::string>{"session-a"});
}

// The ticket in the path stands in for the token. The hook decides whether it is still good, and
// an empty result becomes a 404 that reads the same for a used ticket as for one that never
// existed.
TEST(RemoteDownloads, StreamsTheTicketsFileOnceWithoutToken) {
  TempDir dir;
  // 300003 bytes: 300000 times "a" and then "end", so that a body cut short shows both in its size
  // and in its last characters.
  auto file = dir.write("app-release.apk", std::string(300000, 'a') + "end");
  TestServer server;
  int cleanups = 0;
  bool redeemed = false;
  // The flag makes the ticket work once: the first call sets it, and a second call with "t1"
  // returns nothing.
  server.options.downloads =
      [&](std::string ticket) -> boost::asio::awaitable<std::optional<FileAnswer>> {
    if (ticket != "t1" || redeemed) co_return std::nullopt;
    redeemed = true;
    // The last member is a callback that the server runs when it is done with the file. Counting
    // its calls shows whether a temporary file would be released.
    FileAnswer answer{file, "application/octet-stream", {}, [&] { ++cleanups; }};
    answer.headers.set("Content-Disposition", "attachment; filename=\"app-release.apk\"");
    co_return answer;
  };
  server.start();

  // The false leaves out the token, which the download path does not ask for.
  auto response = server.get("/api/v1/download/t1", false);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 300003u);
  EXPECT_TRUE(response.body.ends_with("aend"));
  EXPECT_EQ(response.header("content-type"), "application/octet-stream");
  EXPECT_EQ(response.header("content-disposition"), "attachment; filename=\"app-release.apk\"");
  EXPECT_EQ(response.header("cache-control"), "no-store");
  // Exactly one call: none would leave the file behind, and two would release it twice.
  EXPECT_EQ(cleanups, 1);

  for (const char* target : {"/api/v1/download/t1", "/api/v1/download/other"}) {
    auto again = server.get(target, false);
    EXPECT_EQ(again.status, 404) << target;
    EXPECT_EQ(again.json(), envelope("Der Download-Link ist abgelaufen.", "not_found"));
  }
}

TEST(RemoteDownloads, AFileThatIsALinkWhenOpenedIsNotSent) {
  TempDir dir;
  const auto secret = dir.write("secret.txt", "SECRET");
  // The link leads to a file that exists and can be read, so the 404 below comes from the link
  // itself and not from a missing target.
  std::filesystem::create_symlink(secret, dir / "app.apk");
  TestServer server;
  int cleanups = 0;
  // The hook looked before the file became a link; the server opens it later.
  server.options.downloads = [&](std::string) -> boost::asio::awaitable<std::optional<FileAnswer>> {
    co_return FileAnswer{dir / "app.apk", "application/octet-stream", {}, [&] { ++cleanups; }};
  };
  server.start();
  auto response = server.get("/api/v1/download/t1", false);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.json(), envelope("Die Datei gibt es nicht mehr.", "not_found"));
  // The callback runs for a file that could not be sent as well, so the hook's resources are
  // released on this path too.
  EXPECT_EQ(cleanups, 1);
}

// The MCP hand-off: the endpoint's own token, the API token and the origin rule.
class McpTest : public ::testing::Test {
 protected:
  // Tests call this themselves because the remote flag differs between them. The hooks are set
  // before the server starts.
  void start(bool remote) {
    // Knows the endpoint's own token and nothing else. Where a test gets in with the API token,
    // the server has accepted that one by itself. The optional keeps a missing token apart from an
    // empty one.
    server.mcp.accepts = [](std::optional<std::string_view> token) {
      return token == std::optional<std::string_view>("mcp-token");
    };
    // Stands in for the MCP endpoint and keeps each body it is handed, so a test can tell which
    // requests got past the checks.
    server.mcp.handle =
        [this](std::string body) -> boost::asio::awaitable<std::optional<std::string>> {
      bodies.push_back(body);
      // A JSON-RPC notification expects no reply. The empty result becomes a 202 without a body.
      if (body.find("notifications/") != std::string::npos) co_return std::nullopt;
      co_return R"({"jsonrpc":"2.0","id":1,"result":{}})";
    };
    server.options.remote = remote;
    server.start();
  }

  // An empty token or origin leaves the header out altogether, which is not the same as sending it
  // with an empty value.
  ClientResponse post(std::optional<std::string> token, std::optional<std::string> origin,
                      std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                      std::string method = "POST", std::string target = "/mcp") {
    ClientRequest request{method, target, {}, body};
    if (token) request.bearer(*token);
    if (origin) request.header("Origin", *origin);
    return httpRequest(server.port, request);
  }

  TestServer server;
  // Bodies in the order they reached the hook. It stays empty as long as the server refuses the
  // requests itself.
  std::vector<std::string> bodies;
};

TEST_F(McpTest, AcceptsTheEndpointsTokenAndTheApiToken) {
  start(false);
  for (const std::string& token : {std::string("mcp-token"), std::string(TestServer::kToken)}) {
    auto response = post(token, std::nullopt);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.text(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("cache-control"), "no-store");
  }
  EXPECT_EQ(bodies.size(), 2u);
  // The hook gets the body as the text that was sent, not parsed and written anew.
  EXPECT_EQ(bodies[0], R"({"jsonrpc":"2.0","id":1,"method":"ping"})");

  auto notification =
      post("mcp-token", std::nullopt, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(notification.status, 202);
  EXPECT_TRUE(notification.body.empty());
}

// A missing, a wrong and an empty token must look the same from outside: same status, same body
// and the same www-authenticate header.
TEST_F(McpTest, RefusesMissingOrWrongTokens) {
  start(false);
  const auto refused = Json{{"error", "Token fehlt oder ist falsch (Einstellungen → MCP-Server)."},
                            {"code", "unauthorized"}};
  for (auto token : {std::optional<std::string>(), std::optional<std::string>("wrong"),
                     std::optional<std::string>("")}) {
    auto response = post(token, std::nullopt);
    EXPECT_EQ(response.status, 401) << token.value_or("<none>");
    EXPECT_EQ(response.json(), refused);
    EXPECT_EQ(response.header("www-authenticate"), "Bearer");
  }
  // The query parameter does not count here.
  auto query = post(std::nullopt, std::nullopt, "{}", "POST", "/mcp?token=mcp-token");
  // The right token in the wrong place: the event socket takes it from the query, this endpoint
  // does not.
  EXPECT_EQ(query.status, 401);
  // Only the exact path is the MCP endpoint.
  EXPECT_EQ(post("mcp-token", std::nullopt, "{}", "POST", "/mcp/").status, 404);
  // No request of this test got as far as the hook, not even the one with the right token, whose
  // path ended in a slash.
  EXPECT_TRUE(bodies.empty());
}

// The token is right, so it is the method that is refused. The allow header names the one that
// works.
TEST_F(McpTest, OnlyPostIsAllowed) {
  start(false);
  auto response = post("mcp-token", std::nullopt, "", "GET");
  EXPECT_EQ(response.status, 405);
  EXPECT_EQ(response.header("allow"), "POST");
  EXPECT_EQ(response.json(), envelope("Methode GET nicht erlaubt.", "method"));
}

TEST_F(McpTest, LoopbackAdmitsOnlyLocalOrigins) {
  start(false);
  struct Case {
    const char* origin;
    int status;
  };
  const Case cases[] = {
      {"http://localhost:3000", 200},
      {"http://127.0.0.1", 200},
      {"http://[::1]:8080", 200},
      {"https://LOCALHOST", 200},
      {"https://evil.example", 403},
      {"http://127.0.0.2", 403},
      {"null", 403},
      {"localhost:3000", 403},
      {"http://localhost.evil.com", 403},
      {"http://127.0.0.1.evil.example", 403},
      {"http://evil.example/?localhost", 403},
      {"http://user@localhost", 403},
      {"http://localhost/page", 403},
      {"http://local%68ost", 403},
      {"ftp://localhost", 403},
      {"file://localhost", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto response = post("mcp-token", c.origin);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(response.json(), envelope("Fremder Origin.", "forbidden"));
    }
  }
  // The token is checked before the origin.
  EXPECT_EQ(post("wrong", "https://evil.example").status, 401);
}

// The remote flag lifts the origin rule but not the token: the same foreign Origin gives 200 with
// the right token and 401 with a wrong one.
TEST_F(McpTest, RemoteInstanceAdmitsAnyOrigin) {
  start(true);
  EXPECT_EQ(post("mcp-token", "https://evil.example").status, 200);
  EXPECT_EQ(post("wrong", "https://evil.example").status, 401);
}

}  // namespace
}  // namespace anvilo::test
