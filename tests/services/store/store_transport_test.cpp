#include "services/store/store_transport.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "server/tls_context.h"
#include "services/store/store_format_error.h"
#include "support/async.h"
#include "support/fake_http_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpReply;
using test::FakeHttpRequest;
using test::FakeHttpServer;

StoreTransportOptions shortTimes() {
  StoreTransportOptions options;
  options.connectTimeout = 2s;
  options.inactivityTimeout = 1s;
  return options;
}

StoreResponse send(const StoreTransport& transport, const StoreRequest& request) {
  return test::runAsync([&](auto) { return transport(request); });
}

// The message and status of the StoreApiException a request ends in.
struct Failure {
  std::string message;
  std::optional<int> status;
};

Failure failureOf(const StoreTransport& transport, const StoreRequest& request) {
  try {
    send(transport, request);
  } catch (const StoreApiException& error) {
    return {error.message(), error.status()};
  }
  ADD_FAILURE() << "kein StoreApiException";
  return {};
}

FakeHttpReply echoJson(const FakeHttpRequest&) {
  return FakeHttpReply::answer(200, R"({"ok":true})");
}

TEST(StoreTransportTest, SendsMethodTargetHeadersAndBodyAndReturnsEveryStatus) {
  std::vector<int> statuses{200, 201, 204, 301, 400, 401, 403, 404, 409, 429, 500, 503};
  size_t next = 0;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    const int status = statuses[next++];
    return FakeHttpReply::answer(status, status == 204 ? "" : "Antwort " + std::to_string(status),
                                 {"Location: /anderswo"});
  });
  const StoreTransport transport = makeIoStoreTransport(shortTimes());
  for (size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(statuses[i]);
    StoreRequest request;
    request.method = i % 2 == 0 ? "POST" : "PATCH";
    request.uri = server.url("/v1/apps/123?filter%5Bx%5D=a%20b");
    request.headers.set("Authorization", "Bearer abc");
    request.headers.set("User-Agent", "Test/1");
    request.body = "{\"name\":\"Käse\"}";
    const StoreResponse response = send(transport, request);
    EXPECT_EQ(response.status, statuses[i]);
    EXPECT_EQ(response.body, statuses[i] == 204 ? "" : "Antwort " + std::to_string(statuses[i]));
  }
  // A redirect is an answer: nobody went to "/anderswo".
  const std::vector<FakeHttpRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), statuses.size());
  for (const FakeHttpRequest& request : seen) {
    EXPECT_EQ(request.target, "/v1/apps/123?filter%5Bx%5D=a%20b");
    EXPECT_EQ(request.header("authorization"), "Bearer abc");
    EXPECT_EQ(request.header("user-agent"), "Test/1");
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request.header("content-length"), "16");
    EXPECT_EQ(request.body, "{\"name\":\"Käse\"}");
  }
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[1].method, "PATCH");
}

