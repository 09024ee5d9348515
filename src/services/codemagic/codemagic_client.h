#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "core/result.h"
#include "core/string_map.h"
#include "models/codemagic.h"

namespace anvilo {

// One API request of the Codemagic client.
struct CodemagicHttpRequest {
  std::string method = "GET";
  std::string url;  // absolute
  StringMap headers;
  std::optional<std::string> body;
};

struct CodemagicHttpResponse {
  int status = 0;
  std::string body;
  // The "Location" header of a redirect, empty otherwise.
  std::string location;
};

// Bytes received so far and the announced length, when the server sent one.
using CodemagicProgress = std::function<void(int64_t received, std::optional<int64_t> total)>;

// Performs one request without following redirects. Throws StoreApiException
// for transport failures, like the store transport.
using CodemagicTransport =
    std::function<boost::asio::awaitable<CodemagicHttpResponse>(const CodemagicHttpRequest&)>;

// Streams one file to disk, following redirects by hand. `mayCarryHeaders`
// tells for each address whether `headers` (the token) go with it; returns the
// final HTTP status.
struct CodemagicDownload {
  std::string url;
  StringMap headers;
  std::function<bool(const std::string& url)> mayCarryHeaders;
  std::filesystem::path file;
  CodemagicProgress onProgress;
  // Where the file is written, chunk by chunk; none: on the calling thread.
  std::optional<boost::asio::any_io_executor> blockingExecutor;
};
using CodemagicDownloader =
    std::function<boost::asio::awaitable<int>(const CodemagicDownload& download)>;

// The client of the Codemagic REST API, of its step logs and build artefacts.
// Every expected failure comes back as a CodemagicError; the token goes only
// to hosts of the service's own domain, over https (or plain http when the
// base URL itself is a loopback address, for test servers), and never into
// URLs, logs or error texts.
class CodemagicClient {
 public:
  template <typename T>
  using Res = Result<T, CodemagicError>;

  struct Options {
    std::string token;
    std::string baseUrl = defaultBaseUri();
    // The service's own domain: its hosts and their subdomains may see the token.
    std::string domain = "codemagic.io";
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    CodemagicTransport transport;    // none: ioTransport
    CodemagicDownloader downloader;  // none: ioDownload
    // The blocking pool, for the file writes of downloads; none: they run on
    // the event loop (tests of the client alone).
    std::optional<boost::asio::any_io_executor> blockingExecutor;
  };

  explicit CodemagicClient(Options options);

  boost::asio::awaitable<Res<std::vector<CodemagicApp>>> listApps() const;
  boost::asio::awaitable<Res<CodemagicApp>> getApp(std::string appId) const;
  boost::asio::awaitable<Res<CodemagicApp>> addApp(std::string repositoryUrl,
                                                   std::optional<std::string> sshKey,
                                                   std::optional<std::string> passphrase,
                                                   std::optional<std::string> teamId) const;
  boost::asio::awaitable<Res<std::vector<CodemagicBuild>>> listBuilds(
      std::string appId, std::optional<std::string> branch, int limit,
      std::optional<std::string> workflowId) const;
  boost::asio::awaitable<Res<CodemagicBuild>> getBuild(std::string buildId) const;
  boost::asio::awaitable<Res<std::string>> startBuild(std::string appId,
                                                      std::optional<std::string> branch,
                                                      std::optional<std::string> tag,
                                                      StringMap variables,
                                                      std::string workflowId) const;
  boost::asio::awaitable<Res<Unit>> cancelBuild(std::string buildId) const;
  boost::asio::awaitable<Res<std::string>> fetchStepLog(std::string logUrl) const;
  boost::asio::awaitable<Res<std::filesystem::path>> downloadArtefact(
      std::string url, std::filesystem::path file, CodemagicProgress onProgress) const;

  // Step-log HTML and terminal colours turned into plain text.
  static std::string cleanLog(std::string_view text);
  static std::string defaultBaseUri();
  // The default transport: the store transport (verified TLS, plain http to
  // loopback only, no redirects), 15 s to connect, `timeout` in all.
  static CodemagicTransport ioTransport(std::chrono::milliseconds timeout);
  // The default downloader: streamed to the file, at most 5 requests.
  static boost::asio::awaitable<int> ioDownload(const CodemagicDownload& download);

  // The host is the domain or one of its subdomains.
  static bool hostInDomain(std::string_view host, std::string_view domain);
  // The token may go to this address.
  bool mayCarryToken(const std::string& url) const;

 private:
  struct ApiCall {
    std::string method = "GET";
    std::string path;
    std::optional<Json> body;
    std::vector<std::pair<std::string, std::string>> query;
    bool allowEmpty = false;
  };
  boost::asio::awaitable<Res<std::string>> sendRaw(const CodemagicHttpRequest& request,
                                                   bool followRedirects) const;
  boost::asio::awaitable<Res<Json>> send(const ApiCall& call) const;
  StringMap apiHeaders() const;

  Options options_;
  bool loopbackBase_ = false;
};

// The error of a failed HTTP answer: kind and German text by status, with
// the detail of the body where the status allows one.
CodemagicError codemagicErrorFor(int status, std::string_view body);
// The telling part of an error body, if any.
std::optional<std::string> codemagicErrorDetail(std::string_view body);

}  // namespace anvilo
