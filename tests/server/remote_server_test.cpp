// The remote-access server as browsers meet it: the whole backend, switched on
// through the loopback API like the settings screen does, reached over TLS
// with a real TLS client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/date_time.h"
#include "models/mcp_info.h"
#include "server/api_auth.h"
#include "server/backend_fixture.h"
#include "server/remote_access.h"
#include "server/tls_context.h"
#include "services/build_queue.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/idle_connection.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// Runs a real backend and checks remote access from both sides: settings go in over loopback with
// backend.send(), and their effect is read through HTTPS requests, event sockets and bare TLS
// handshakes. A test works in a fixed order, because a backend must be started before enable(),
// the server must run before login(), and events() needs the token that login() returns.
// StartedRemoteServerTest starts the backend with the default options, while tests that need other
// options or prepared files use RemoteServerTest and start it themselves. The fixture's port and
// clock offset are shared by its helpers. German messages are compared literally, so rewording one
// in the server fails tests here.
constexpr std::string_view kPassword = "richtig-geheim";

// Error answers are compared with this object as a whole, so an extra field in the answer fails a
// test just as a wrong message does.
Json envelope(std::string_view message, std::string_view code) {
  return Json{{"error", message}, {"code", code}};
}

// A request path for a route pattern: every parameter filled in.
std::string pathOf(const std::string& pattern) {
  // A segment that starts with a colon becomes "x", so "/a/:id" turns into "/a/x". The value need
  // not name anything that exists, because the requests built from it are expected to be refused
  // before a handler looks at it.
  std::string path;
  for (const std::string& segment : splitPath(pattern)) {
    path += "/" + (segment.starts_with(":") ? std::string("x") : segment);
  }
  // A pattern without segments leaves the path empty, but a request needs at least a slash.
  return path.empty() ? "/" : path;
}

// Waits until the condition holds; false when it does not within the time.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  // The steady clock keeps the wait independent of changes to the system time. The condition is
  // tested before the deadline, so it runs at least once, and a slow condition can stretch the
  // wait beyond the timeout by its own running time.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What the certificate that a client received says.
struct CertificateFacts {
  std::string commonName;
  std::set<std::string> dnsNames;
  std::string keyGroup;
  int validDays = 0;
};

CertificateFacts factsOf(const std::string& der) {
  // d2i_X509 advances the pointer it is given past the parsed bytes, so it gets a separate
  // variable and not the string's own data pointer.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
  // A throw and not an ASSERT, because GoogleTest's fatal assertions work only in functions that
  // return void.
  if (!certificate) throw std::runtime_error("kein Zertifikat");
  CertificateFacts facts;
  // Zeroed in advance: without a common name in the subject OpenSSL writes nothing here, and the
  // fact then becomes an empty string.
  char text[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, text,
                            sizeof text);
  facts.commonName = text;
  // The decoded list belongs to the caller and is null when the certificate has no such extension.
  // The loop condition covers the null case, and GENERAL_NAMES_free accepts null as well.
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    // The name is a union whose valid member depends on the type, so dNSName may be read only for
    // DNS entries. Other kinds, such as IP addresses, are left out of the facts.
    if (name->type != GEN_DNS) continue;
    // The length is passed explicitly because the bytes of an ASN.1 string need not end in a zero
    // byte.
    facts.dnsNames.insert(
        std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                    static_cast<size_t>(ASN1_STRING_length(name->d.dNSName))));
  }
  GENERAL_NAMES_free(names);
  size_t groupLength = 0;
  char group[64] = {};
  EVP_PKEY_get_group_name(X509_get0_pubkey(certificate.get()), group, sizeof group, &groupLength);
  facts.keyGroup = group;
  int seconds = 0;
  // OpenSSL splits the difference into whole days and remaining seconds, and the seconds are
  // dropped. A validity of 3650 days and some hours therefore counts as 3650.
  ASN1_TIME_diff(&facts.validDays, &seconds, X509_get0_notBefore(certificate.get()),
                 X509_get0_notAfter(certificate.get()));
  return facts;
}

// Reads events until one of the topic comes; its data, or nothing.
std::optional<Json> nextEvent(WebSocketClient& socket, std::string_view topic) {
  // Frames of other topics are consumed on the way and cannot be read again. A test that waits for
  // two topics has to ask for them in the order in which they arrive. The loop ends with nothing
  // as soon as read() delivers no further frame.
  while (std::optional<std::string> frame = socket.read()) {
    std::optional<ApiEvent> event = ApiEvent::decode(*frame);
    if (event && event->topic == topic) return event->data;
  }
  return std::nullopt;
}

// The backend with remote access, switched on the way the settings screen
// does it, and a browser's view of the remote server.
class RemoteServerTest : public ::testing::Test {
 protected:
  // The backend's options: a clock the test can move, the host name
  // "studio", no delay for wrong passwords (the delay has its own tests).
  BackendOptions options(std::string hostName = "studio") const {
    BackendOptions options;
    // The lambda holds its own reference to the offset and not to the fixture, so it stays valid
    // for as long as a backend keeps it. It reads the offset at each call, which is why
    // moveClock() works on a backend that is already running.
    options.remoteAccess.clock = [offset = clockOffset] {
      return std::chrono::system_clock::now() + std::chrono::milliseconds(offset->load());
    };
    options.remoteAccess.wrongPasswordDelay = 0ms;
    options.remoteAccess.hostName = [hostName] { return hostName; };
    return options;
  }

  // Moves add up: 29 days followed by one day and a minute puts the backend 30 days and a minute
  // ahead.
  void moveClock(std::chrono::milliseconds by) { *clockOffset += by.count(); }