TEST(StoreTransportTest, BodilessRequestsSendLengthZeroAndFilesAreStreamedWhole) {
  FakeHttpServer server(echoJson);
  const StoreTransport transport = makeIoStoreTransport(shortTimes());
  test::TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += std::to_string(i) + ",";
  const auto file = dir.write("app-release.aab", content);

  StoreRequest get;
  get.uri = server.url("");
  EXPECT_EQ(send(transport, get).status, 200);

  StoreRequest upload;
  upload.method = "PUT";
  upload.uri = server.url("/upload");
  upload.body = "wird nicht gesendet";
  upload.file = file;
  upload.headers.set("Content-Length", "1");
  EXPECT_EQ(send(transport, upload).body, R"({"ok":true})");

  const std::vector<FakeHttpRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/");
  EXPECT_EQ(seen[0].header("content-length"), "0");
  EXPECT_EQ(seen[1].header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(seen[1].body.size(), content.size());
  EXPECT_TRUE(seen[1].body == content);

  StoreRequest missing = upload;
  missing.file = dir / "fehlt.aab";
  EXPECT_THROW(send(transport, missing), std::runtime_error);
}

TEST(StoreTransportTest, TransportFailuresCarryTheHostAndNoStatus) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    if (request.target == "/stall") {
      FakeHttpReply reply = FakeHttpReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12");
      reply.pieces.push_back({5s, "x"});
      return reply;
    }
    if (request.target == "/garbage") return FakeHttpReply::raw("HALLO WELT\r\n\r\n");
    if (request.target == "/cut") {
      return FakeHttpReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n123");
    }
    if (request.target == "/big") return FakeHttpReply::answer(200, std::string(2000, 'a'));
    return FakeHttpReply{};  // closes without a word
  });
  StoreTransportOptions options = shortTimes();
  options.maxResponseBytes = 1000;
  const StoreTransport transport = makeIoStoreTransport(options);
  const uint16_t closedPort = test::freeLoopbackPort();

  struct Case {
    std::string uri;
    std::string prefix;
  };
  const std::vector<Case> cases{
      {server.url("/stall"), "127.0.0.1 nicht erreichbar: keine Daten seit 1 s"},
      {server.url("/garbage"), "HTTP-Fehler bei 127.0.0.1: "},
      {server.url("/cut"),
       "HTTP-Fehler bei 127.0.0.1: Verbindung vor dem Ende der Antwort geschlossen"},
      {server.url("/silent"),
       "HTTP-Fehler bei 127.0.0.1: Verbindung vor dem Ende der Antwort geschlossen"},
      {server.url("/big"), "HTTP-Fehler bei 127.0.0.1: Antwort zu groß"},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/",
       "127.0.0.1 nicht erreichbar: Verbindung abgelehnt"},
      // Plain HTTP leaves this machine never, so this fails before any lookup.
      {"http://play.example.com/x", "HTTP-Fehler bei play.example.com: unverschlüsselte"},
      {"ftp://127.0.0.1/x", "HTTP-Fehler bei 127.0.0.1: unbekanntes Schema „ftp\""},
      {"kein uri", "HTTP-Fehler bei kein uri: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    StoreRequest request;
    request.uri = c.uri;
    const Failure failure = failureOf(transport, request);
    EXPECT_TRUE(failure.message.starts_with(c.prefix)) << failure.message;
    if (c.prefix.ends_with(": ")) {
      EXPECT_GT(failure.message.size(), c.prefix.size()) << failure.message;
    }
    EXPECT_FALSE(failure.status.has_value());
  }
}

TEST(StoreTransportTest, TheTimeLimitCountsSilenceNotTheWholeAnswer) {
  // Twelve pieces 100 ms apart: 1.2 s in all, never 600 ms without bytes.
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply = FakeHttpReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
    for (int i = 0; i < 12; ++i) reply.pieces.push_back({100ms, std::string(1, char('a' + i))});
    return reply;
  });
  StoreRequest request;
  request.uri = server.url("/slow");
  StoreTransportOptions options = shortTimes();
  options.inactivityTimeout = 600ms;
  const StoreResponse response = send(makeIoStoreTransport(options), request);
  EXPECT_EQ(response.body, "abcdefghijkl");
}

TEST(StoreTransportTest, TransportFailuresTellWhereTheRequestBrokeOff) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    FakeHttpReply reply;
    if (request.target == "/late") {
      reply.pieces.push_back({3s, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"});
    } else if (request.target == "/stall") {
      reply = FakeHttpReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12");
      reply.pieces.push_back({3s, "x"});
    } else if (request.target == "/garbage") {
      reply = FakeHttpReply::raw("HALLO WELT\r\n\r\n");
    }
    return reply;
  });
  const StoreTransport transport = makeIoStoreTransport(shortTimes());
  const uint16_t closedPort = test::freeLoopbackPort();
  const std::vector<std::pair<std::string, TransportFailure>> cases{
      {server.url("/late"), TransportFailure::noAnswer},
      {server.url("/stall"), TransportFailure::stalled},
      {server.url("/garbage"), TransportFailure::protocol},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", TransportFailure::unreachable},
      {"http://play.example.com/x", TransportFailure::protocol},
  };
  for (const auto& [uri, expected] : cases) {
    SCOPED_TRACE(uri);
    StoreRequest request;
    request.uri = uri;
    try {
      send(transport, request);
      ADD_FAILURE() << "keine Ausnahme";
    } catch (const StoreApiException& error) {
      EXPECT_EQ(error.failure(), expected) << error.message();
    }
  }
}

