// How much of a request body the server reads: nothing without a valid token
// or where the answer never looks at it, a small cap for login and logout, one
// mebibyte elsewhere and more only for uploads; and a client that is still
// sending when its answer comes gets to read it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/api_server.h"
#include "server/test_server.h"
#include "support/http_client.h"

namespace anvilo::test {
namespace {

const std::string kToken(TestServer::kToken);
// The server's cap on login and logout bodies.
constexpr size_t kLoginCap = 16 * 1024;
// The body limit the tests below set.
constexpr uint64_t kBodyLimit = 1 << 20;

Json envelope(std::string_view message, std::string_view code) {
  return Json{{"error", message}, {"code", code}};
}

// "<method> <target> HTTP/1.1" with the header fields, ready for a body.
std::string head(std::string_view method, std::string_view target,
                 const std::vector<std::string>& fields) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  return text + "\r\n";
}

std::string bearer() { return "Authorization: Bearer " + kToken; }

std::string contentLength(size_t length) { return "Content-Length: " + std::to_string(length); }

// The status codes of the answers in raw bytes, in order.
std::vector<int> statusesIn(std::string_view raw) {
  std::vector<int> statuses;
  for (size_t at = raw.find("HTTP/1.1 "); at != std::string_view::npos;
       at = raw.find("HTTP/1.1 ", at + 1)) {
    if (at == 0 || raw.substr(at - 2, 2) == "\r\n" || raw[at - 1] == '}') {
      statuses.push_back(std::stoi(std::string(raw.substr(at + 9, 3))));
    }
  }
  return statuses;
}

// The JSON body of the only answer in raw bytes.
Json bodyOf(std::string_view raw) {
  const size_t blank = raw.find("\r\n\r\n");
  if (blank == std::string_view::npos) return nullptr;
  return Json::parse(raw.substr(blank + 4), nullptr, false);
}

// One chunk of a chunked body.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + std::string(data) + "\r\n";
}

// A login body of exactly `size` bytes.
std::string loginBody(size_t size) {
  const std::string frame = R"({"password":""})";
  return R"({"password":")" + std::string(size - frame.size(), 'p') + R"("})";
}

// A JSON list of exactly `size` bytes.
std::string listBody(size_t size) { return "[" + std::string(size - 2, ' ') + "]"; }

class BodyPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.router.post("/echo", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
                         return Json{{"body", request.body}};
                       }));
    server.router.get("/", syncHandler([](const ApiRequest&) -> std::optional<Json> {
                        return Json{{"ok", true}};
                      }));
    server.options.login = [this](
                               std::string password, std::string,
                               std::optional<std::string>) -> boost::asio::awaitable<std::string> {
      passwords.push_back(password.size());
      co_return "session";
    };
    server.options.logout = [](std::string) -> boost::asio::awaitable<void> { co_return; };
    server.sessions = [](std::string_view token) { return token == "session"; };
    server.options.limits.maxBodyBytes = kBodyLimit;
    server.start();
  }

  TestServer server;
  // Lengths of the passwords that reached the login.
  std::vector<size_t> passwords;
};

