/*
 * Tests the API client from its public calls down to the bytes it sends, with the test thread
 * running the Qt event loop and the servers answering on threads of their own. Helpers turn a
 * coroutine's result into a plain value or exception, so a test reads top to bottom although the
 * requests are asynchronous. One kind of server routes requests through the real API router; the
 * other records raw requests and replies with canned bytes. The event tests depend on order: a
 * listener first, then a wait for the socket, and publishing after that. Delivery needs the event
 * loop, so nothing arrives until a test waits or spins.
 */
#include "client/api_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client/http_api_transport.h"
#include "core/strings.h"
#include "models/log_line.h"
#include "server/test_server.h"
#include "support/free_port.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the Qt event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // A condition that already holds needs no event loop, so such a call returns without delivering
  // anything pending.
  if (done()) return true;
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    // The condition is polled from the timer, so it runs between other events on this thread and
    // may read what the callbacks wrote without a lock. On a timeout the loop just ends, and the
    // last call of done decides the result.
    if (done() || clock.elapsed() > timeout.count()) loop.quit();
  });
  tick.start(2);
  loop.exec();
  return done();
}

// Lets the event loop run for a while (for "nothing more arrives").
void spin(std::chrono::milliseconds time) {
  // The condition never holds, so the loop runs for the full time and the result carries no
  // meaning.
  waitUntil([] { return false; }, time);
}

// What became of one request. After it has ended, at most one of the value, the API error and the
// text of another exception is set.
struct Outcome {
  bool done = false;
  std::optional<Json> value;
  std::optional<ApiException> error;
  std::string otherError;
};

// Both parameters are taken by value and so live in the coroutine frame. The outcome therefore
// stays valid for a late answer even if run has stopped waiting and returned.
QCoro::Task<void> capture(QCoro::Task<Json> task, std::shared_ptr<Outcome> outcome) {
  try {
    outcome->value = co_await task;
  } catch (const ApiException& error) {
    outcome->error = error;
  } catch (const std::exception& error) {
    // Another standard exception is kept as text, so that run reports it as a failure at once and
    // does not wait for its time limit.
    outcome->otherError = error.what();
  }
  // Set last, because run reads the other fields as soon as it sees this flag.
  outcome->done = true;
}

// Bridges from coroutine to plain code: it starts capture, turns the event loop until the flag is
// set and returns a copy of the outcome. It uses EXPECT because the ASSERT macros need a function
// that returns void. After a timeout the copy holds neither value nor error.
Outcome run(QCoro::Task<Json> task) {
  auto outcome = std::make_shared<Outcome>();
  QCoro::Task<void> capturing = capture(std::move(task), outcome);
  EXPECT_TRUE(waitUntil([&] { return outcome->done; })) << "no answer in time";
  EXPECT_EQ(outcome->otherError, "");
  return *outcome;
}

// The answer of a request that must succeed.
Json answer(QCoro::Task<Json> task) {
  Outcome outcome = run(std::move(task));
  if (outcome.error) ADD_FAILURE() << outcome.error->toString();
  // After a failure the caller still gets a value. The text "<failed>" makes the comparison that
  // follows fail visibly as well, where reading an empty optional would be undefined behaviour.
  return outcome.value.value_or(Json("<failed>"));
}

// The failure of a request that must fail.
ApiException failure(QCoro::Task<Json> task) {
  Outcome outcome = run(std::move(task));
  if (!outcome.error) {
    ADD_FAILURE() << "succeeded with " << outcome.value.value_or(Json()).dump();
    return ApiException(-1, "");
  }
  return *outcome.error;
}

// The path is appended directly after the port, so it must be empty or begin with a slash.
QUrl baseUrlFor(uint16_t port, std::string_view path = "") {
  return QUrl(QString::fromStdString(fmt::format("http://127.0.0.1:{}{}", port, path)));
}

std::shared_ptr<HttpApiTransport> transportFor(uint16_t port,
                                               std::chrono::milliseconds reconnectBase = 20ms) {
  // Carries the token the test server expects. The short default for the reconnect delay keeps
  // tests with lost connections quick.
  return std::make_shared<HttpApiTransport>(baseUrlFor(port), std::string(TestServer::kToken),
                                            reconnectBase);
}

// Routes that show what reached them, and a few that fail.
void addRoutes(ApiRouter& router) {
  // One handler serves four methods and returns the request as the router decoded it, so a test
  // can compare what arrived with what it sent.
  auto echo = syncHandler([](const ApiRequest& request) -> std::optional<Json> {
    return Json{{"method", request.method},
                {"path", request.path},
                {"query", toJson(request.query)},
                {"body", request.body}};
  });
  router.get("/echo", echo);
  router.post("/echo", echo);
  router.put("/echo", echo);
  router.del("/echo", echo);
  router.get("/items/:id", syncHandler([](const ApiRequest& request) -> std::optional<Json> {
               // Returns the id as decoded by the router, which reveals an id that was encoded
               // twice or split at a slash.
               return Json{{"id", request.param("id")}};
             }));
  router.get("/missing", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               throw ApiException::notFound("X");
             }));
  router.post("/conflict", syncHandler([](const ApiRequest&) -> std::optional<Json> {
                throw ApiException::conflict("Schon da.");
              }));
  router.get("/broken", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               throw std::runtime_error("kaputt");
             }));
  router.post("/nothing",
              syncHandler([](const ApiRequest&) -> std::optional<Json> { return std::nullopt; }));
  router.get("/mixed", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               // One object among a number, a string and a null, so that each way of reading the
               // list has something to replace.
               return Json::parse(R"([1, {"a": 2}, "x", null])");
             }));
  // Large enough to be gzipped by the server and decoded off the UI thread.
  router.get("/runs", syncHandler([](const ApiRequest&) -> std::optional<Json> {
               Json runs = Json::array();
               for (int i = 0; i < 5000; ++i) {
                 runs.push_back(Json{{"id", fmt::format("run-{}", i)}, {"notes", "ä ö ü ß"}});
               }
               return runs;
             }));
}

