/*
 * Checks the HTTP side of the API server by sending requests to a running instance and comparing
 * whole answers. addSampleRoutes registers routes that send back what reached them or fail in a
 * chosen way, and the fixture adds them and starts the server for each test. Tests about limits,
 * binding or stopping build their own TestServer, because options count only if they are set
 * before start(). Calls on the ApiServer object itself go through onLoop.
 */
#include "server/api_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/home_io.h"
#include "server/test_server.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/idle_connection.h"

namespace anvilo::test {
namespace {

// Compared as a whole, so the charset is part of what the tests demand.
constexpr const char* kJsonType = "application/json; charset=utf-8";

// The usual error body with both members. A failure without a code has no "code" member at all, so
// its test writes the expected JSON out by hand.
Json envelope(const char* message, const char* code) {
  return Json{{"error", message}, {"code", code}};
}

// Errors and answers without a body must carry these headers as well, which is why tests of both
// kinds call this.
void expectSecurityHeaders(const ClientResponse& response, const char* cacheControl = "no-store") {
  EXPECT_EQ(response.header("cache-control"), cacheControl);
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(response.header("x-frame-options"), "DENY");
  EXPECT_EQ(response.header("referrer-policy"), "no-referrer");
}

// Large enough to be worth compressing.
Json bigList() {
  // 2000 entries from "Zeile 0" to "Zeile 1999". They differ in the number alone, so gzip shrinks
  // them well below the quarter that the compression test demands.
  Json list = Json::array();
  for (int i = 0; i < 2000; ++i) list.push_back("Zeile " + std::to_string(i));
  return list;
}

// Routes that show what reached them.
void addSampleRoutes(TestServer& server) {
  auto& router = server.router;
  router.get("/", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               return Json{{"route", "root"}};
             }));
  router.get("/runs/:id", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
               Json query = Json::object();
               for (const auto& [key, value] : request.query) query[key] = value;
               return Json{{"id", request.param("id")}, {"query", query}};
             }));
  // Shows all that a handler sees of a request. The path arrives without the prefix: /api/v1/echo
  // is "/echo" here.
  router.post("/echo", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
                return Json{{"method", request.method},
                            {"path", request.path},
                            {"body", request.body},
                            {"remote", request.remote}};
              }));
  router.put("/echo", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
               return Json{{"body", request.body}};
             }));
  router.del("/echo", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
               return Json{{"body", request.body}};
             }));
  // Registered for GET too, to show that a body sent with a GET does not reach the handler. PATCH
  // is left out on purpose by the set of routes, which gives the 405 case its known path.
  router.get("/echo", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
               return Json{{"body", request.body}};
             }));
  router.get("/nothing",
             syncHandler([](const ApiRequest&) -> std::optional<Json> { return std::nullopt; }));
  router.get("/list", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               return Json::array({1, "zwei"});
             }));
  router.get("/fail/api", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               throw ApiException(409, "Läuft schon.", "conflict");
             }));
  // No third argument, so the envelope must come without a "code" member.
  router.get("/fail/plain", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               throw ApiException(418, "Ohne Code.");
             }));
  router.get("/fail/internal", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               throw std::runtime_error("kaputt");
             }));
  // Reading a string as int throws the JSON library's type error.
  router.get("/fail/type", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               return Json{{"n", Json("fünf").get<int>()}};
             }));
  // at(3) on an empty JSON array throws the JSON library's own error, which the server answers
  // like a wrong type.
  router.get("/fail/missing", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               return Json::array().at(3);
             }));
  // Looks like the route above, but at(1) on an empty std::vector throws std::out_of_range, which
  // has a message of its own.
  router.get("/fail/range", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               return Json{{"n", std::vector<int>{}.at(1)}};
             }));
  // One path below the home folder and one elsewhere, as the two are shortened in different ways.
  // The home folder is asked for at run time, so the expected "~" holds on any machine.
  router.get("/fail/paths", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               throw std::runtime_error("nicht lesbar: „" + defaultHomeDirectory() +
                                        "/support/config.json\" [/var/lib/anvilo/runs.json]");
             }));
  router.get("/fail/format", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               return Json::parse("{nope");
             }));
  // A GET has a null body, so the field is missing and field() has to throw.
  router.get("/fail/field", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
               return Json{{"x", request.field<std::string>("x")}};
             }));
  router.get("/big",
             syncHandler([](const ApiRequest&) -> std::optional<Json> { return bigList(); }));
  // The same list, kept encoded by its route.
  router.getEncoded("/big-encoded",
                    [encoded = std::make_shared<const EncodedJson>(dumpJson(bigList()))](
                        ApiRequest) -> boost::asio::awaitable<std::shared_ptr<const EncodedJson>> {
                      // Copies the shared pointer and not the text. The route keeps its own
                      // reference, so the same encoded list serves each request.
                      co_return encoded;
                    });
}