  // Sets the password and switches remote access on at the port; the state.
  Json enable(uint16_t port) {
    // The password goes first, so the answer to the second request already shows the server's
    // start. The other way round the server would still be waiting for a password in that answer.
    // Failures are only recorded, so a caller that depends on a running server should look at the
    // returned state.
    EXPECT_EQ(backend.send("PUT", "/remote-access/password", Json{{"password", kPassword}}).status,
              200);
    ClientResponse answer =
        backend.send("PUT", "/remote-access", Json{{"enabled", true}, {"port", port}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }

  // Asks over loopback, so it needs no session and also works after all sessions have ended or
  // while the server is off.
  Json state() const { return backend.get("/remote-access").json(); }

  // An empty token sends no Authorization header at all, which is the case of a visitor without a
  // session. The path is relative to /api/v1, and the request goes to the fixture's port, so a
  // server on another port has to be addressed with httpsRequest() directly.
  ClientResponse remote(std::string method, std::string path, std::string_view token = {},
                        std::string body = {}, const TlsClientOptions& client = {}) const {
    ClientRequest request{std::move(method), "/api/v1" + path, {}, std::move(body)};
    if (!token.empty()) request.bearer(token);
    // Looks at the request's body because the parameter has been moved from by now.
    if (!request.body.empty()) request.header("Content-Type", "application/json");
    return httpsRequest(port, request, client);
  }
  // Serialises the body and hands over to the overload above. A bare string literal would fit both
  // overloads, so callers with raw text pass a std::string.
  ClientResponse remote(std::string method, std::string path, std::string_view token,
                        const Json& body) const {
    return remote(std::move(method), std::move(path), token, body.dump());
  }

  ClientResponse loginResponse(std::string_view password = kPassword,
                               const TlsClientOptions& client = {}) const {
    ClientRequest request =
        ClientRequest::post("/api/v1/auth/login", Json{{"password", std::string(password)}}.dump());
    // The session made by this login carries the user agent as its label, which one of the tests
    // reads back.
    request.header("User-Agent", "TestBrowser/1.0");
    request.header("Content-Type", "application/json");
    return httpsRequest(port, request, client);
  }

  // A new session's token.
  std::string login() const {
    // A refused login is recorded as a failure and gives an empty token, so the requests that
    // follow go out without a session.
    ClientResponse answer = loginResponse();
    EXPECT_EQ(answer.status, 200) << answer.body;
    return jsonStringOr(jsonAt(answer.json(), "token"), "");
  }

  // The token travels in the query because a browser's WebSocket interface cannot set an
  // Authorization header. The result is null when the server refuses the connection, so tests
  // check it before use.
  std::unique_ptr<WebSocketClient> events(std::string_view token) const {
    return WebSocketClient::connectSecure(port, "/api/v1/events?token=" + std::string(token));
  }

  // True when an https request gets any answer.
  bool answers(uint16_t atPort, const TlsClientOptions& client = {}) const {
    // Whatever the status is, it counts as an answer, including the 401 that this request gets for
    // want of a session. Only a std::runtime_error from the client means that nobody answered.
    try {
      httpsRequest(atPort, ClientRequest::get("/api/v1/remote-access"), client, 2s);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  // Atomic because the test changes it while the running backend reads it through its clock.
  std::shared_ptr<std::atomic<int64_t>> clockOffset = std::make_shared<std::atomic<int64_t>>(0);
  BackendFixture backend;
  // Chosen when the fixture is built, before the backend starts, so a test can already write it
  // into the stored configuration.
  uint16_t port = freeLoopbackPort();
};

// Starts the backend in each test; some write its files first.
class StartedRemoteServerTest : public RemoteServerTest {
 protected:
  void SetUp() override { backend.start(options()); }
};

TEST_F(StartedRemoteServerTest, MakesAndKeepsASelfSignedCertificate) {
  Json started = enable(port);
  EXPECT_EQ(started["running"], true) << started.dump();
  EXPECT_EQ(started["urls"], Json::array({"https://studio.local:" + std::to_string(port)}));
  EXPECT_FALSE(started.contains("error")) << started.dump();
  const std::string fingerprint = jsonStringOr(started["fingerprint"], "");
  // Two digits for each of 32 bytes and a separator between neighbours: 64 + 31 = 95 characters.
  ASSERT_EQ(fingerprint.size(), 32u * 3 - 1) << started.dump();

  // The certificate the browser gets is the one whose fingerprint is shown.
  TlsPeer peer = tlsHandshake(port);
  EXPECT_EQ(peer.protocol, "TLSv1.3");
  EXPECT_EQ(certificateFingerprint(peer.certificateDer), fingerprint);
  CertificateFacts facts = factsOf(peer.certificateDer);
  EXPECT_EQ(facts.commonName, "studio.local");
  // Compared as a set: the order of the names does not matter, but an additional name would fail.
  EXPECT_EQ(facts.dnsNames, (std::set<std::string>{"studio.local", "localhost"}));
  EXPECT_EQ(facts.keyGroup, "prime256v1");
  EXPECT_GE(facts.validDays, 3650);

  // Kept in the support folder, the key for its owner only.
  const std::filesystem::path support = backend.paths.supportDir();
  struct stat info {};
  ASSERT_EQ(::stat((support / "remote_access_key.pem").c_str(), &info), 0);
  // The mask removes the file type bits from the mode and leaves the permissions, here read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((support / "remote_access_cert.pem").c_str(), &info), 0);

  // Switched off and on again, and in a later start of the application: the
  // same certificate.
  Json stopped =
      backend.send("PUT", "/remote-access", Json{{"enabled", false}, {"port", port}}).json();
  EXPECT_EQ(stopped["running"], false);
  // A stopped server leaves these fields out of its state altogether instead of sending them
  // empty.
  EXPECT_FALSE(stopped.contains("urls"));
  EXPECT_FALSE(stopped.contains("fingerprint"));
  EXPECT_FALSE(answers(port));

  // A second backend on the same folder stands in for the later start. No password is sent to it,
  // so its server can only run because the stored one was read, and the equal fingerprint shows
  // that the certificate was loaded and not made anew.
  BackendFixture later(support);
  later.start(options());
  const uint16_t laterPort = freeLoopbackPort();
  Json restarted =
      later.send("PUT", "/remote-access", Json{{"enabled", true}, {"port", laterPort}}).json();
  EXPECT_EQ(restarted["running"], true) << restarted.dump();
  EXPECT_EQ(restarted["fingerprint"], fingerprint);
  EXPECT_EQ(certificateFingerprint(tlsHandshake(laterPort).certificateDer), fingerprint);
}

TEST_F(StartedRemoteServerTest, NeverSpeaksPlainHttpAndOffersOnlyStrongSuites) {
  enable(port);
  std::string raw = rawExchange(port, "GET /api/v1/remote-access HTTP/1.1\r\nHost: x\r\n\r\n", 2s);
  // An empty answer passes too. What matters is that no HTTP response comes back in clear text.
  EXPECT_FALSE(raw.starts_with("HTTP/")) << raw;

  // TLS 1.3 where the client has it; TLS 1.2 only with strong suites
  // (TlsContext's tests go through them).
  EXPECT_EQ(tlsHandshake(port).protocol, "TLSv1.3");
  // Both suites in these checks are ECDSA ones, matching the server's elliptic-curve key. With an
  // RSA suite the handshake would fail for want of a fitting key and say nothing about which
  // suites the server allows.
  EXPECT_EQ(tlsHandshake(port, {.tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256"}).protocol,
            "TLSv1.2");
  EXPECT_THROW(tlsHandshake(port, {.tls12Ciphers = "ECDHE-ECDSA-AES128-SHA"}), std::runtime_error);
}

TEST_F(StartedRemoteServerTest, ABrowserLogsInAndUsesItsSessionForTheApiAndTheEvents) {
  // Subscribed before remote access is switched on, because the event is published during enable()
  // and a later socket would miss it.
  auto local = backend.events();
  ASSERT_TRUE(local);
  enable(port);
  // The settings screen hears of it.
  std::optional<Json> published = nextEvent(*local, "remote-access");
  ASSERT_TRUE(published);

  std::string token = login();
  ASSERT_EQ(token.size(), 43u);
  ClientResponse answer = remote("GET", "/remote-access", token);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["sessions"], 1);
  EXPECT_EQ(answer.json()["urls"], Json::array({"https://studio.local:" + std::to_string(port)}));
  // onLoop runs the read on the backend's loop and not in the test's thread, where it could
  // collide with the handling of requests.
  const auto stored = backend.onLoop([&] { return backend.backend->remoteAccess().sessions(); });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].label, "TestBrowser/1.0");

  auto socket = events(token);
  ASSERT_TRUE(socket);
  // The remote server carries every event of the backend.
  EXPECT_EQ(backend.send("PUT", "/settings", backend.get("/settings").json()).status, 200);
  // The settings are sent back exactly as they were read, so the event comes from the act of
  // saving and not from a changed value.
  EXPECT_TRUE(nextEvent(*socket, "settings"));

  // Nothing else counts as a session: the loopback server's own token is no
  // key to the remote server.
  EXPECT_EQ(remote("GET", "/remote-access", BackendFixture::kToken).status, 401);
  // Receives the HTTP answer to the failed upgrade. Its 401 tells a refusal by the server from a
  // connection that broke for another reason, since both would return null.
  ClientResponse refusal;
  EXPECT_EQ(WebSocketClient::connectSecure(
                port, "/api/v1/events?token=" + std::string(BackendFixture::kToken), {}, &refusal),
            nullptr);
  EXPECT_EQ(refusal.status, 401);
}

TEST_F(StartedRemoteServerTest, ServesTheMcpEndpointToSessionsAndReportsItsAddress) {
  enable(port);
  Json info = backend.get("/mcp").json();
  EXPECT_EQ(info["remoteUrls"],
            Json::array({"https://studio.local:" + std::to_string(port) + "/mcp"}));

  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  // The MCP endpoint lies outside /api/v1, so remote(), which adds that prefix, cannot be used for
  // it.
  ClientRequest anonymous = ClientRequest::post("/mcp", ping);
  EXPECT_EQ(httpsRequest(port, anonymous).status, 401);
  // A session or the MCP token, from any page: the remote server makes no
  // Origin check.
  for (std::string token : {login(), jsonStringOr(info["token"], "")}) {
    ClientRequest request = ClientRequest::post("/mcp", ping);
    request.bearer(token);
    request.header("Origin", "https://studio.local:" + std::to_string(port));
    request.header("Content-Type", "application/json");
    ClientResponse answer = httpsRequest(port, request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json(), (Json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", Json::object()}}));
  }
}

TEST_F(StartedRemoteServerTest, TheMcpTokenStaysWithTheWindowOfThisMac) {
  enable(port);
  const std::string session = login();
  Json local = backend.get("/mcp").json();
  const std::string mcpToken = jsonStringOr(local["token"], "");
  ASSERT_EQ(mcpToken.size(), 43u) << local.dump();

  // A browser session gets the connection data without the token, so no
  // snippet made from it carries one.
  ClientResponse info = remote("GET", "/mcp", session);
  ASSERT_EQ(info.status, 200) << info.body;
  Json withoutToken = local;
  withoutToken.erase("token");
  EXPECT_EQ(info.json(), withoutToken);
  // The comparison above would miss a token that also sits inside another field, because both
  // sides would contain it. Searching the raw text covers that case.
  EXPECT_EQ(info.body.find(mcpToken), std::string::npos);
  const McpInfo seen = McpInfo::fromJson(info.json());
  const std::string url = seen.remoteUrls.at(0);
  EXPECT_EQ(seen.claudeCodeCommand(url).find(mcpToken), std::string::npos);

  // Nor can it make a new one, which it would then know.
  ClientResponse renewed = remote("POST", "/mcp/token", session);
  EXPECT_EQ(renewed.status, 403);
  EXPECT_EQ(renewed.json(),
            envelope("Das MCP-Token ist nur im Fenster dieses Macs verfügbar.", "forbidden"));
  // The refusal has to come before a new token is made. Otherwise the browser would get its 403
  // while clients using the old token were already locked out.
  EXPECT_EQ(backend.get("/mcp").json()["token"], mcpToken);

  // The window keeps both.
  ClientResponse fresh = backend.send("POST", "/mcp/token");
  ASSERT_EQ(fresh.status, 200);
  const std::string newToken = jsonStringOr(fresh.json()["token"], "");
  EXPECT_EQ(newToken.size(), 43u);
  EXPECT_NE(newToken, mcpToken);

  // The remote endpoint itself still takes the MCP token.
  ClientRequest ping = ClientRequest::post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  ping.bearer(newToken);
  ping.header("Content-Type", "application/json");
  EXPECT_EQ(httpsRequest(port, ping).status, 200);
}

TEST_F(StartedRemoteServerTest, OnlyJsonFromTheServersOwnPageLogsIn) {
  enable(port);
  const std::string own = "studio.local:" + std::to_string(port);
  const Json badType =
      envelope("Die Anmeldung erwartet JSON (Content-Type: application/json).", "bad_request");
  const Json foreign = envelope("Fremder Origin.", "forbidden");
  struct Case {
    const char* name;
    std::optional<std::string> contentType;
    std::optional<std::string> origin;
    int status;
    Json answer;
  };
  // Accepted cases have no expected body because the token differs with each login, so only its
  // length is checked. Media type and host are compared without regard to case. The last row is
  // wrong in both respects, and its 403 shows that the Origin is judged before the content type.
  const Case cases[] = {
      {"json, no origin", "application/json", std::nullopt, 200, nullptr},
      {"json with charset", "application/json; charset=utf-8", std::nullopt, 200, nullptr},
      {"json in capitals", "Application/JSON", std::nullopt, 200, nullptr},
      {"no content type", std::nullopt, std::nullopt, 400, badType},
      {"text/plain", "text/plain", std::nullopt, 400, badType},
      {"form", "application/x-www-form-urlencoded", std::nullopt, 400, badType},
      {"multipart", "multipart/form-data; boundary=x", std::nullopt, 400, badType},
      {"json-like type", "application/json-patch+json", std::nullopt, 400, badType},
      {"own origin", "application/json", "https://" + own, 200, nullptr},
      {"own origin in capitals", "application/json", "https://STUDIO.local:" + std::to_string(port),
       200, nullptr},
      {"foreign origin", "application/json", "https://evil.example", 403, foreign},
      {"own host over http", "application/json", "http://" + own, 403, foreign},
      {"own host, other port", "application/json", "https://studio.local:1", 403, foreign},
      {"own host with a path", "application/json", "https://" + own + "/login", 403, foreign},
      {"null origin", "application/json", "null", 403, foreign},
      {"foreign origin and a form", "text/plain", "https://evil.example", 403, foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest request = ClientRequest::post("/api/v1/auth/login",
                                                Json{{"password", std::string(kPassword)}}.dump());
    // Set by hand because the test connects to a local port and not through the server's name,
    // while the Origin has to be judged against the name a browser would use.
    request.header("Host", own);
    if (c.contentType) request.header("Content-Type", *c.contentType);
    if (c.origin) request.header("Origin", *c.origin);
    ClientResponse answer = httpsRequest(port, request);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(jsonStringOr(jsonAt(answer.json(), "token"), "").size(), 43u);
    } else {
      EXPECT_EQ(answer.json(), c.answer);
    }
  }
  // Refused requests never reached the password check: no session, and no
  // failed attempt that would count toward the limit.
  EXPECT_EQ(state()["sessions"], 5);
  // The limit is ten failures. Had even one of the eleven refused requests been counted, these
  // nine would have filled it up, and the correct login afterwards would get 429 instead of 200.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(loginResponse("falsches-passwort").status, 401);
  EXPECT_EQ(loginResponse().status, 200);
}

TEST_F(StartedRemoteServerTest, TenWrongPasswordsBlockTheAddressOnly) {
  enable(port);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ClientResponse wrong = loginResponse("falsches-passwort");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json(), envelope("Passwort falsch.", "wrong_password"));
  }
  // The password is right this time. The answer is still 429, so the block applies before the
  // password is looked at, and knowing the password does not lift it.
  ClientResponse blocked = loginResponse();
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.json(),
            envelope("Zu viele Fehlversuche. Bitte in ein paar Minuten erneut versuchen.",
                     "rate_limited"));
  // 127.0.0.2 is another address of this machine.
  EXPECT_EQ(loginResponse(kPassword, {.sourceAddress = "127.0.0.2"}).status, 200);
}

TEST_F(StartedRemoteServerTest, LogoutsCloseTheEventSocketsOfTheirSessions) {
  enable(port);
  std::string mine = login();
  std::string other = login();
  auto mySocket = events(mine);
  auto otherSocket = events(other);
  ASSERT_TRUE(mySocket && otherSocket);

  EXPECT_EQ(remote("POST", "/auth/logout", mine).status, 204);
  EXPECT_TRUE(mySocket->waitClosed());
  // Codes from 4000 to 4999 are left to applications by the WebSocket protocol, so a page can tell
  // the end of its session from an ordinary loss of connection.
  EXPECT_EQ(mySocket->closeCode(), 4401);
  EXPECT_EQ(mySocket->closeReason(), "Abgemeldet");
  EXPECT_EQ(remote("GET", "/remote-access", mine).status, 401);
  EXPECT_FALSE(otherSocket->closed());

  // The settings screen ends all of them.
  ClientResponse all = backend.send("POST", "/remote-access/logout-all");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.json()["sessions"], 0);
  EXPECT_TRUE(otherSocket->waitClosed());
  EXPECT_EQ(otherSocket->closeCode(), 4401);
  EXPECT_EQ(remote("GET", "/remote-access", other).status, 401);
}

TEST_F(StartedRemoteServerTest, APasswordChangeClosesTheBrowsersEventSockets) {
  enable(port);
  std::string token = login();
  auto socket = events(token);
  ASSERT_TRUE(socket);
  Json changed =
      backend.send("PUT", "/remote-access/password", Json{{"password", "ein-ganz-neues"}}).json();
  // Changing the password ends the sessions but leaves the server on.
  EXPECT_EQ(changed["running"], true);
  EXPECT_EQ(changed["sessions"], 0);
  EXPECT_TRUE(socket->waitClosed());
  EXPECT_EQ(socket->closeCode(), 4401);
  // Not restarted: the same server takes the new password.
  ClientRequest request =
      ClientRequest::post("/api/v1/auth/login", R"({"password":"ein-ganz-neues"})");
  request.header("Content-Type", "application/json");
  EXPECT_EQ(httpsRequest(port, request).status, 200);
}

TEST_F(StartedRemoteServerTest, AFailedSaveStillClosesTheSocketsAndIsReported) {
  enable(port);
  const std::filesystem::path file = backend.paths.supportDir() / "remote_access.json";
  struct Case {
    const char* name;
    std::function<ClientResponse(const std::string& token)> act;
  };
  const Case cases[] = {
      {"logout", [&](const std::string& token) { return remote("POST", "/auth/logout", token); }},
      {"logout of all",
       [&](const std::string&) { return backend.send("POST", "/remote-access/logout-all"); }},
      {"password change",
       [&](const std::string&) {
         // Sets the same password again, so login() keeps working whether or not the new hash
         // reached the file.
         return backend.send("PUT", "/remote-access/password", Json{{"password", kPassword}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends the session it works with, so each round needs a new login.
    std::string token = login();
    auto socket = events(token);
    ASSERT_TRUE(socket);
    // A folder where the file goes: the save fails.
    std::filesystem::remove_all(file);
    // The folder has something in it, so it can neither be replaced by a file nor be removed like
    // an empty folder.
    std::filesystem::create_directories(file / "in-the-way");

    ClientResponse answer = c.act(token);
    // The failed save is reported, yet the session must be gone from memory all the same: the
    // checks below expect its socket closed and its token refused.
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(answer.json()["code"], "internal");
    EXPECT_TRUE(socket->waitClosed());
    EXPECT_EQ(socket->closeCode(), 4401);
    EXPECT_EQ(remote("GET", "/remote-access", token).status, 401);
    // Clears the way so that the next round's login() can store its session.
    std::filesystem::remove_all(file);
  }
}

TEST_F(StartedRemoteServerTest, WrongCurrentPasswordsOfABrowserCountTowardTheLimit) {
  enable(port);
  std::string token = login();
  // The new password is acceptable and only the current one is wrong, so the refusals can come
  // from nothing else.
  const Json wrong{{"password", "ein-ganz-neues"}, {"currentPassword", "falsches-passwort"}};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ClientResponse answer = remote("PUT", "/remote-access/password", token, wrong);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.json(), envelope("Das bisherige Passwort stimmt nicht.", "wrong_password"));
  }
  const Json right{{"password", "ein-ganz-neues"}, {"currentPassword", kPassword}};
  const Json limited = envelope(
      "Zu viele Fehlversuche. Bitte in ein paar Minuten erneut versuchen.", "rate_limited");
  // Even the right current password is refused now, and a login from this address fares the same,
  // because both ways of guessing share one count. The session itself is not affected and still
  // gets its 200 at the end.
  ClientResponse blocked = remote("PUT", "/remote-access/password", token, right);
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.json(), limited);
  EXPECT_EQ(loginResponse().json(), limited);
  EXPECT_EQ(remote("GET", "/remote-access", token).status, 200);
}

TEST_F(StartedRemoteServerTest, ABrowserNeedsTheCurrentPasswordToChangeTheSettings) {
  enable(port);
  std::string token = login();
  // The configuration the server already runs with. The accepted case thus changes nothing, and
  // the server that answers it stays in place.
  const Json config{{"enabled", true}, {"port", port}};
  struct Case {
    const char* name;
    std::optional<std::string> current;
    int status;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 403},
      {"wrong", "falsches-passwort", 403},
      {"right", std::string(kPassword), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = config;
    if (c.current) body["currentPassword"] = *c.current;
    ClientResponse answer = remote("PUT", "/remote-access", token, body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 403) {
      // A missing password gets the same answer as a wrong one.
      EXPECT_EQ(answer.json(), envelope("Das bisherige Passwort stimmt nicht.", "wrong_password"));
    }
  }
  // The settings screen on the Mac needs none.
  EXPECT_EQ(backend.send("PUT", "/remote-access", config).status, 200);
}

TEST_F(StartedRemoteServerTest, OneAddressCannotTakeAllConnections) {
  enable(port);
  std::vector<std::unique_ptr<IdleConnection>> idle;
  // Takes exactly as many places as one address may have, so the connection opened after the loop
  // is the first one over the limit.
  for (size_t i = 0; i < RemoteAccess::maxConnectionsPerAddress; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(port, "127.0.0.1"));
  }
  IdleConnection oneTooMany(port, "127.0.0.1");
  EXPECT_TRUE(oneTooMany.closedByServer(5s));
  // A short wait is enough here, since the server has already turned away a connection that came
  // after all of these.
  for (const auto& connection : idle) EXPECT_FALSE(connection->closedByServer(10ms));

  // Another address still gets in.
  EXPECT_EQ(loginResponse(kPassword, {.sourceAddress = "127.0.0.2"}).status, 200);

  // Once the idle connections go, the address gets in again.
  idle.clear();
  // The server learns of the closed connections only after a moment, so the first attempts may
  // still be turned away.
  EXPECT_TRUE(eventually([&] { return answers(port); }));
}

TEST_F(RemoteServerTest, SilentConnectionsLoseTheirPlacesSoon) {
  BackendOptions quick = options();
  // Shortens the time a client has for sending its header, so the test need not sit out the normal
  // limit. Options take effect at the start, which is why this test starts the backend itself.
  quick.remoteAccess.serverLimits.headerTimeout = 500ms;
  backend.start(quick);
  enable(port);
  // All places of one address taken by connections that never send a byte.
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (size_t i = 0; i < RemoteAccess::maxConnectionsPerAddress; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(port, "127.0.0.1"));
  }
  // The client objects stay in the vector, so it is the server that ends these connections and not
  // the test.
  for (const auto& connection : idle) EXPECT_TRUE(connection->closedByServer(5s));
  // The address gets in again while they are still open on the client's side.
  EXPECT_EQ(loginResponse().status, 200);
}