// The backend's API server with the routes above, on a loop of its own.
struct Backend {
  Backend() {
    // The routes are in place before the server starts, so no request can meet a half-filled
    // router.
    addRoutes(server.router);
    server.start();
  }
  size_t socketCount() {
    // The count is read on the server's own loop, where it changes, and handed back to the test
    // thread.
    return server.onLoop([this] { return server.server->socketCount(); });
  }
  void stop() {
    // Stops just the inner server. The TestServer stays alive, so a test can call start with the
    // old port and play a backend that comes back.
    server.onLoop([this] { server.server->stop(); });
  }

  TestServer server;
};

// ---------------------------------------------------------------------------
// A bare HTTP server that records each request exactly as it arrived and
// answers with canned bytes: for what the API server would hide (headers,
// exact body sizes, answers that are no JSON).

struct RawRequest {
  std::string method;
  // Taken from the request line as sent: still percent-encoded and including the query.
  std::string target;
  // Names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  // Whatever followed the head, filled up to Content-Length. Bytes beyond the announced length
  // stay in here, so a body that is too long fails a comparison.
  std::string body;

  // Compares exactly, so the name must be given in lower case. With repeated headers the first one
  // wins, and a missing header gives nullopt, which differs from an empty value.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// Builds a complete response. It announces "Connection: close" because the server handles one
// request per connection. An empty content type leaves that header out, and a 204 gets no
// Content-Length, as it has no body.
std::string rawAnswer(int status, std::string_view contentType, std::string_view body) {
  std::string head = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", status);
  if (!contentType.empty()) head += fmt::format("Content-Type: {}\r\n", contentType);
  if (status != 204) head += fmt::format("Content-Length: {}\r\n", body.size());
  return head + "\r\n" + std::string(body);
}

// One thread accepts connections and handles them one after the other, so a slow answer delays the
// next request. The answer function runs on that thread, not on the test's, and must not touch
// test state without protection.
class RawHttpServer {
 public:
  using Answer = std::function<std::string(const RawRequest&)>;

  explicit RawHttpServer(Answer answer)
      : answer_(std::move(answer)),
        acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}),
        port(acceptor_.local_endpoint().port()) {
    // Started in the body and not in the initializer list: serve uses the flag, the mutex and the
    // request list, which are declared after the thread and would not exist yet.
    thread_ = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    // Must be set before the wake-up connection. Otherwise serve could take that connection for a
    // client and block in reading it.
    stopping_ = true;
    // A connection of our own wakes the blocking accept.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket wake(context_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    // Waits for a request still being served. The members that serve uses are destroyed after
    // this.
    thread_.join();
  }

  // The thread holds a pointer to this object, so it can be neither copied nor moved.
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::vector<RawRequest> requests() const {
    // The server thread may be appending at this moment, so the caller gets a copy made under the
    // lock.
    std::lock_guard lock(mutex_);
    return requests_;
  }

  RawRequest last() const {
    auto all = requests();
    // An exception ends the test with a clear message, where back() on an empty list would be
    // undefined.
    if (all.empty()) throw std::runtime_error("no request arrived");
    return all.back();
  }

 private:
  void serve() {
    while (true) {
      boost::asio::ip::tcp::socket socket(context_);
      boost::system::error_code error;
      // The error code overload is used because an exception leaving the thread function would end
      // the whole process.
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      std::optional<RawRequest> request = read(socket);
      // A connection that ends before its request is complete is neither recorded nor answered,
      // and its socket closes with the scope.
      if (!request) continue;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so a test that holds the answer is sure to find its
        // request through last().
        requests_.push_back(*request);
      }
      std::string response = answer_(*request);
      boost::asio::write(socket, boost::asio::buffer(response), error);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }
  }

  static std::optional<RawRequest> read(boost::asio::ip::tcp::socket& socket) {
    std::string data;
    boost::system::error_code error;
    // The call may read past the blank line, so data can already hold the start of the body.
    // headEnd counts the bytes up to and including the blank line.
    size_t headEnd =
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(data), "\r\n\r\n", error);
    if (error) return std::nullopt;
    RawRequest request;
    // Dropping the four bytes of the closing "\r\n\r\n" leaves the last header without a line end,
    // which is what ends the loop below. The view points into data, so data must not change while
    // it is in use.
    std::string_view head(data.data(), headEnd - 4);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t firstSpace = requestLine.find(' ');
    size_t lastSpace = requestLine.rfind(' ');
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /api/v1/runs HTTP/1.1" the spaces are at 3 and 16, so the target starts at 4 and is
    // 16 - 3 - 1 = 12 characters long.
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    size_t contentLength = 0;
    // lineEnd is the line break before the next header. On the last header find returns npos;
    // substr then cuts the oversized length to the rest of the head, and the loop ends after that
    // line.
    while (lineEnd != std::string_view::npos) {
      size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      std::string_view line = head.substr(start, lineEnd - start);
      size_t colon = line.find(':');
      // Skipping is fine for progress, as lineEnd has already moved on to the next line.
      if (colon == std::string_view::npos) continue;
      std::string name = toLowerAscii(line.substr(0, colon));
      std::string value(trim(line.substr(colon + 1)));
      if (name == "content-length") contentLength = std::stoul(value);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    request.body = data.substr(headEnd);
    // Reads only what the first read did not bring. With a length of 10 and 4 bytes at hand, the
    // body grows to 10 and 6 more bytes are read in from offset 4.
    if (request.body.size() < contentLength) {
      size_t have = request.body.size();
      request.body.resize(contentLength);
      boost::asio::read(
          socket, boost::asio::buffer(request.body.data() + have, contentLength - have), error);
      if (error) return std::nullopt;
    }
    return request;
  }

  Answer answer_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;

 public:
  // Declared after the acceptor on purpose: members are initialised in the order of declaration,
  // and the port is read from the acceptor's bound address. Binding to port 0 lets the system pick
  // a free one.
  const uint16_t port;
};