TEST(StoreTransportTest, BinaryBodiesPassAndTheWholeRequestHasItsLimit) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    if (request.target == "/bytes")
      return FakeHttpReply::answer(200, std::string("\x1f\x8b\xff\0", 4));
    // A byte every 200 ms: never silent for the inactivity time.
    FakeHttpReply reply = FakeHttpReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n");
    for (int i = 0; i < 20; ++i) reply.pieces.push_back({200ms, "a"});
    return reply;
  });
  StoreTransportOptions options = shortTimes();
  options.binaryBody = true;
  StoreRequest request;
  request.uri = server.url("/bytes");
  EXPECT_EQ(send(makeIoStoreTransport(options), request).body, std::string("\x1f\x8b\xff\0", 4));

  options.totalTimeout = 1s;
  request.uri = server.url("/drip");
  const Failure failure = failureOf(makeIoStoreTransport(options), request);
  EXPECT_EQ(failure.message, "127.0.0.1 nicht erreichbar: keine vollständige Antwort in 1 s");
}

TEST(StoreTransportTest, TheDefaultTransportServesLoopbackServers) {
  FakeHttpServer server(echoJson);
  const StoreTransport transport = ioStoreTransport;
  StoreRequest request;
  request.method = "DELETE";
  request.uri = server.url("/v1/x");
  EXPECT_EQ(send(transport, request).json(), (Json{{"ok", true}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "DELETE");
}

TEST(StoreTransportTest, MalformedUtf8IsAFormatError) {
  FakeHttpServer server(
      [](const FakeHttpRequest&) { return FakeHttpReply::answer(200, "caf\xc3 \xff"); });
  StoreRequest request;
  request.uri = server.url("/");
  EXPECT_THROW(send(makeIoStoreTransport(shortTimes()), request), StoreFormatError);
}

class StoreTransportTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSelfSignedCertificate(dir_ / "cert.pem", dir_ / "key.pem", "localhost");
    certificate_ = test::readFile(dir_ / "cert.pem");
    key_ = test::readFile(dir_ / "key.pem");
  }

  StoreTransport trusting() const {
    StoreTransportOptions options = shortTimes();
    options.extraTrustedCertificates = certificate_;
    return makeIoStoreTransport(options);
  }

  test::TempDir dir_;
  std::string certificate_;
  std::string key_;
};