TEST_F(StartedRemoteServerTest, EveryRouteRefusesAMissingOrWrongSession) {
  enable(port);
  std::string token = login();
  // The list comes from the router itself, so a route added later is covered without touching this
  // test.
  const std::vector<std::string> routes =
      backend.onLoop([&] { return backend.backend->router().routes(); });
  // Guards the loop below, which would pass without checking anything if the list were empty.
  ASSERT_GT(routes.size(), 60u);
  EXPECT_EQ(routes.front(), "GET /remote-access");
  std::string wrongSession = token;
  // Changes only the last character and always to a different one: a final "A" becomes "B", and
  // anything else becomes "A". The token keeps its length and differs from a valid one as little
  // as possible.
  wrongSession.back() = wrongSession.back() == 'A' ? 'B' : 'A';
  const Json unauthorized = envelope("Nicht angemeldet.", "unauthorized");
  for (const std::string& route : routes) {
    // A route is a method and a pattern with a space between them: "GET /remote-access" gives
    // "GET" and "/remote-access".
    const std::string method = route.substr(0, route.find(' '));
    const std::string path = pathOf(route.substr(route.find(' ') + 1));
    SCOPED_TRACE(method + " " + path);
    for (std::string_view key : {std::string_view(), std::string_view(wrongSession),
                                 std::string_view(BackendFixture::kToken)}) {
      ClientResponse answer = remote(method, path, key, std::string("{}"));
      EXPECT_EQ(answer.status, 401);
      EXPECT_EQ(answer.json(), unauthorized);
    }
  }
  // Nothing of those requests reached a handler.
  EXPECT_TRUE(backend.onLoop([&] { return backend.backend->state().runs().value().empty(); }));
  EXPECT_TRUE(
      backend.onLoop([&] { return backend.backend->state().buildQueue().entries().empty(); }));
  // With more than 60 routes and three keys each, at least 183 requests were refused by now. The
  // valid session still works, so wrong tokens do not block an address the way wrong passwords do.
  EXPECT_EQ(remote("GET", "/remote-access", token).status, 200);
}