RawHttpServer::Answer always(int status, std::string contentType, std::string body) {
  // Captures by copy, because the function outlives the parameters and is called on the server
  // thread.
  return [=](const RawRequest&) { return rawAnswer(status, contentType, body); };
}

// ---------------------------------------------------------------------------
// Requests against the real API server.

TEST(ApiClient, RequestsReachTheRoutesWithMethodBodyAndQuery) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));

  // The value contains characters that separate or encode parts of a query, so it survives only if
  // the client escapes them. The empty value must arrive as an empty string and not vanish.
  EXPECT_EQ(answer(client.get("/echo", {{"q", "a b&c=d+e/ü"}, {"empty", ""}})),
            Json::parse(R"({"method": "GET", "path": "/echo",
                            "query": {"q": "a b&c=d+e/ü", "empty": ""}, "body": null})"));
  // Without a body a POST still sends the empty object.
  EXPECT_EQ(jsonAt(answer(client.post("/echo")), "body"), Json::object());
  EXPECT_EQ(jsonAt(answer(client.post("/echo", Json{{"force", true}})), "body"),
            (Json{{"force", true}}));
  EXPECT_EQ(jsonAt(answer(client.put("/echo", Json{{"notes", "ä"}})), "body"),
            (Json{{"notes", "ä"}}));
  EXPECT_EQ(jsonAt(answer(client.del("/echo")), "method"), "DELETE");
  EXPECT_EQ(answer(client.postMap("/echo", Json::array({1}))),
            Json::parse(R"({"method": "POST", "path": "/echo", "query": {}, "body": [1]})"));
}

TEST(ApiClient, EncodedIdsArriveAsTheyWere) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  for (std::string id : {"a/b", "x y", "ü-ß", "50%", "a?b#c", "+plus", "run-1_2.3~(x)"}) {
    SCOPED_TRACE(id);
    // Encoding turns "a/b" into "a%2Fb", which stays one path segment and matches :id, and "50%"
    // into "50%25". The answer must show the id decoded exactly once.
    EXPECT_EQ(answer(client.get("/items/" + encodeUriComponent(id))), (Json{{"id", id}}));
  }
}

TEST(ApiClient, ReadsAnswersAsObjectsAndLists) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  // 204: none, an empty object, an empty list.
  EXPECT_EQ(answer(client.post("/nothing")), Json());
  EXPECT_EQ(answer(client.postMap("/nothing")), Json::object());
  // A list: no object; its items that are no objects become empty objects.
  EXPECT_EQ(answer(client.get("/mixed")), Json::parse(R"([1, {"a": 2}, "x", null])"));
  EXPECT_EQ(answer(client.getMap("/mixed")), Json::object());
  EXPECT_EQ(answer(client.getList("/mixed")), Json::parse(R"([{}, {"a": 2}, {}, {}])"));
  // The echo route answers with an object, which read as a list gives an empty list and no error.
  EXPECT_EQ(answer(client.getList("/echo")), Json::array());
}

TEST(ApiClient, ALargeGzippedAnswerIsDecodedWhole) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  Json runs = answer(client.getList("/runs"));
  // Fatal on purpose, as the next line reads the element at index 4999.
  ASSERT_EQ(runs.size(), 5000u);
  EXPECT_EQ(runs[4999], (Json{{"id", "run-4999"}, {"notes", "ä ö ü ß"}}));
}

TEST(ApiClient, FailedAnswersBecomeApiExceptions) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  struct Case {
    const char* name;
    // A function and not a finished task, so that a request is made when its turn comes and its
    // failure carries the right trace.
    std::function<QCoro::Task<Json>()> request;
    ApiException expected;
  };
  // The cases cover errors thrown by a handler as well as those the server raises itself. DELETE
  // on /missing gives 405 and not 404, because the path is known for GET. A plain runtime_error
  // becomes a 500 with its text as the message.
  const Case cases[] = {
      {"not found", [&] { return client.get("/missing"); }, ApiException(404, "X", "not_found")},
      {"conflict", [&] { return client.post("/conflict"); },
       ApiException(409, "Schon da.", "conflict")},
      {"unknown path", [&] { return client.getMap("/nope"); },
       ApiException(404, "Unbekannter Pfad /nope.", "not_found")},
      {"wrong method", [&] { return client.del("/missing"); },
       ApiException(405, "Methode DELETE nicht erlaubt.", "method")},
      {"handler failure", [&] { return client.get("/broken"); },
       ApiException(500, "kaputt", "internal")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.request()).toString(), c.expected.toString());
  }

  // Uses the transport directly, since the token belongs to it and not to the client.
  HttpApiTransport wrongToken(baseUrlFor(backend.server.port), "wrong");
  EXPECT_EQ(failure(wrongToken.send("GET", "/echo", std::nullopt, {})),
            ApiException(401, "Nicht angemeldet.", "unauthorized"));
}