// Fixture for tests that get by with the sample routes and the default options.
class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addSampleRoutes(server);
    server.start();
  }

  TestServer server;
};

TEST_F(ApiServerTest, DispatchesBelowThePrefixWithParametersAndQuery) {
  // One request for several decoding rules: "%20" and "+" both become a blank, of two values for x
  // the later one wins in the place of the first, and "flag" without "=" has an empty value. The
  // text is compared, so the order of the members counts.
  auto response = server.get("/api/v1/runs/a%20b?x=1&y=zwei+drei&x=2&flag");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), kJsonType);
  EXPECT_EQ(response.text(), R"({"id":"a b","query":{"x":"2","y":"zwei drei","flag":""}})");
}

// With or without the final slash, the prefix leads to the route registered as "/".
TEST_F(ApiServerTest, ThePrefixItselfIsTheRootRoute) {
  for (const char* target : {"/api/v1", "/api/v1/"}) {
    auto response = server.get(target);
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_EQ(response.json(), (Json{{"route", "root"}})) << target;
  }
}

TEST_F(ApiServerTest, AnswersUnknownPathsAndMethodsWithTheEnvelope) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    Json body;
  };
  // Below the prefix the message names the rest of the path, outside it the full one. "/api/v10"
  // begins with the same characters but is another segment, so it lies outside. A 405 needs a path
  // that is registered for some other method, as /echo is for PATCH.
  const Case cases[] = {
      {"GET", "/api/v1/nope", 404, envelope("Unbekannter Pfad /nope.", "not_found")},
      {"GET", "/api/v1/runs", 404, envelope("Unbekannter Pfad /runs.", "not_found")},
      {"PATCH", "/api/v1/echo", 405, envelope("Methode PATCH nicht erlaubt.", "method")},
      {"GET", "/api/v1/runs/1/x", 404, envelope("Unbekannter Pfad /runs/1/x.", "not_found")},
      // Outside the prefix without a web root, with the full path.
      {"GET", "/index.html", 404, envelope("Unbekannter Pfad /index.html.", "not_found")},
      {"GET", "/api/v10", 404, envelope("Unbekannter Pfad /api/v10.", "not_found")},
      {"POST", "/", 404, envelope("Unbekannter Pfad /.", "not_found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto response = server.send(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("content-type"), kJsonType);
    EXPECT_EQ(response.json(), c.body);
    expectSecurityHeaders(response);
  }
}

// A GET route does not answer HEAD by itself. The 405 has no body, as HEAD demands, but still
// states the length that its envelope would have.
TEST_F(ApiServerTest, HeadIsNoGet) {
  auto response = server.send("HEAD", "/api/v1/runs/7");
  EXPECT_EQ(response.status, 405);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.header("content-length"),
            std::to_string(dumpJson(envelope("Methode HEAD nicht erlaubt.", "method")).size()));
}