TEST_F(StartedRemoteServerTest, BodiesAreReadOnlyForValidSessionsAndSmallLogins) {
  enable(port);
  std::string token = login();
  std::string ended = login();
  EXPECT_EQ(remote("POST", "/auth/logout", ended).status, 204);
  // The prefix has seven characters and replaces the first seven of the token, so the length stays
  // that of a real one.
  const std::string wrongSession = "falsch-" + token.substr(7);
  for (const std::string& key : {wrongSession, ended}) {
    SCOPED_TRACE(key);
    // Only the header goes out: a server that waited for the body would not
    // answer in time.
    const std::string raw =
        rawTlsExchange(port,
                       "PUT /api/v1/remote-access HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           key + "\r\nContent-Length: 524288\r\n\r\n",
                       15s);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 401 ")) << raw;
    // The announced body was never read. On a connection kept open, its bytes would be taken for
    // the start of the next request.
    EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
  }
  // Anyone may log in, so the login body is capped before it is read.
  const std::string login = rawTlsExchange(
      port, "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", 15s);
  EXPECT_TRUE(login.starts_with("HTTP/1.1 413 ")) << login;
  // A large body of a valid session is read.
  const std::string big = "{\"enabled\": true, \"port\": " + std::to_string(port) +
                          ", \"currentPassword\": \"" + std::string(kPassword) + "\", \"x\": \"" +
                          std::string(512 * 1024, 'x') + "\"}";
  // The padding sits in a field the configuration does not have, and the 200 shows that such a
  // field is no error. Port and switch stay as they are, so the server is not moved by this
  // request.
  EXPECT_EQ(remote("PUT", "/remote-access", token, big).status, 200);
}