TEST(ApiClient, ANetworkFailureIsOffline) {
  ApiClient client(transportFor(freeLoopbackPort()));
  ApiException error = failure(client.get("/settings"));
  // Status 0 stands for no HTTP answer at all, which sets this failure apart from errors the
  // server reports.
  EXPECT_EQ(error.statusCode(), 0);
  EXPECT_EQ(error.code(), "offline");
  EXPECT_TRUE(error.message().starts_with("Anvilo nicht erreichbar: ")) << error.message();
  // Some reason must follow the prefix; the prefix alone would pass the check above.
  EXPECT_GT(error.message().size(), std::string_view("Anvilo nicht erreichbar: ").size());
}

// ---------------------------------------------------------------------------
// The request on the wire.

TEST(ApiClientWire, HeadersAndBodiesPerMethod) {
  RawHttpServer raw(always(200, "application/json", "{}"));
  ApiClient client(transportFor(raw.port));
  struct Case {
    const char* name;
    std::function<QCoro::Task<Json>()> request;
    std::string requestLine;
    // nullopt demands that the header is absent; an empty header would not match.
    std::optional<std::string> contentType;
    std::string body;
  };
  // A POST without a body sends "{}" with a content type, while a PUT without one sends neither.
  // In the query even the plus is escaped, as many servers would read it as a blank.
  const Case cases[] = {
      {"get with an empty query", [&] { return client.get("/runs", {}); }, "GET /api/v1/runs",
       std::nullopt, ""},
      {"get with a query",
       [&] {
         return client.get("/logs", {{"a b", "x&y=z+ü"}, {"n", "1"}});
       },
       "GET /api/v1/logs?a%20b=x%26y%3Dz%2B%C3%BC&n=1", std::nullopt, ""},
      {"post without a body", [&] { return client.post("/queue/cancel-all"); },
       "POST /api/v1/queue/cancel-all", "application/json; charset=utf-8", "{}"},
      {"post with a body",
       [&] {
         return client.post("/x", Json{{"a", "ü"}});
       },
       "POST /api/v1/x", "application/json; charset=utf-8", R"({"a":"ü"})"},
      {"put with a body",
       [&] {
         return client.put("/settings", Json{{"a", 1}});
       },
       "PUT /api/v1/settings", "application/json; charset=utf-8", R"({"a":1})"},
      {"put without a body", [&] { return client.put("/settings", std::nullopt); },
       "PUT /api/v1/settings", std::nullopt, ""},
      {"delete", [&] { return client.del("/runs/" + encodeUriComponent("a/b")); },
       "DELETE /api/v1/runs/a%2Fb", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The canned "{}" answers all of these requests alike, so the cases differ only in what the
    // server recorded.
    EXPECT_EQ(answer(c.request()), Json::object());
    RawRequest request = raw.last();
    EXPECT_EQ(request.method + " " + request.target, c.requestLine);
    EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(TestServer::kToken));
    EXPECT_EQ(request.header("content-type"), c.contentType);
    EXPECT_EQ(request.body, c.body);
  }
}

TEST(ApiClientWire, BaseAddressesWithAndWithoutTrailingSlash) {
  RawHttpServer raw(always(200, "application/json", "[]"));
  for (std::string_view base : {"", "/", "/base", "/base/"}) {
    SCOPED_TRACE(base);
    HttpApiTransport transport(baseUrlFor(raw.port, base), "t");
    // The bases "" and "/" expect no prefix, "/base" and "/base/" both expect "/base": a single
    // trailing slash must not lead to a double one.
    std::string prefix = base.starts_with("/base") ? "/base" : "";
    EXPECT_EQ(answer(transport.send("GET", "/runs", std::nullopt, {})), Json::array());
    EXPECT_EQ(raw.last().target, prefix + "/api/v1/runs");
    EXPECT_EQ(transport.requestUrl("/runs").toString().toStdString(),
              fmt::format("http://127.0.0.1:{}{}/api/v1/runs", raw.port, prefix));
  }
}

TEST(ApiClientWire, AnswersThatAreNoJson) {
  {
    RawHttpServer raw(always(500, "text/html", "<html><body>Fehler</body></html>"));
    ApiClient client(transportFor(raw.port));
    ApiException error = failure(client.get("/x"));
    // The HTML is not shown to the user. The message is built from the status, and no code is set.
    EXPECT_EQ(error, ApiException(500, "Fehler 500"));
    EXPECT_EQ(error.code(), std::nullopt);
  }
  {
    // The code is a number and not a string, so it is dropped, while the message is still used.
    RawHttpServer raw(always(400, "application/json", R"({"error": "Kaputt.", "code": 7})"));
    ApiClient client(transportFor(raw.port));
    EXPECT_EQ(failure(client.post("/x")), ApiException(400, "Kaputt."));
  }
  {
    RawHttpServer raw(always(200, "text/plain", "not json"));
    ApiClient client(transportFor(raw.port));
    // With a success status an unreadable body is no error: it reads as null, and the map and list
    // calls turn that into their empty forms.
    EXPECT_EQ(answer(client.get("/x")), Json());
    EXPECT_EQ(answer(client.getMap("/x")), Json::object());
    EXPECT_EQ(answer(client.getList("/x")), Json::array());
  }
  {
    RawHttpServer raw(always(204, "", ""));
    ApiClient client(transportFor(raw.port));
    EXPECT_EQ(answer(client.del("/x")), Json());
  }
}

