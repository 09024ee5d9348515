#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace anvilo::test {

// A request as the fake server read it.
struct FakeHttpRequest {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of the first header of that name (lower case); empty when absent.
  std::string header(std::string_view name) const;
};

// What the fake server sends back: raw bytes in pieces, each after its pause,
// then it closes the connection. No pieces: it closes without a word.
struct FakeHttpReply {
  struct Piece {
    std::chrono::milliseconds pause{0};
    std::string bytes;
  };
  std::vector<Piece> pieces;

  // A whole HTTP/1.1 answer with Content-Length and "Connection: close";
  // `extraHeaders` are full header lines without line end.
  static FakeHttpReply answer(int status, std::string body,
                              std::vector<std::string> extraHeaders = {});
  // Bytes sent exactly as given.
  static FakeHttpReply raw(std::string bytes);
};

using FakeHttpHandler = std::function<FakeHttpReply(const FakeHttpRequest&)>;

// An HTTP or HTTPS server on 127.0.0.1 for outside services in tests, on a
// thread of its own. Each connection carries one request; the handler runs on
// the server's thread. Stopped and joined when the object goes.
class FakeHttpServer {
 public:
  // Plain HTTP.
  explicit FakeHttpServer(FakeHttpHandler handler);
  // HTTPS with the certificate chain and private key in PEM form.
  FakeHttpServer(FakeHttpHandler handler, std::string certificatePem, std::string keyPem);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  // The requests read so far, in order.
  std::vector<FakeHttpRequest> requests() const;
  // The number of connections accepted so far.
  int connections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace anvilo::test