TEST_F(StoreTransportTlsTest, AnswersComeOverVerifiedTls) {
  FakeHttpServer server(echoJson, certificate_, key_);
  StoreRequest request;
  request.method = "POST";
  request.uri = server.url("/token", "localhost");
  request.body = "grant_type=x";
  const StoreResponse response = send(trusting(), request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json(), (Json{{"ok", true}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "grant_type=x");
}

TEST_F(StoreTransportTlsTest, CertificatesAndHostNamesAreAlwaysChecked) {
  FakeHttpServer server(echoJson, certificate_, key_);
  struct Case {
    std::string name;
    StoreTransport transport;
    std::string uri;
    std::string prefix;
  };
  const std::vector<Case> cases{
      {"unbekannte Zertifizierung", makeIoStoreTransport(shortTimes()),
       server.url("/", "localhost"), "TLS-Fehler bei localhost: "},
      {"Name passt nicht", trusting(), server.url("/", "127.0.0.1"), "TLS-Fehler bei 127.0.0.1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRequest request;
    request.uri = c.uri;
    const Failure failure = failureOf(c.transport, request);
    EXPECT_TRUE(failure.message.starts_with(c.prefix)) << failure.message;
    EXPECT_FALSE(failure.status.has_value());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StoreTransportTlsTest, AServerThatNeverShakesHandsRunsIntoTheConnectTimeLimit) {
  // A socket that listens but never accepts: the system completes the TCP
  // connection, and nobody answers the TLS hello.
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor silent(context,
                                        {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  StoreRequest request;
  request.uri = "https://localhost:" + std::to_string(silent.local_endpoint().port()) + "/";
  StoreTransportOptions options = shortTimes();
  options.connectTimeout = 500ms;
  options.extraTrustedCertificates = certificate_;
  const auto started = std::chrono::steady_clock::now();
  const Failure failure = failureOf(makeIoStoreTransport(options), request);
  EXPECT_EQ(failure.message,
            "localhost nicht erreichbar: Zeitüberschreitung beim Verbindungsaufbau (500 ms)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(StoreResponseTest, JsonViewIsAnObjectOrEmpty) {
  struct Case {
    std::string body;
    Json expected;
  };
  const std::vector<Case> cases{
      {"", Json::object()},
      {" \n\t", Json::object()},
      {"[1,2]", Json::object()},
      {"42", Json::object()},
      {"\"text\"", Json::object()},
      {R"({"b":1,"a":{"c":[true]}})", Json{{"b", 1}, {"a", {{"c", {true}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ((StoreResponse{200, c.body}.json()), c.expected);
  }
  EXPECT_THROW((StoreResponse{200, "{kaputt"}.json()), StoreFormatError);
}

TEST(StoreResponseTest, ErrorDetailPicksTheMostTellingText) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
  };
  const std::string plain300(300, 'p');
  std::string umlauts300;
  for (int i = 0; i < 300; ++i) umlauts300 += "ä";
  const std::vector<Case> cases{
      {"Google-Fehlerobjekt", 403,
       R"({"message":"oben","error":{"code":403,"message":"The caller does not have permission"}})",
       "The caller does not have permission"},
      {"OAuth mit Beschreibung", 400,
       R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
       "Invalid JWT Signature."},
      {"OAuth nur Fehler", 400, R"({"error":"invalid_client"})", "invalid_client"},
      {"message", 500, R"({"message":"kaputt","detail":"d"})", "kaputt"},
      {"detail", 500, R"({"detail":"nur Detail"})", "nur Detail"},
      {"Fehlerobjekt ohne Text", 500, R"({"error":{"code":5},"detail":"d"})", "d"},
      {"App Store Connect", 409,
       R"({"errors":[{"status":"409","title":"Conflict","detail":"Version exists."},{"title":"x"}]})",
       "Conflict Version exists."},
      {"nur Titel", 401, R"({"errors":[{"title":"Unauthorized"}]})", "Unauthorized"},
      {"Titel als Zahl", 401, R"({"errors":[{"title":7,"detail":"sieben"}]})", "7 sieben"},
      {"Fehlerliste leer", 418, R"({"errors":[]})", R"({"errors":[]})"},
      {"Fehlerliste ohne Objekt", 418, R"({"errors":["x"],"error":"e"})", "e"},
      {"HTML-Seite", 502, "<html><body>Bad Gateway</body></html>", "HTTP 502"},
      {"leer", 500, "", "HTTP 500"},
      {"Liste", 400, "[\"a\"]", "[\"a\"]"},
      {"Text mit Rand", 503, "  Service Unavailable \n", "Service Unavailable"},
      {"300 Zeichen", 500, plain300, plain300},
      {"301 Zeichen", 500, plain300 + "p", "HTTP 500"},
      {"300 Umlaute", 500, umlauts300, umlauts300},
      {"kaputtes JSON", 500, "{\"error\":", "{\"error\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorDetail(StoreResponse{c.status, c.body}), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