// A JSON text of exactly `size` bytes: {"pad":"aaa…"} followed by blanks.
std::string jsonOfSize(size_t size, size_t blanks = 0) {
  // The frame {"pad":""} takes 10 bytes, so a size of 12 with one blank gives one "a". The size
  // must be at least 10 + blanks, or the unsigned subtraction wraps around.
  std::string text = R"({"pad":")" + std::string(size - 10 - blanks, 'a') + R"("})";
  return text + std::string(blanks, ' ');
}

TEST(ApiClientWire, LargeAnswersDecodeToTheSameValue) {
  constexpr size_t kLimit = 262144;
  ASSERT_EQ(HttpApiTransport::kInlineDecodeLimit, static_cast<qsizetype>(kLimit));
  std::string atLimit = jsonOfSize(kLimit, 1);
  // One byte more, but also one blank more: both texts hold 262133 letters and decode to the same
  // value, so one expected result serves for both.
  std::string aboveLimit = jsonOfSize(kLimit + 1, 2);
  ASSERT_EQ(atLimit.size(), kLimit);
  ASSERT_EQ(aboveLimit.size(), kLimit + 1);
  Json expected = Json::parse(atLimit);

  for (const std::string& body : {atLimit, aboveLimit}) {
    SCOPED_TRACE(body.size());
    RawHttpServer raw(always(200, "application/json", body));
    ApiClient client(transportFor(raw.port));
    EXPECT_EQ(answer(client.get("/logs")), expected);
  }
}

TEST(ApiClientWire, OnlyBodiesAboveTheLimitLeaveTheUiThread) {
  std::string atLimit = jsonOfSize(262144);
  std::string aboveLimit = jsonOfSize(262145);

  QCoro::Task<Json> inlineTask = HttpApiTransport::decodeJson(QByteArray::fromStdString(atLimit));
  // The task is complete on return, so a body at the limit was decoded within the call itself.
  EXPECT_TRUE(inlineTask.isReady());
  QCoro::Task<Json> pooledTask =
      HttpApiTransport::decodeJson(QByteArray::fromStdString(aboveLimit));
  // The event loop has not run since the call, so a result from another thread cannot have been
  // taken over yet. The answer helper below runs the loop and lets the task finish.
  EXPECT_FALSE(pooledTask.isReady());
  // 262145 bytes less the 10 of the frame.
  EXPECT_EQ(jsonAt(answer(std::move(pooledTask)), "pad").get<std::string>().size(), 262135u);

  // Format errors read as none on both ways.
  EXPECT_EQ(answer(HttpApiTransport::decodeJson(QByteArray(262144, '{'))), Json());
  // The same broken text on the other side of the limit, so that both ways of decoding handle the
  // error alike.
  EXPECT_EQ(answer(HttpApiTransport::decodeJson(QByteArray(262145, '{'))), Json());
  EXPECT_EQ(answer(HttpApiTransport::decodeJson(QByteArray())), Json());
  // A valid null and an unreadable text give the same result, so a caller cannot tell them apart.
  EXPECT_EQ(answer(HttpApiTransport::decodeJson("null")), Json());
  EXPECT_EQ(answer(HttpApiTransport::decodeJson("\"\xC3\x28\"")), Json());  // invalid UTF-8
}