TEST_F(StartedRemoteServerTest, SwitchingOnWithoutAPasswordWaitsForOne) {
  Json waiting =
      backend.send("PUT", "/remote-access", Json{{"enabled", true}, {"port", port}}).json();
  // The wish to be switched on is kept even though nothing runs yet. Waiting for a password is a
  // normal state and therefore carries no error.
  EXPECT_EQ(waiting["config"], (Json{{"enabled", true}, {"port", port}}));
  EXPECT_EQ(waiting["passwordSet"], false);
  EXPECT_EQ(waiting["running"], false);
  EXPECT_FALSE(waiting.contains("error"));
  EXPECT_FALSE(answers(port));

  // Setting the password is enough to start the server. Remote access is not switched on a second
  // time.
  Json started =
      backend.send("PUT", "/remote-access/password", Json{{"password", kPassword}}).json();
  EXPECT_EQ(started["running"], true) << started.dump();
  EXPECT_TRUE(answers(port));
}

TEST_F(StartedRemoteServerTest, APortInUseIsTheStatesErrorUntilItIsFree) {
  // Declared before the acceptor, which uses it and so has to be destroyed first. The acceptor
  // sits in a pointer so that the test can free the port in the middle.
  auto holder = std::make_unique<boost::asio::io_context>();
  auto taken = std::make_unique<boost::asio::ip::tcp::acceptor>(
      *holder, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), port));
  Json failed = enable(port);
  EXPECT_EQ(failed["running"], false);
  // The failed start does not undo the setting: the configuration is kept and the reason stands
  // beside it.
  EXPECT_EQ(failed["config"], (Json{{"enabled", true}, {"port", port}}));
  EXPECT_TRUE(jsonStringOr(failed["error"], "").starts_with("Fernzugriff konnte nicht starten: "))
      << failed.dump();

  taken.reset();
  // The same configuration as before. Saving it while the server is not running makes a new
  // attempt to start, whereas for a running server it changes nothing.
  Json started =
      backend.send("PUT", "/remote-access", Json{{"enabled", true}, {"port", port}}).json();
  EXPECT_EQ(started["running"], true) << started.dump();
  EXPECT_FALSE(started.contains("error"));
}