TEST_F(BodyPlanTest, WithoutAValidTokenTheAnswerComesFromTheHeaderAlone) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    Json answer;
  };
  const Json unauthorized = envelope("Nicht angemeldet.", "unauthorized");
  const Case cases[] = {
      {"a gibibyte declared", head("POST", "/api/v1/echo", {contentLength(1ull << 30)}), 401,
       unauthorized},
      {"half a mebibyte declared", head("POST", "/api/v1/echo", {contentLength(512 * 1024)}), 401,
       unauthorized},
      {"wrong token",
       head("PUT", "/api/v1/echo", {"Authorization: Bearer wrong", contentLength(512 * 1024)}), 401,
       unauthorized},
      {"token as query parameter",
       head("POST", "/api/v1/echo?token=" + kToken, {contentLength(512 * 1024)}), 401,
       unauthorized},
      {"chunked without end",
       head("POST", "/api/v1/echo", {"Transfer-Encoding: chunked"}) + "4\r\nabcd\r\n", 401,
       unauthorized},
      {"MCP without token", head("POST", "/mcp", {contentLength(512 * 1024)}), 401,
       envelope("Token fehlt oder ist falsch (Einstellungen → MCP-Server).", "unauthorized")},
      {"path outside the API", head("POST", "/upload", {contentLength(512 * 1024)}), 404,
       envelope("Unbekannter Pfad /upload.", "not_found")},
      {"download link", head("GET", "/api/v1/download/abc", {contentLength(512 * 1024)}), 404,
       envelope("Der Download-Link ist abgelaufen.", "not_found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing of the body is sent: a server that waited for it would never
    // answer within the time.
    const std::string raw = rawExchange(server.port, c.bytes, 5s);
    EXPECT_EQ(statusesIn(raw), std::vector<int>{c.status}) << raw;
    EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
    EXPECT_EQ(bodyOf(raw), c.answer) << raw;
  }
  EXPECT_TRUE(passwords.empty());
}

TEST_F(BodyPlanTest, LoginAndLogoutBodiesAreCapped) {
  const size_t cap = kLoginCap;
  const Json tooLarge = envelope("Die Anfrage ist zu groß.", "too_large");

  auto atCap = httpRequest(server.port, ClientRequest::post("/api/v1/auth/login", loginBody(cap))
                                            .header("Content-Type", "application/json"));
  EXPECT_EQ(atCap.status, 200);
  EXPECT_EQ(passwords, std::vector<size_t>{cap - 15});

  auto overCap =
      httpRequest(server.port, ClientRequest::post("/api/v1/auth/login", loginBody(cap + 1)));
  EXPECT_EQ(overCap.status, 413);
  EXPECT_EQ(overCap.json(), tooLarge);

  // A declared length over the cap is refused before any of the body comes.
  const std::string declared =
      rawExchange(server.port, head("POST", "/api/v1/auth/login", {contentLength(1 << 20)}), 5s);
  EXPECT_EQ(statusesIn(declared), std::vector<int>{413}) << declared;
  EXPECT_EQ(bodyOf(declared), tooLarge);

  // Chunks count the same.
  const std::string body = loginBody(cap + 100);
  const std::string chunked = rawExchange(
      server.port, head("POST", "/api/v1/auth/login", {"Transfer-Encoding: chunked"}) +
                       chunk(body.substr(0, 1000)) + chunk(body.substr(1000)) + chunk(""));
  EXPECT_EQ(statusesIn(chunked), std::vector<int>{413}) << chunked;
  EXPECT_EQ(passwords.size(), 1u);

  // Logout takes a valid token, then the same cap.
  auto logout = httpRequest(
      server.port, ClientRequest::post("/api/v1/auth/logout", listBody(cap)).bearer("session"));
  EXPECT_EQ(logout.status, 204);
  auto bigLogout = httpRequest(
      server.port, ClientRequest::post("/api/v1/auth/logout", listBody(cap + 1)).bearer(kToken));
  EXPECT_EQ(bigLogout.status, 413);
  EXPECT_EQ(bigLogout.json(), tooLarge);
}

TEST_F(BodyPlanTest, AClientStillSendingItsBodyReadsTheAnswer) {
  // The client writes its whole body before it reads; a server that closed
  // at once would reset the connection under it.
  const std::string big = listBody(4 << 20);
  struct Case {
    const char* name;
    ClientRequest request;
    int status;
  };
  const Case cases[] = {
      {"no token", ClientRequest::post("/api/v1/echo", big), 401},
      {"over the body limit", ClientRequest::post("/api/v1/echo", big).bearer(kToken), 413},
      {"over the login cap", ClientRequest::post("/api/v1/auth/login", big), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientResponse response = httpRequest(server.port, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("connection"), "close");
  }
  EXPECT_TRUE(passwords.empty());
}

TEST_F(BodyPlanTest, AnUnreadBodyEndsTheConnection) {
  // Pipelined behind the first request; it closes the connection itself.
  const std::string next = head("GET", "/api/v1/", {bearer(), "Connection: close"});
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      // What follows the unread body cannot be told from the body.
      {"unread body", head("POST", "/api/v1/echo", {contentLength(5)}) + "[1,2]" + next, {401}},
      {"unread chunks",
       head("POST", "/api/v1/echo", {"Transfer-Encoding: chunked"}) + chunk("[1,2]") + chunk("") +
           next,
       {401}},
      // A body that was read leaves the connection open for the next request.
      {"read body",
       head("POST", "/api/v1/echo", {bearer(), contentLength(5)}) + "[1,2]" + next,
       {200, 200}},
      {"read chunks",
       head("POST", "/api/v1/echo", {bearer(), "Transfer-Encoding: chunked"}) + chunk("[1,2]") +
           chunk("") + next,
       {200, 200}},
      {"no body", head("POST", "/api/v1/echo", {contentLength(0)}) + next, {401, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = rawExchange(server.port, c.bytes, 5s);
    EXPECT_EQ(statusesIn(raw), c.statuses) << raw;
  }
}

TEST_F(BodyPlanTest, ChunkedBodiesMeetTheBodyLimit) {
  const std::string list = listBody(1000);
  const std::string within = rawExchange(
      server.port,
      head("POST", "/api/v1/echo", {bearer(), "Transfer-Encoding: chunked", "Connection: close"}) +
          chunk(list.substr(0, 400)) + chunk(list.substr(400)) + chunk(""));
  EXPECT_EQ(statusesIn(within), std::vector<int>{200}) << within;
  EXPECT_EQ(bodyOf(within), (Json{{"body", Json::array()}}));

  const std::string piece(64 * 1024, ' ');
  std::string over = head("POST", "/api/v1/echo", {bearer(), "Transfer-Encoding: chunked"});
  over += chunk("[");
  for (uint64_t sent = 0; sent <= kBodyLimit; sent += piece.size()) {
    over += chunk(piece);
  }
  over += chunk("]") + chunk("");
  const std::string refused = rawExchange(server.port, over, 5s);
  EXPECT_EQ(statusesIn(refused), std::vector<int>{413}) << refused.substr(0, 300);
  EXPECT_EQ(bodyOf(refused), envelope("Die Anfrage ist zu groß.", "too_large"));
}

TEST(BodyLimits, OneMebibyteForAnyBodyAndMoreOnlyForUploads) {
  TestServer server;
  auto size = [](std::string_view member) {
    return syncHandler([member = std::string(member)](const ApiRequest& request) {
      const Json& value = jsonAt(request.body, member);
      return std::optional<Json>(
          Json{{"size", value.is_string() ? value.get_ref<const std::string&>().size() : 0}});
    });
  };
  server.router.post("/echo", size("text"));
  server.router.put("/echo", size("text"));
  server.router.post("/fs/upload", size("content"));
  server.router.get("/fs/upload", size("content"));
  server.start();
  const uint64_t mebibyte = 1 << 20;
  const Json tooLarge = envelope("Die Anfrage ist zu groß.", "too_large");

  EXPECT_EQ(server.send("POST", "/api/v1/echo", listBody(mebibyte)).status, 200);
  auto over = server.send("POST", "/api/v1/echo", listBody(mebibyte + 1));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.json(), tooLarge);

  // Declared lengths over the limit are refused before the body comes.
  struct Case {
    const char* method;
    const char* target;
    uint64_t length;
  };
  const Case cases[] = {
      {"POST", "/api/v1/echo", 2 * mebibyte},
      {"PUT", "/api/v1/echo", 2 * mebibyte},
      {"POST", "/api/v1/fs/uploads", 2 * mebibyte},
      {"GET", "/api/v1/fs/upload", 2 * mebibyte},
      {"PUT", "/api/v1/fs/upload", 2 * mebibyte},
      {"POST", "/api/v1/fs/upload", 28 * mebibyte + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::string raw =
        rawExchange(server.port, head(c.method, c.target, {bearer(), contentLength(c.length)}), 5s);
    EXPECT_EQ(statusesIn(raw), std::vector<int>{413}) << raw;
    EXPECT_EQ(bodyOf(raw), tooLarge);
  }

  // A file of 20 MiB travels as base64 in JSON, about 27.97 MB.
  const std::string content(4 * ((20 * mebibyte + 2) / 3), 'A');
  const std::string upload = R"({"path":"/tmp/app.ipa","content":")" + content + R"("})";
  ASSERT_GT(upload.size(), 27'900'000u);
  // Parsing 28 MB under the sanitizers takes seconds, more on a busy machine.
  ClientRequest request = ClientRequest::post("/api/v1/fs/upload", upload);
  request.bearer(TestServer::kToken);
  auto uploaded = httpRequest(server.port, request, 5min);
  EXPECT_EQ(uploaded.status, 200);
  EXPECT_EQ(uploaded.json(), (Json{{"size", content.size()}}));
}

}  // namespace
}  // namespace anvilo::test