TEST(ApiClientWire, RequestAndEventAddresses) {
  struct Case {
    const char* base;
    std::string_view path;
    StringMap query;
    const char* expected;
  };
  // Just one trailing slash is removed, so "/x//" keeps the other. The path is expected to be
  // encoded already, and "r%2F1" must not become "r%252F1"; the query is passed plain and encoded
  // here.
  const Case cases[] = {
      {"http://127.0.0.1:8788", "/runs", {}, "http://127.0.0.1:8788/api/v1/runs"},
      {"http://127.0.0.1:8788/", "/runs", {}, "http://127.0.0.1:8788/api/v1/runs"},
      {"http://127.0.0.1:8788/x//", "/runs", {}, "http://127.0.0.1:8788/x//api/v1/runs"},
      {"http://127.0.0.1:8788",
       "/logs/r%2F1",
       {{"from", "10"}, {"ä", "&"}},
       "http://127.0.0.1:8788/api/v1/logs/r%2F1?from=10&%C3%A4=%26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    HttpApiTransport transport(QUrl(c.base), "tok");
    EXPECT_EQ(transport.requestUrl(c.path, c.query).toEncoded().toStdString(), c.expected);
  }

  HttpApiTransport http(QUrl("http://127.0.0.1:8788/"), "a+b/c");
  // The scheme follows the base address, http to ws and https to wss. The token travels in the
  // query, so its plus and slash must be escaped to arrive unchanged.
  EXPECT_EQ(http.eventsUrl().toEncoded().toStdString(),
            "ws://127.0.0.1:8788/api/v1/events?token=a%2Bb%2Fc");
  HttpApiTransport https(QUrl("https://127.0.0.1:8789"), "t");
  EXPECT_EQ(https.eventsUrl().toEncoded().toStdString(),
            "wss://127.0.0.1:8789/api/v1/events?token=t");
}

TEST(ApiClientWire, EncodeUriComponent) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Characters outside ASCII are encoded byte by byte from their UTF-8 form, so "ü" gives two
  // groups. Letters, digits and the marks in the second and third case stay as they are.
  const Case cases[] = {
      {"", ""},           {"run-1_2.3~x", "run-1_2.3~x"},
      {"!*'()", "!*'()"}, {"a b/c?d#e%f&g=h+i", "a%20b%2Fc%3Fd%23e%25f%26g%3Dh%2Bi"},
      {"ü", "%C3%BC"},    {":@$,;", "%3A%40%24%2C%3B"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeUriComponent(c.text), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// The event stream.

TEST(EventBroadcaster, DeliversLaterAndOnlyToThoseListeningAtTheTime) {
  EventBroadcaster broadcaster;
  std::vector<std::string> early, late, cancelled;
  EventSubscription first =
      broadcaster.listen([&](const ApiEvent& event) { early.push_back(event.topic); });
  EventSubscription third =
      broadcaster.listen([&](const ApiEvent& event) { cancelled.push_back(event.topic); });

  broadcaster.add(ApiEvent{"a", nullptr});
  EXPECT_TRUE(early.empty()) << "delivered inside add";
  // Joins after "a" was added but before it was delivered, so it must see "b" alone.
  EventSubscription second =
      broadcaster.listen([&](const ApiEvent& event) { late.push_back(event.topic); });
  // Was listening when "a" was added but leaves before the delivery, so it must get nothing.
  third.cancel();
  EXPECT_FALSE(third.active());
  broadcaster.add(ApiEvent{"b", nullptr});

  ASSERT_TRUE(waitUntil([&] { return early.size() == 2; }));
  spin(20ms);
  EXPECT_EQ(early, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(late, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(cancelled.empty());

  { EventSubscription moved = std::move(second); }
  // The moved-to subscription ended with its scope and took the second listener with it. The third
  // was cancelled, which leaves the first.
  EXPECT_EQ(broadcaster.listenerCount(), 1u);
}

TEST(EventBroadcaster, ABurstGoesOutOverSeveralTurnsInItsOrder) {
  EventBroadcaster broadcaster;
  std::vector<std::string> seen;
  EventSubscription slow = broadcaster.listen([&](const ApiEvent& event) {
    seen.push_back(event.topic);
    // Each delivery uses up at least half the budget, so a round is spent after about two events.
    std::this_thread::sleep_for(EventBroadcaster::kDeliveryBudget / 2);
  });
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back(std::to_string(i));
    broadcaster.add(ApiEvent{sent.back(), nullptr});
  }
  EXPECT_TRUE(seen.empty());
  // One round of posted events delivers for about the budget, not the burst.
  QCoreApplication::sendPostedEvents();
  EXPECT_GE(seen.size(), 1u);
  // Two deliveries already fill the budget. Three is a loose upper bound that still lies far below
  // the 20 events sent.
  EXPECT_LE(seen.size(), 3u);
  ASSERT_TRUE(waitUntil([&] { return seen.size() == sent.size(); }));
  EXPECT_EQ(seen, sent);
}

TEST(EventBroadcaster, AListenerMayEndTheBroadcasterWhileItRuns) {
  auto broadcaster = std::make_unique<EventBroadcaster>();
  int calls = 0;
  EventSubscription ending = broadcaster->listen([&](const ApiEvent&) {
    ++calls;
    // Destroys the broadcaster in the middle of its own delivery. The subscription outlives it and
    // must cope with that when it is destroyed in turn.
    broadcaster.reset();
  });
  broadcaster->add(ApiEvent{"a", nullptr});
  // Already waiting when the first delivery destroys the broadcaster, so it must be dropped; the
  // count of 1 at the end shows that.
  broadcaster->add(ApiEvent{"b", nullptr});
  ASSERT_TRUE(waitUntil([&] { return broadcaster == nullptr; }));
  spin(20ms);
  EXPECT_EQ(calls, 1);
}

TEST(ApiClientEvents, TheSocketOpensOnFirstUseAndDeliversTopics) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  EXPECT_EQ(jsonAt(answer(client.get("/echo")), "method"), "GET");
  // Leaves time for a socket that should not be there; without the wait a late one would go
  // unnoticed.
  spin(50ms);
  EXPECT_EQ(backend.socketCount(), 0u) << "opened before the first listener";

  std::vector<Json> first, second, removed;
  EventSubscription a = client.on("run", [&](const Json& data) { first.push_back(data); });
  EventSubscription b = client.on("run", [&](const Json& data) { second.push_back(data); });
  EventSubscription c =
      client.on("run.removed", [&](const Json& data) { removed.push_back(data); });
  ASSERT_TRUE(waitUntil([&] { return backend.socketCount() == 1; }));
  spin(20ms);
  EXPECT_EQ(backend.socketCount(), 1u) << "one socket for all listeners";

  backend.server.publish("run", Json{{"id", "r1"}, {"status", "running"}});
  // Nobody listens for this topic, so it must pass without disturbing the others.
  backend.server.publish("queue", nullptr);
  backend.server.publish("run", Json::array({1, "x"}));
  backend.server.publish("run.removed", Json{{"id", "r1"}});
  // This event was published last, so the earlier ones have been delivered or lost by the time it
  // arrives.
  ASSERT_TRUE(waitUntil([&] { return removed.size() == 1; }));
  spin(20ms);
  const std::vector<Json> runs = {Json{{"id", "r1"}, {"status", "running"}}, Json::array({1, "x"})};
  EXPECT_EQ(first, runs);
  EXPECT_EQ(second, runs);
  EXPECT_EQ(removed, (std::vector<Json>{Json{{"id", "r1"}}}));

  // A listener that comes later does not see what came before it.
  std::vector<Json> later;
  EventSubscription d = client.on("run", [&](const Json& data) { later.push_back(data); });
  // Cancelled before "r2" goes out, so the first list stays at 2 entries while the second grows to
  // 3.
  a.cancel();
  backend.server.publish("run", Json{{"id", "r2"}});
  ASSERT_TRUE(waitUntil([&] { return later.size() == 1; }));
  spin(20ms);
  EXPECT_EQ(later, (std::vector<Json>{Json{{"id", "r2"}}}));
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 3u);
}

TEST(ApiClientEvents, LogBatchesComeAsTextInTheirPlace) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  std::vector<ApiEvent> events;
  std::vector<Json> logData;
  // This listener gets whole events in the order of arrival, whereas the one below gets the
  // decoded data of a single topic.
  EventSubscription all = client.events([&](const ApiEvent& event) { events.push_back(event); });
  EventSubscription logs = client.on("log", [&](const Json& data) { logData.push_back(data); });
  ASSERT_TRUE(waitUntil([&] { return backend.socketCount() == 1; }));

  const Json batch = {{"runId", "r1"},
                      {"start", 4},
                      {"lines", Json::array({LogLine(LogStream::stdOut, "Zeile").toJson()})}};
  backend.server.publish("run", Json{{"id", "r1"}});
  backend.server.onLoop([&] {
    // As the streaming log store sends it: the frame written ahead.
    backend.server.hub.publish(ApiEvent::preEncoded("log", ApiEvent{"log", batch}.encode()));
  });
  // The same batch again, this time not encoded ahead. The client must treat both alike.
  backend.server.publish("log", batch);
  backend.server.publish("queue", nullptr);
  ASSERT_TRUE(waitUntil([&] { return events.size() == 4 && logData.size() == 2; }));

  const std::vector<std::string> topics = {"run", "log", "log", "queue"};
  for (size_t i = 0; i < topics.size(); ++i) EXPECT_EQ(events[i].topic, topics[i]) << i;
  for (const size_t i : {1, 2}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(events[i].encoded);
    // The log event keeps its frame as text and leaves the data empty; decoding it here gives back
    // the batch.
    EXPECT_TRUE(events[i].data.is_null());
    EXPECT_EQ(ApiEvent::decode(*events[i].encoded)->data, batch);
  }
  EXPECT_EQ(events[0].data, Json({{"id", "r1"}}));
  // Listeners on the topic get the batch decoded, although the event itself carries only text.
  EXPECT_EQ(logData, (std::vector<Json>{batch, batch}));
}

TEST(ApiClientEvents, InvalidationsPassTheirTestAndAlwaysTheStar) {
  Backend backend;
  ApiClient client(transportFor(backend.server.port));
  std::vector<std::string> keys, all;
  EventSubscription config =
      client.invalidated([](std::string_view key) { return key == "config"; },
                         [&](const std::string& key) { keys.push_back(key); });
  // Its test refuses all keys, so what still arrives can only be the star.
  EventSubscription none = client.invalidated([](std::string_view) { return false; },
                                              [&](const std::string& key) { all.push_back(key); });
  ASSERT_TRUE(waitUntil([&] { return backend.socketCount() == 1; }));

  // Between the valid keys come a key that is a number, a missing key, an array in place of an
  // object and a valid key under the wrong topic. None of them may reach a listener.
  backend.server.onLoop([&] {
    backend.server.hub.invalidate("runs");
    backend.server.hub.invalidate("config");
    backend.server.hub.publish("invalidate", Json{{"key", 5}});
    backend.server.hub.publish("invalidate", Json::object());
    backend.server.hub.publish("invalidate", Json::array({"config"}));
    backend.server.hub.publish("config", Json{{"key", "config"}});
    backend.server.hub.invalidate("*");
    // Sent after the star and refused by both tests, so it would show up during the spin below if
    // a test were skipped.
    backend.server.hub.invalidate("last");
  });
  ASSERT_TRUE(waitUntil([&] { return all.size() == 1 && keys.size() == 2; }));
  spin(50ms);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "*"}));
  EXPECT_EQ(all, (std::vector<std::string>{"*"}));
}