TEST_F(ApiServerTest, ChecksTheBearerToken) {
  const std::string token(TestServer::kToken);
  std::string sameLength = token;
  // Changes the last character and keeps the length, so the comparison must go to the very end. If
  // the token ends in "x" it takes "y", otherwise "x", and thus differs in any case.
  sameLength.back() = sameLength.back() == 'x' ? 'y' : 'x';
  struct Case {
    const char* name;
    HeaderList headers;
    std::string target;
    int status;
  };
  // The scheme must read "Bearer" exactly, while blanks around the token are dropped. On the
  // events path the query token passes the check even without an upgrade and the request ends at
  // 404; on other routes the same parameter counts for nothing and gives 401.
  const Case cases[] = {
      {"no token", {}, "/api/v1/", 401},
      {"wrong token", {{"Authorization", "Bearer wrong"}}, "/api/v1/", 401},
      {"last character differs", {{"Authorization", "Bearer " + sameLength}}, "/api/v1/", 401},
      {"empty token", {{"Authorization", "Bearer "}}, "/api/v1/", 401},
      {"other scheme", {{"Authorization", "Basic " + token}}, "/api/v1/", 401},
      {"lower-case scheme", {{"Authorization", "bearer " + token}}, "/api/v1/", 401},
      {"right token", {{"Authorization", "Bearer " + token}}, "/api/v1/", 200},
      {"blanks around", {{"Authorization", "Bearer   " + token + "  "}}, "/api/v1/", 200},
      // The query parameter counts for the event socket only.
      {"query token", {}, "/api/v1/?token=" + token, 401},
      {"query token on a route", {}, "/api/v1/runs/1?token=" + token, 401},
      {"query token on events without upgrade", {}, "/api/v1/events?token=" + token, 404},
      {"header on events without upgrade",
       {{"Authorization", "Bearer " + token}},
       "/api/v1/events",
       404},
      {"events without token", {}, "/api/v1/events", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest request = ClientRequest::get(c.target);
    // Replaces the headers as a whole, so a case sends exactly its own credentials and none by
    // default.
    request.headers = c.headers;
    auto response = httpRequest(server.port, request);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(response.json(), envelope("Nicht angemeldet.", "unauthorized"));
      expectSecurityHeaders(response);
    }
    // In this table a 404 means that the token was accepted and the path then found no route.
    if (c.status == 404) {
      EXPECT_EQ(response.json(), envelope("Unbekannter Pfad /events.", "not_found"));
    }
  }
}

TEST_F(ApiServerTest, ReadsJsonBodiesOfPostPutAndDeleteOnly) {
  struct Case {
    const char* method;
    std::string body;
    int status;
    Json answer;
  };
  // An empty body and one of blanks both count as null. Text after the value, 600 nested arrays
  // and a 1 with 400 zeros, which exceeds a double's limit of about 1.8e308, are refused. A byte
  // that is not UTF-8 is refused too, but with the shorter message.
  const Case cases[] = {
      {"POST", R"({"a":[1,2.5,"ä"]})", 200,
       Json::parse(R"({"method":"POST","path":"/echo","body":{"a":[1,2.5,"ä"]},"remote":false})")},
      {"POST", "", 200,
       Json::parse(R"({"method":"POST","path":"/echo","body":null,"remote":false})")},
      {"POST", " \n\t ", 200,
       Json::parse(R"({"method":"POST","path":"/echo","body":null,"remote":false})")},
      {"POST", "[1]", 200,
       Json::parse(R"({"method":"POST","path":"/echo","body":[1],"remote":false})")},
      {"PUT", "\"text\"", 200, Json{{"body", "text"}}},
      {"DELETE", "{}", 200, Json{{"body", Json::object()}}},
      // A GET carries no body, whatever was sent.
      {"GET", R"({"a":1})", 200, Json{{"body", nullptr}}},
      {"POST", "{nope", 400, envelope("Der Body ist kein gültiges JSON.", "bad_request")},
      {"PUT", "{\"a\":1} x", 400, envelope("Der Body ist kein gültiges JSON.", "bad_request")},
      {"POST", std::string(600, '[') + std::string(600, ']'), 400,
       envelope("Der Body ist kein gültiges JSON.", "bad_request")},
      {"POST", "\"\xff\"", 400, envelope("Ungültiges JSON.", "bad_request")},
      // Numbers beyond a double are no JSON here, not a failure of the server.
      {"POST", "1e400", 400, envelope("Der Body ist kein gültiges JSON.", "bad_request")},
      {"PUT", R"({"a":[-1e400]})", 400,
       envelope("Der Body ist kein gültiges JSON.", "bad_request")},
      {"POST", "1" + std::string(400, '0'), 400,
       envelope("Der Body ist kein gültiges JSON.", "bad_request")},
      // A repeated key keeps its first place and its last value.
      {"POST", R"({"a":1,"b":2,"a":3})", 200,
       Json::parse(R"({"method":"POST","path":"/echo","body":{"a":3,"b":2},"remote":false})")},
  };
  for (const Case& c : cases) {
    // Cuts the body to 20 characters, as some cases are hundreds of characters long.
    SCOPED_TRACE(std::string(c.method) + " " + c.body.substr(0, 20));
    auto response = server.send(c.method, "/api/v1/echo", c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.json(), c.answer);
  }
}