TEST_F(StartedRemoteServerTest, SavingAnUnchangedConfigurationKeepsTheServer) {
  Json first = enable(port);
  std::string token = login();
  auto socket = events(token);
  ASSERT_TRUE(socket);
  // The configuration goes back just as the state reported it, so the reported form has to stay
  // valid as a request.
  Json again = backend.send("PUT", "/remote-access", first["config"]).json();
  EXPECT_EQ(again["fingerprint"], first["fingerprint"]);
  // The same server: its event socket stays and hears of the save.
  std::optional<Json> published = nextEvent(*socket, "remote-access");
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["running"], true);
  EXPECT_FALSE(socket->closed());
}

TEST_F(StartedRemoteServerTest, ARenewedCertificateFileRestartsTheServer) {
  TempDir mine;
  const std::filesystem::path certificate = mine / "chain.pem";
  const std::filesystem::path key = mine / "key.pem";
  writeSelfSignedCertificate(certificate, key, "mac.example");
  enable(port);
  const Json config{{"enabled", true},
                    {"port", port},
                    {"tlsCertPath", certificate.string()},
                    {"tlsKeyPath", key.string()}};
  // Moves the server from its own certificate to the files. The login comes after this, so the
  // socket belongs to the server whose certificate is renewed next.
  Json first = backend.send("PUT", "/remote-access", config).json();
  ASSERT_EQ(first["running"], true) << first.dump();
  EXPECT_EQ(certificateFingerprint(tlsHandshake(port).certificateDer), first["fingerprint"]);
  EXPECT_EQ(factsOf(tlsHandshake(port).certificateDer).commonName, "mac.example");
  std::string token = login();
  auto socket = events(token);
  ASSERT_TRUE(socket);

  // Same paths and same name, but a new certificate. The configuration sent afterwards is equal to
  // the last one, so only the files themselves can tell the server that it has to restart.
  writeSelfSignedCertificate(certificate, key, "mac.example");
  // A modification time certainly apart from the first file's.
  timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  // The two entries are the access and the modification time. Without this step both files could
  // carry the same time when they are written in quick succession.
  ASSERT_EQ(::utimensat(AT_FDCWD, certificate.c_str(), times, 0), 0);
  Json renewed = backend.send("PUT", "/remote-access", config).json();
  EXPECT_EQ(renewed["running"], true) << renewed.dump();
  EXPECT_NE(renewed["fingerprint"], first["fingerprint"]);
  EXPECT_EQ(certificateFingerprint(tlsHandshake(port).certificateDer), renewed["fingerprint"]);
  EXPECT_TRUE(socket->waitClosed());
  // 1001 is the protocol's code for an endpoint that is going away. The session is still valid
  // here, so the socket must not close with 4401, the code for ended sessions.
  EXPECT_EQ(socket->closeCode(), 1001);
}