TEST(ApiClientEvents, ReconnectDelaysGrowToTheirCap) {
  // The delay is 250 ms doubled per attempt: attempt 5 gives 250 * 32 = 8000, and attempt 6 would
  // give 16000 but is capped. The value 100 checks that the doubling does not overflow.
  const std::pair<int, int> cases[] = {{0, 250},  {1, 500},  {2, 1000}, {3, 2000},
                                       {4, 4000}, {5, 8000}, {6, 8000}, {100, 8000}};
  for (auto [attempts, delay] : cases) {
    EXPECT_EQ(HttpApiTransport::reconnectDelay(attempts), std::chrono::milliseconds(delay))
        << attempts;
  }
  // With a base of its own: 10 ms * 4.
  EXPECT_EQ(HttpApiTransport::reconnectDelay(2, 10ms), 40ms);
}

TEST(ApiClientEvents, ReconnectsAfterTheBackendCameBackAndRaisesTheStarAtEachAttempt) {
  Backend backend;
  const uint16_t port = backend.server.port;
  constexpr auto kBase = 40ms;
  auto transport = transportFor(port, kBase);
  ApiClient client(transport);

  std::vector<Clock::time_point> stars;
  std::vector<Json> runs;
  // The test refuses all keys, so each call stands for one star, and its time is recorded to
  // measure the delays.
  EventSubscription invalidations = client.invalidated([](std::string_view) { return false; },
                                                       [&](const std::string& key) {
                                                         EXPECT_EQ(key, "*");
                                                         stars.push_back(Clock::now());
                                                       });
  EventSubscription runEvents = client.on("run", [&](const Json& data) { runs.push_back(data); });
  ASSERT_TRUE(waitUntil([&] { return backend.socketCount() == 1; }));
  EXPECT_EQ(transport->reconnectAttempts(), 0);
  EXPECT_TRUE(stars.empty()) << "the first connection raises nothing";

  // The backend goes away: attempts every 40, 80, 160 ms …, each with one "*".
  Clock::time_point lost = Clock::now();
  backend.stop();
  ASSERT_TRUE(waitUntil([&] { return stars.size() == 4; }));
  // The few milliseconds allow for a timer that fires slightly early. The start was taken before
  // the stop, so the measured time cannot come out too short for that reason.
  EXPECT_GE(stars[0] - lost, kBase - 5ms);
  for (size_t i = 1; i < stars.size(); ++i) {
    // Gives 80, 160 and 320 ms for the three gaps. The upper bound is generous, 460 ms for the
    // first, so that a busy machine does not fail the test.
    auto expected = kBase * (1 << i);
    auto gap = stars[i] - stars[i - 1];
    EXPECT_GE(gap, expected - 10ms) << i;
    EXPECT_LT(gap, expected * 2 + 300ms) << i;
  }
  int attempts = transport->reconnectAttempts();
  // The counter is read after the fourth star was seen and may have moved on by one.
  EXPECT_TRUE(attempts == 4 || attempts == 5) << attempts;

  // Requests fail as offline meanwhile.
  EXPECT_EQ(failure(client.get("/echo")).code(), "offline");

  // Back on the same port: the socket comes back without anyone asking.
  ASSERT_EQ(backend.server.start(port), port);
  ASSERT_TRUE(waitUntil([&] { return backend.socketCount() == 1; }));
  // The server can count the socket before the client has noticed the connection, so the reset
  // counter is awaited too. Reading the number of stars earlier could miss one that is still to
  // come.
  ASSERT_TRUE(waitUntil([&] { return transport->reconnectAttempts() == 0; }));
  size_t starsWhenReady = stars.size();
  backend.server.publish("run", Json{{"id", "r9"}});
  ASSERT_TRUE(waitUntil([&] { return runs.size() == 1; }));
  EXPECT_EQ(runs[0], (Json{{"id", "r9"}}));
  // Longer than the first delay of 40 ms, so a retry that was still scheduled would show.
  spin(100ms);
  EXPECT_EQ(stars.size(), starsWhenReady) << "no attempts while connected";
  EXPECT_EQ(backend.socketCount(), 1u);

  // A new loss starts again with the shortest delay.
  lost = Clock::now();
  backend.stop();
  ASSERT_TRUE(waitUntil([&] { return stars.size() == starsWhenReady + 1; }));
  EXPECT_GE(stars.back() - lost, kBase - 5ms);
  // At most 380 ms. Together with the reset counter this shows that the delays start over and do
  // not continue from the earlier loss.
  EXPECT_LT(stars.back() - lost, kBase * 2 + 300ms);
}