// The type of the exception decides the answer: an ApiException brings its own status, errors from
// reading JSON and ranges count as bad input with 400, and anything else becomes a 500 with its
// text.
TEST_F(ApiServerTest, TurnsFailuresIntoTheEnvelope) {
  struct Case {
    const char* target;
    int status;
    Json body;
  };
  const Case cases[] = {
      {"/api/v1/fail/api", 409, envelope("Läuft schon.", "conflict")},
      {"/api/v1/fail/plain", 418, Json{{"error", "Ohne Code."}}},
      {"/api/v1/fail/internal", 500, envelope("kaputt", "internal")},
      // The failure's text, without the machine's folders.
      {"/api/v1/fail/paths", 500,
       envelope("nicht lesbar: „~/support/config.json\" […/runs.json]", "internal")},
      // JSON read as another type, or a member that is not there: bad input.
      {"/api/v1/fail/type", 400,
       envelope("Die Anfrage enthält einen Wert vom falschen Typ.", "bad_request")},
      {"/api/v1/fail/missing", 400,
       envelope("Die Anfrage enthält einen Wert vom falschen Typ.", "bad_request")},
      {"/api/v1/fail/range", 400,
       envelope("Die Anfrage enthält einen Wert außerhalb des erlaubten Bereichs.", "bad_request")},
      {"/api/v1/fail/format", 400, envelope("Ungültiges JSON.", "bad_request")},
      {"/api/v1/fail/field", 400,
       envelope("Feld „x\" fehlt oder hat den falschen Typ.", "bad_request")},
      // A broken escape in a path parameter is a format error.
      {"/api/v1/runs/%FF", 400, envelope("Ungültiges JSON.", "bad_request")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = server.get(c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("content-type"), kJsonType);
    EXPECT_EQ(response.json(), c.body);
    expectSecurityHeaders(response);
  }
  // The server lives on after every failure.
  EXPECT_EQ(server.get("/api/v1/").status, 200);
}

// A handler that returns no value gives 204. That differs from a JSON null, which would still be a
// value.
TEST_F(ApiServerTest, WritesResultsAsCompactJsonAndNothingAs204) {
  auto list = server.get("/api/v1/list");
  EXPECT_EQ(list.status, 200);
  // Compared as text and not as parsed JSON, so that blanks between the values would fail the
  // test.
  EXPECT_EQ(list.text(), R"([1,"zwei"])");
  expectSecurityHeaders(list);

  auto nothing = server.get("/api/v1/nothing");
  EXPECT_EQ(nothing.status, 204);
  EXPECT_TRUE(nothing.body.empty());
  // Without a body there is nothing whose type could be named, so the header must be missing and
  // not just empty.
  EXPECT_EQ(nothing.header("content-type"), std::nullopt);
  expectSecurityHeaders(nothing);
}

TEST_F(ApiServerTest, CompressesWhenTheClientAcceptsGzip) {
  // The raw body for comparison. Below, text() must come to the same string whether or not the
  // answer was packed.
  const std::string plain = server.get("/api/v1/big").body;
  struct Case {
    const char* acceptEncoding;
    bool gzip;
  };
  // The header is read as a list with weights: gzip counts anywhere in it and in capitals, but
  // "q=0" means that the client does not want it.
  for (const Case c : {Case{"gzip", true}, Case{"deflate, gzip;q=0.8", true}, Case{"GZIP", true},
                       Case{"gzip;q=0", false}, Case{"deflate, br", false}, Case{"", false}}) {
    SCOPED_TRACE(c.acceptEncoding);
    auto response = httpRequest(server.port, ClientRequest::get("/api/v1/big")
                                                 .bearer(TestServer::kToken)
                                                 .header("Accept-Encoding", c.acceptEncoding));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-encoding"),
              c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    EXPECT_EQ(response.text(), plain);
    if (c.gzip) {
      // Guards against an answer that names gzip but hardly shrinks.
      EXPECT_LT(response.body.size(), plain.size() / 4);
    }
  }
  // Errors are answers too.
  auto error = httpRequest(server.port,
                           ClientRequest::get("/api/v1/nope").header("Accept-Encoding", "gzip"));
  // The request has no token, so it is refused before the unknown route matters. Even this short
  // envelope is packed when the client accepts gzip.
  EXPECT_EQ(error.header("content-encoding"), "gzip");
  EXPECT_EQ(error.json(), envelope("Nicht angemeldet.", "unauthorized"));
}

// Two routes give the same list, one as JSON that is written for each request, the other as text
// encoded once. A client must not be able to tell them apart, packed or not.
TEST_F(ApiServerTest, AnEncodedAnswerIsTheSameAnswerByteForByte) {
  for (const char* acceptEncoding : {"", "gzip"}) {
    SCOPED_TRACE(acceptEncoding);
    // Both requests are built here, so they differ in the path alone and a difference in the
    // answers comes from the route.
    auto request = [&](const char* target) {
      return ClientRequest::get(target)
          .bearer(TestServer::kToken)
          .header("Accept-Encoding", acceptEncoding);
    };
    HttpConnection connection(server.port);
    const ClientResponse plain = connection.request(request("/api/v1/big"));
    // Several times: the shared text is sent, never used up.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const ClientResponse encoded = connection.request(request("/api/v1/big-encoded"));
      EXPECT_EQ(encoded.status, 200);
      // All headers are compared and not just a chosen few, so the encoded route cannot lack one
      // that the plain route sets.
      EXPECT_EQ(encoded.headers, plain.headers);
      EXPECT_EQ(encoded.body, plain.body);
    }
  }
}

