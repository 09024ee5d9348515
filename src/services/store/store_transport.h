#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_utils.h"
#include "core/string_map.h"

namespace anvilo {

// One HTTP request of a store client. With `file`, the body is the file's
// content (streamed) and `body` is not used.
struct StoreRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "PATCH" or "DELETE"
  std::string uri;             // absolute
  StringMap headers;           // replace the transport's headers of the same name
  std::optional<std::string> body;
  std::optional<std::filesystem::path> file;
};

// The answer of a service: every status, 4xx and 5xx included.
struct StoreResponse {
  int status = 0;
  std::string body;  // the whole body, valid UTF-8
  // The "Location" header, for callers that follow redirects by hand; empty
  // when the answer has none.
  std::string location;

  // The body as a JSON object: an empty object for a blank body and for any
  // JSON value that is no object. Throws StoreFormatError when the body is no
  // JSON.
  Json json() const;
};

// Where a request of the default transport broke off, for callers that retry
// some failures and not others; none for failures that are no transport's.
enum class TransportFailure {
  none,
  unreachable,  // name resolution, connection (its time-out included), socket errors
  noAnswer,     // no answer began within the inactivity time after the request
  stalled,      // the answer began, then no bytes came within the inactivity time
  tls,          // handshake or certificate
  protocol,     // a malformed answer or a URI the transport cannot use
};

// The failure of a store call, with a finished German message shown to users
// unchanged; `status` is set when the failure is an HTTP answer of the
// service, and none for transport failures and answers that lack a value.
class StoreApiException : public std::runtime_error {
 public:
  explicit StoreApiException(std::string message, std::optional<int> status = std::nullopt,
                             TransportFailure failure = TransportFailure::none)
      : std::runtime_error(message),
        message_(std::move(message)),
        status_(status),
        failure_(failure) {}

  const std::string& message() const { return message_; }
  std::optional<int> status() const { return status_; }
  TransportFailure failure() const { return failure_; }

 private:
  std::string message_;
  std::optional<int> status_;
  TransportFailure failure_;
};

// How a client reaches the network. Every store client holds one, so tests can
// give it another; the request must stay alive until the awaitable is done.
using StoreTransport = std::function<boost::asio::awaitable<StoreResponse>(const StoreRequest&)>;

// The limits and trust of the default transport. Tests shorten the times and
// add the certificate of their loopback server; the system's trusted
// certificates are always used as well.
struct StoreTransportOptions {
  // Name resolution, TCP connection and TLS handshake together.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
  // The longest wait for the next bytes to go out or to come in.
  std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(120);
  // Further trusted certificates (PEM), besides the system's.
  std::string extraTrustedCertificates;
  // The largest response body accepted.
  uint64_t maxResponseBytes = uint64_t{64} * 1024 * 1024;
  // The body is taken as bytes (an archive) instead of being checked as UTF-8.
  bool binaryBody = false;
  // Sending the request and reading the whole answer together; 0: no limit
  // beyond the inactivity time of each wait.
  std::chrono::milliseconds totalTimeout{0};
};

// The default transport over Asio and Beast, on the executor of the awaiting
// coroutine; one connection per request, closed afterwards. TLS certificates
// and host names are always verified; plain "http" is accepted only for
// loopback hosts (test servers). Redirects are not followed: a 3xx is an
// answer like any other.
//
// Throws StoreApiException without status: "<host> nicht erreichbar: …" for
// name resolution, connection, socket failures and time-outs, "TLS-Fehler bei
// <host>: …" for TLS failures, "HTTP-Fehler bei <host>: …" for malformed
// answers and URIs the transport cannot use, each with its TransportFailure. A
// body that is no UTF-8 throws StoreFormatError (unless binaryBody); an
// unreadable request file throws std::runtime_error.
boost::asio::awaitable<StoreResponse> ioStoreTransport(const StoreRequest& request);
// The same with other limits or further trusted certificates.
StoreTransport makeIoStoreTransport(StoreTransportOptions options);

// The most telling error text of a response: a JSON error message when there
// is one, else a short plain body, else "HTTP <status>". Never throws for a
// body that is no JSON.
std::string errorDetail(const StoreResponse& response);

}  // namespace anvilo