TEST_F(StartedRemoteServerTest, ABrowserChangingThePortIsAnsweredByTheOldServer) {
  enable(port);
  std::string token = login();
  const uint16_t next = freeLoopbackPort();
  ClientResponse answer =
      remote("PUT", "/remote-access", token,
             Json{{"enabled", true}, {"port", next}, {"currentPassword", std::string(kPassword)}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["config"]["port"], next);
  // The answer travels over the old server, which is still running at that moment. The state
  // therefore shows the new port in the configuration and the old one in the address.
  EXPECT_EQ(answer.json()["urls"], Json::array({"https://studio.local:" + std::to_string(port)}));

  // The move happens only after the answer, so both ports are polled until the new one answers and
  // the old one has stopped.
  EXPECT_TRUE(eventually([&] { return answers(next); }));
  EXPECT_TRUE(eventually([&] { return !answers(port); }));
  Json moved = state();
  EXPECT_EQ(moved["urls"], Json::array({"https://studio.local:" + std::to_string(next)}));
  // The session goes along.
  EXPECT_EQ(httpsRequest(next, ClientRequest::get("/api/v1/remote-access").bearer(token)).status,
            200);
}

TEST_F(StartedRemoteServerTest, AConfigurationOfOnlyEnabledResetsPortAndFiles) {
  // Remote access stays off, so the certificate files are only stored as paths and need not exist.
  const Json full{{"enabled", false},
                  {"port", 9443},
                  {"tlsCertPath", "/etc/anvilo/chain.pem"},
                  {"tlsKeyPath", "/etc/anvilo/key.pem"}};
  EXPECT_EQ(backend.send("PUT", "/remote-access", full).json()["config"], full);
  // A save replaces the whole configuration and is not merged into the old one: the port falls
  // back to 8787, and both paths disappear.
  EXPECT_EQ(backend.send("PUT", "/remote-access", Json{{"enabled", false}}).json()["config"],
            (Json{{"enabled", false}, {"port", 8787}}));
}

TEST_F(RemoteServerTest, TheAddressNamesTheMacWithOneDotLocal) {
  struct Case {
    const char* hostName;
    const char* address;
  };
  // The suffix is added only where it is missing. It is recognised in any case, and the spelling
  // of the host name is kept.
  const Case cases[] = {
      {"studio", "studio.local"},
      {"studio.local", "studio.local"},
      {"Studio.LOCAL", "Studio.LOCAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    // Each case has a backend of its own, since the host name is fixed at the start. The fixture's
    // backend is not started in this test.
    BackendFixture fixture;
    fixture.start(options(c.hostName));
    const uint16_t at = freeLoopbackPort();
    fixture.send("PUT", "/remote-access/password", Json{{"password", kPassword}});
    Json started =
        fixture.send("PUT", "/remote-access", Json{{"enabled", true}, {"port", at}}).json();
    EXPECT_EQ(started["urls"],
              Json::array({"https://" + std::string(c.address) + ":" + std::to_string(at)}));
    EXPECT_EQ(factsOf(tlsHandshake(at).certificateDer).commonName, c.address);
  }
}

// A file with the password and 50 sessions of known tokens, the first used
// longest ago; remote access on at the port.
void writeFiftySessions(const std::filesystem::path& support, uint16_t port) {
  Json sessions = Json::array();
  const TimePoint now = std::chrono::system_clock::now();
  for (int i = 0; i < 50; ++i) {
    // Session 0 was last used 50 minutes ago and session 49 one minute ago, so the order of use is
    // the order of the numbers.
    const std::string used = formatIsoDateTime(now - std::chrono::minutes(50 - i));
    // The file holds hashes and no tokens. Hashing chosen texts gives the test sessions whose
    // tokens it knows without logging in.
    sessions.push_back(Json{{"hash", RemoteAccess::_hashToken("token-" + std::to_string(i))},
                            {"createdAt", used},
                            {"lastUsedAt", used}});
  }
  Json document{{"config", {{"enabled", true}, {"port", port}}},
                {"password", PasswordHash::create(kPassword).toJson()},
                {"sessions", sessions}};
  std::filesystem::create_directories(support);
  writeFile(support / "remote_access.json", document.dump());
}

TEST_F(RemoteServerTest, PruningASessionClosesItsSocket) {
  writeFiftySessions(backend.paths.supportDir(), port);
  backend.start(options());
  // Remote access comes on from the stored file, without a request that would report the start, so
  // the test polls for it.
  ASSERT_TRUE(eventually([&] { return state()["running"] == true; }));
  // The first session has to remain the one unused for longest. If opening a socket counted as a
  // use, "token-2" would become the oldest and be dropped instead.
  auto oldest = events("token-0");
  auto second = events("token-1");
  ASSERT_TRUE(oldest && second);

  // One session more than the 50 that are kept, so the one unused for longest has to go. The
  // returned token is not needed.
  login();  // the 51st
  EXPECT_TRUE(oldest->waitClosed());
  EXPECT_EQ(oldest->closeCode(), 4401);
  EXPECT_FALSE(second->closed());
  EXPECT_EQ(state()["sessions"], 50);
}

TEST_F(StartedRemoteServerTest, AnExpiredSessionsSocketClosesAtTheNextEvent) {
  enable(port);
  std::string token = login();
  auto socket = events(token);
  ASSERT_TRUE(socket);
  // A session ends after 30 days without use, and the extra minute puts this one clearly past
  // that. Nothing has closed the socket yet; the server notices when it is about to send the next
  // event.
  moveClock(24h * 30 + 1min);
  // Any event: the settings are saved.
  EXPECT_EQ(backend.send("PUT", "/settings", backend.get("/settings").json()).status, 200);
  EXPECT_TRUE(socket->waitClosed());
  EXPECT_EQ(socket->closeCode(), 4401);
}

TEST_F(RemoteServerTest, AnExpiredSessionsSocketClosesOnTheRegularCheck) {
  BackendOptions fast = options();
  // The check runs in real time and does not follow the moved clock, so its interval is shortened
  // to keep the test quick.
  fast.remoteAccess.sessionSweepInterval = 100ms;
  backend.start(fast);
  enable(port);
  std::string token = login();
  std::string kept = login();
  auto socket = events(token);
  ASSERT_TRUE(socket);
  // One day short of the limit, so both sessions are still valid, and the second can be used once
  // more.
  moveClock(24h * 29);
  // Used now: 29 days before the other expires.
  EXPECT_EQ(remote("GET", "/remote-access", kept).status, 200);
  // The first session is now 30 days and a minute without use, the second only a day and a minute.
  // No event is published after this, so only the regular check can close the socket.
  moveClock(24h + 1min);
  EXPECT_TRUE(socket->waitClosed());
  EXPECT_EQ(socket->closeCode(), 4401);
  // Just the session used in between is left, so the check removes expired sessions from the list
  // and does not merely close their sockets.
  EXPECT_TRUE(eventually([&] { return state()["sessions"] == 1; }));
}

}  // namespace
}  // namespace anvilo::test