// All requests share one connection. If the server closed it after an answer, the next request
// would fail.
TEST_F(ApiServerTest, KeepsConnectionsAliveForSeveralRequests) {
  HttpConnection connection(server.port);
  for (int i = 0; i < 3; ++i) {
    auto response = connection.request(
        ClientRequest::get("/api/v1/runs/" + std::to_string(i)).bearer(TestServer::kToken));
    // A path parameter is text, so the id comes back as "0" and not as the number 0.
    EXPECT_EQ(response.json()["id"], std::to_string(i));
  }
  // An error does not end the connection either.
  EXPECT_EQ(connection.request(ClientRequest::get("/api/v1/")).status, 401);
  EXPECT_EQ(connection.request(ClientRequest::get("/api/v1/").bearer(TestServer::kToken)).status,
            200);
}

TEST_F(ApiServerTest, AnswersExpectContinueBeforeTheBody) {
  std::string body = R"({"a":1})";
  // Written by hand so that the interim answer can be seen in the raw text. Although the body
  // follows at once, the 100 must come first, then the 200 with the echoed body.
  std::string raw = "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                    std::string(TestServer::kToken) +
                    "\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer = rawExchange(server.port, raw);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n")) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("body":{"a":1})"), std::string::npos) << answer;
}

// None of the optional hooks is set here. Login then behaves like any unknown route, downloads
// answer as if the ticket had expired, and logout is still there but has nothing to end.
TEST_F(ApiServerTest, LoopbackInstanceHasNoLoginLogoutOrDownloads) {
  // Login is no route of the loopback server.
  EXPECT_EQ(server.send("POST", "/api/v1/auth/login", R"({"password":"x"})", false).status, 401);
  // With the token the request gets as far as the routes and finds none. Without it, as above, the
  // token check answers first with 401.
  auto login = server.send("POST", "/api/v1/auth/login", R"({"password":"x"})");
  EXPECT_EQ(login.status, 404);
  EXPECT_EQ(login.json(), envelope("Unbekannter Pfad /auth/login.", "not_found"));

  // Downloads need no token and are always expired here.
  auto download = server.get("/api/v1/download/abc", false);
  EXPECT_EQ(download.status, 404);
  EXPECT_EQ(download.json(), envelope("Der Download-Link ist abgelaufen.", "not_found"));
  expectSecurityHeaders(download);

  // A logout with the own token ends nothing.
  auto logout = server.send("POST", "/api/v1/auth/logout");
  // The token goes on working after the 204, as the next request shows. It belongs to the server
  // and not to a session.
  EXPECT_EQ(logout.status, 204);
  EXPECT_EQ(server.get("/api/v1/").status, 200);
  EXPECT_EQ(server.send("POST", "/api/v1/auth/logout", "", false).status, 401);
}