TEST(ApiClientEvents, ListenersAddedWhileAReconnectWaitsShareTheOneSocket) {
  Backend backend;
  const uint16_t port = backend.server.port;
  auto transport = transportFor(port, 40ms);
  ApiClient client(transport);
  int runs = 0;
  EventSubscription first = client.on("run", [&](const Json&) { ++runs; });
  ASSERT_TRUE(waitUntil([&] { return backend.socketCount() == 1; }));

  backend.stop();
  // From here on a reconnect is under way, which is the state in which the new listeners must not
  // open sockets of their own.
  ASSERT_TRUE(waitUntil([&] { return transport->reconnectAttempts() >= 1; }));
  EventSubscription second = client.on("run", [&](const Json&) { ++runs; });
  EventSubscription third = client.on("queue", [&](const Json&) {});

  ASSERT_EQ(backend.server.start(port), port);
  ASSERT_TRUE(waitUntil([&] { return transport->reconnectAttempts() == 0; }));
  // Gives a surplus socket time to connect before the sockets are counted.
  spin(400ms);
  EXPECT_EQ(backend.socketCount(), 1u);
  backend.server.publish("run", Json{{"id", "r1"}});
  ASSERT_TRUE(waitUntil([&] { return runs >= 2; }));
  // The wait above ends at two calls; this pause lets a third one, from a second socket, show
  // itself.
  spin(50ms);
  EXPECT_EQ(runs, 2) << "each listener once";
}

TEST(ApiClientEvents, ARefusedSocketKeepsTrying) {
  // With a base of 5 ms the first three attempts are due after 5, 10 and 20 ms.
  ApiClient client(transportFor(freeLoopbackPort(), 5ms));
  int stars = 0;
  EventSubscription subscription = client.invalidated([](std::string_view) { return true; },
                                                      [&](const std::string&) { ++stars; });
  // No connection ever existed here, unlike in the tests above, so the retries must not depend on
  // an earlier success.
  ASSERT_TRUE(waitUntil([&] { return stars >= 3; }));
}

TEST(ApiClientProvider, ReadingWithoutOverrideIsAProgrammingError) {
  ApiClientProvider empty;
  try {
    empty.read();
    // Reached only if read returns, which would otherwise let the test pass silently.
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "apiClientProvider muss überschrieben werden");
  }
  // No request is sent, so nothing needs to listen on this port.
  auto client = std::make_shared<ApiClient>(transportFor(1));
  // Comparing addresses shows that the provider hands out the very client it was given and not a
  // copy.
  EXPECT_EQ(&ApiClientProvider(client).read(), client.get());
}

}  // namespace
}  // namespace anvilo::test
