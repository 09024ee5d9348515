#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_utils.h"

namespace anvilo::test {

using namespace std::chrono_literals;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request of the test clients. `target` is sent exactly as given (path and
// query, already encoded).
struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";
  HeaderList headers;
  std::string body;

  static ClientRequest get(std::string target) { return {"GET", std::move(target), {}, {}}; }
  static ClientRequest post(std::string target, std::string body = {}) {
    return {"POST", std::move(target), {}, std::move(body)};
  }
  ClientRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ClientRequest& bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
  }
};

struct ClientResponse {
  int status = 0;
  // Names lower-cased, in arrival order.
  HeaderList headers;
  // As received; gzip is not undone.
  std::string body;

  // The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // The body, gunzipped when the answer says it is gzip.
  std::string text() const;
  // text() parsed as JSON; throws when it is none.
  Json json() const;
};

// One request on a fresh connection to 127.0.0.1:<port>. Throws
// std::runtime_error when the server does not answer within the time.
ClientResponse httpRequest(uint16_t port, const ClientRequest& request,
                           std::chrono::milliseconds timeout = 10s);
// The same over TLS, without checking the server's certificate.
ClientResponse httpsRequest(uint16_t port, const ClientRequest& request,
                            std::chrono::milliseconds timeout = 10s);

// How the TLS test client connects and what it offers.
struct TlsClientOptions {
  // The local address to connect from (all of 127.0.0.0/8 is loopback on
  // Linux); empty: the system's choice.
  std::string sourceAddress;
  // Offer TLS 1.2 only, with these OpenSSL cipher names; empty: the library's
  // defaults, TLS 1.3 included.
  std::string tls12Ciphers;
};

ClientResponse httpsRequest(uint16_t port, const ClientRequest& request,
                            const TlsClientOptions& options,
                            std::chrono::milliseconds timeout = 10s);

// What a TLS handshake with the server showed.
struct TlsPeer {
  std::string protocol;  // "TLSv1.2", "TLSv1.3"
  std::string cipher;    // OpenSSL's name of the suite
  // The server's own certificate in DER form.
  std::string certificateDer;
};

// Connects to 127.0.0.1:<port>, does the handshake (without checking the
// certificate) and closes again. Throws std::runtime_error when the handshake
// fails.
TlsPeer tlsHandshake(uint16_t port, const TlsClientOptions& options = {},
                     std::chrono::milliseconds timeout = 10s);

// The SHA-256 of a certificate's DER bytes as browsers show it ("AB:CD:…").
std::string certificateFingerprint(const std::string& der);

// A kept-alive connection for several requests in a row.
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port, std::chrono::milliseconds timeout = 10s);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Throws std::runtime_error when the connection fails or times out.
  ClientResponse request(const ClientRequest& request, std::chrono::milliseconds timeout = 10s);
  // True when the server closes the connection within the time.
  bool closedByServer(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends the bytes as they are and returns everything the server sends back
// until it closes the connection or the time is up.
std::string rawExchange(uint16_t port, std::string_view bytes,
                        std::chrono::milliseconds timeout = 10s);
// The same over TLS (after the handshake, without checking the server's
// certificate); what comes back is decrypted.
std::string rawTlsExchange(uint16_t port, std::string_view bytes,
                           std::chrono::milliseconds timeout = 10s);

// Opens a TLS connection, does the handshake, sends the bytes (none, or a
// request cut short) and waits: true when the server ends the connection
// within the time, false when it stays open that long.
bool tlsClosedByServer(uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout);

std::string gunzip(std::string_view data);

// A WebSocket client of ws://127.0.0.1:<port><target> that reads with time
// limits. Control frames are answered by the library; pings are counted.
class WebSocketClient {
 public:
  // Connects and upgrades. When the server refuses the upgrade, returns
  // nothing and puts the server's answer into `refusal` (when given). Throws
  // std::runtime_error when there is no server or it does not answer in time.
  static std::unique_ptr<WebSocketClient> connect(uint16_t port, std::string_view target,
                                                  const HeaderList& headers = {},
                                                  ClientResponse* refusal = nullptr,
                                                  std::chrono::milliseconds timeout = 10s);
  // The same as wss://, without checking the server's certificate.
  static std::unique_ptr<WebSocketClient> connectSecure(uint16_t port, std::string_view target,
                                                        const HeaderList& headers = {},
                                                        ClientResponse* refusal = nullptr,
                                                        std::chrono::milliseconds timeout = 10s);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The next text or binary frame; nothing when none arrives in time or the
  // socket is closed.
  std::optional<std::string> read(std::chrono::milliseconds timeout = 5s);
  // Reads (and drops) frames until the socket closes; false when it stays open
  // for the whole time.
  bool waitClosed(std::chrono::milliseconds timeout = 5s);
  bool closed() const;
  // The close frame of the server, once it came.
  std::optional<uint16_t> closeCode() const;
  std::string closeReason() const;
  int pingsReceived() const;

  void send(std::string_view text);
  // Closes from the client's side and waits for the server's answer.
  void close(uint16_t code = 1000);

 private:
  struct Impl;
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  static std::unique_ptr<WebSocketClient> open(bool secure, uint16_t port, std::string_view target,
                                               const HeaderList& headers, ClientResponse* refusal,
                                               std::chrono::milliseconds timeout);
  std::unique_ptr<Impl> impl_;
};

}  // namespace anvilo::test