TEST(ApiServerLimits, RefusesOversizedRequests) {
  TestServer server;
  addSampleRoutes(server);
  server.options.limits.maxBodyBytes = 1000;
  server.options.limits.maxHeaderBytes = 2000;
  server.start();

  // 900 blanks and two brackets make 902 bytes, below the limit of 1000. The second body has 1002.
  // Both are valid JSON, so it is the size alone that decides.
  EXPECT_EQ(server.send("POST", "/api/v1/echo", "[" + std::string(900, ' ') + "]").status, 200);
  auto body = server.send("POST", "/api/v1/echo", "[" + std::string(1000, ' ') + "]");
  EXPECT_EQ(body.status, 413);
  EXPECT_EQ(body.json(), envelope("Die Anfrage ist zu groß.", "too_large"));
  expectSecurityHeaders(body);

  // The padding alone exceeds the 2000 bytes for the header. The text is the same as for a large
  // body, but the status is 431 in place of 413.
  auto header = httpRequest(server.port, ClientRequest::get("/api/v1/")
                                             .bearer(TestServer::kToken)
                                             .header("X-Padding", std::string(3000, 'x')));
  EXPECT_EQ(header.status, 431);
  EXPECT_EQ(header.json(), envelope("Die Anfrage ist zu groß.", "too_large"));
}

// The array counts as a value too: [1,2,3] makes 4 and just fits the limit, [1,2,3,4] makes 5 and
// is refused.
TEST(ApiServerLimits, RefusesJsonBodiesWithTooManyValues) {
  TestServer server;
  addSampleRoutes(server);
  server.options.limits.maxJsonValues = 4;
  server.start();
  EXPECT_EQ(server.send("POST", "/api/v1/echo", "[1,2,3]").status, 200);
  auto refused = server.send("POST", "/api/v1/echo", "[1,2,3,4]");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), envelope("Der Body ist kein gültiges JSON.", "bad_request"));
}

// A request is served first, so what is measured is the rest between two requests and not a
// connection that never sent one. The 3 seconds are merely the longest the test will wait.
TEST(ApiServerLimits, ClosesIdleConnections) {
  TestServer server;
  addSampleRoutes(server);
  server.options.limits.idleTimeout = std::chrono::milliseconds(200);
  server.start();
  HttpConnection connection(server.port);
  EXPECT_EQ(connection.request(ClientRequest::get("/api/v1/").bearer(TestServer::kToken)).status,
            200);
  EXPECT_TRUE(connection.closedByServer(3s));
}

// Two limits apply to one connection: the header limit from the moment a header is awaited at the
// start or has begun, and the idle limit while the connection rests after an answer.
TEST(ApiServerLimits, ClosesConnectionsThatSendNoCompleteHeaderInTime) {
  TestServer server;
  addSampleRoutes(server);
  server.options.limits.headerTimeout = 500ms;
  server.start();
  const std::string request = "GET /api/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              std::string(TestServer::kToken) + "\r\n\r\n";

  // Silent from the start, and a header begun but never finished.
  IdleConnection silent(server.port);
  IdleConnection trickling(server.port);
  trickling.send("GET /api/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Sending a part of the header gains no more time than silence does: both connections must go.
  EXPECT_TRUE(silent.closedByServer(5s));
  EXPECT_TRUE(trickling.closedByServer(5s));

  // A request in time is served, and the connection then rests for the idle
  // limit, well beyond the header limit, for the next one.
  HttpConnection served(server.port);
  EXPECT_EQ(served.request(ClientRequest::get("/api/v1/").bearer(TestServer::kToken)).status, 200);
  // Three times the header limit. If that limit also ran between requests, the second one would
  // find the connection closed.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(served.request(ClientRequest::get("/api/v1/").bearer(TestServer::kToken)).status, 200);

  // Once the next request has begun, its header has the header limit again.
  IdleConnection keptAlive(server.port);
  keptAlive.send(request);
  EXPECT_FALSE(keptAlive.closedByServer(1500ms));  // the answer came, the connection stays
  // The first bytes of the next request end the rest and start the header limit anew. The header
  // is never finished, so the connection must close.
  keptAlive.send("GET /api/v1/ HTTP/1.1\r\n");
  EXPECT_TRUE(keptAlive.closedByServer(5s));
}

TEST(ApiServerLimits, LimitsConnectionsPerAddressWhenAsked) {
  struct Case {
    const char* name;
    std::optional<size_t> perAddress;
    size_t kept;
  };
  // Six connections are opened in each case. With a limit of 3 the last three are closed, and
  // without a limit all six stay.
  const Case cases[] = {
      {"limited per address", 3, 3},
      {"no limit per address", std::nullopt, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    addSampleRoutes(server);
    server.options.limits.maxConnectionsPerAddress = c.perAddress;
    server.start();
    std::vector<std::unique_ptr<IdleConnection>> open;
    for (int i = 0; i < 6; ++i) open.push_back(std::make_unique<IdleConnection>(server.port));
    // Starts at the first connection over the limit. With kept at 6 the loop has nothing to do.
    for (size_t i = c.kept; i < open.size(); ++i) EXPECT_TRUE(open[i]->closedByServer(5s)) << i;
    // Another address still gets in, and the first ones stay.
    IdleConnection other(server.port, "127.0.0.2");
    // The wait is short because these must still be open: for them the full time passes each time,
    // while a closed one reports at once.
    for (size_t i = 0; i < c.kept; ++i) EXPECT_FALSE(open[i]->closedByServer(10ms)) << i;
    EXPECT_FALSE(other.closedByServer(10ms));
  }
}

// The preferred port is a wish here: start() has to come up on another one and report which.
// Calling ApiServer::start directly on a taken port throws instead, as a test below shows.
TEST(ApiServerBinding, FallsBackToAFreePortWhenThePreferredOneIsTaken) {
  boost::asio::io_context context;
  // This acceptor binds its port when it is built and holds it until the test ends. Its context
  // need not run for that.
  boost::asio::ip::tcp::acceptor holder(
      context, {boost::asio::ip::make_address("127.0.0.1"), freeLoopbackPort()});
  const uint16_t taken = holder.local_endpoint().port();

  TestServer server;
  addSampleRoutes(server);
  uint16_t port = server.start(taken);
  EXPECT_NE(port, taken);
  EXPECT_GT(port, 0);
  // The port returned to the caller and the one the server names itself must agree, since clients
  // are told the former.
  EXPECT_EQ(server.onLoop([&] { return server.server->port(); }), port);
  EXPECT_EQ(server.get("/api/v1/").status, 200);
}

// The counterpart of the fallback: a free port must be used as asked and not swapped for a random
// one.
TEST(ApiServerBinding, UsesThePreferredPortWhenFree) {
  const uint16_t preferred = freeLoopbackPort();
  TestServer server;
  addSampleRoutes(server);
  EXPECT_EQ(server.start(preferred), preferred);
  EXPECT_EQ(server.get("/api/v1/").status, 200);
}

TEST(ApiServerBinding, ABindFailureReachesTheCaller) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor holder(
      context, {boost::asio::ip::make_address("127.0.0.1"), freeLoopbackPort()});
  const uint16_t taken = holder.local_endpoint().port();

  TestServer server;
  // Builds the ApiServer by hand to call its start() directly, without the fallback of the test
  // above. No request is sent, so a default ApiAuth will do.
  server.onLoop([&] {
    server.server = std::make_unique<ApiServer>(server.context.get_executor(), server.router,
                                                server.hub, ApiAuth());
    EXPECT_THROW(server.server->start("127.0.0.1", taken), boost::system::system_error);
    // After the failure the server must not name a port, or a caller would take it for one that
    // listens.
    EXPECT_EQ(server.server->port(), std::nullopt);
  });
}

TEST(ApiServerLifecycle, StopEndsListeningAndClosesIdleConnections) {
  TestServer server;
  addSampleRoutes(server);
  const uint16_t port = server.start();
  // A served connection that stays open, so that stop() has an idle one to close.
  HttpConnection idle(port);
  EXPECT_EQ(idle.request(ClientRequest::get("/api/v1/").bearer(TestServer::kToken)).status, 200);

  server.onLoop([&] {
    EXPECT_EQ(server.server->port(), port);
    server.server->stop();
    EXPECT_EQ(server.server->port(), std::nullopt);
    // A second stop and a restart do nothing.
    server.server->stop();
    // A stopped server stays stopped. The call does not throw, so a caller can notice it only by
    // the missing port.
    server.server->start("127.0.0.1", 0);
    EXPECT_EQ(server.server->port(), std::nullopt);
  });
  EXPECT_TRUE(idle.closedByServer(3s));
  // Nothing listens on the old port any more, so the new request fails with an exception and gets
  // no answer.
  EXPECT_THROW(httpRequest(port, ClientRequest::get("/api/v1/"), 2s), std::runtime_error);
}

TEST(ApiServerLifecycle, StartTwiceKeepsTheFirstBinding) {
  TestServer server;
  const uint16_t port = server.start();
  server.onLoop([&] {
    // Port 0 asks for any free port, so a second binding would most likely show as another number.
    // The unchanged port means that the call was ignored.
    server.server->start("127.0.0.1", 0);
    EXPECT_EQ(server.server->port(), port);
  });
}

}  // namespace
}  // namespace anvilo::test
