#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/flutter_release.h"

namespace anvilo {

// The failure of downloading or reading the release list, with the German
// message shown to the user unchanged.
class FlutterReleasesException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fetches the body of the list at an address as text.
using ReleasesTransport = std::function<boost::asio::awaitable<std::string>(std::string address)>;

// GET over HTTPS (plain HTTP to loopback only): 15 s to connect, 30 s for the
// answer to begin, each wait for more of the body 30 s too. Throws
// FlutterReleasesException „Release-Liste nicht abrufbar (HTTP <status>)."
// for a status other than 200 (after reading the body), „<host> nicht
// erreichbar: <error>" for name resolution, connection and socket failures,
// „<host> antwortet nicht." when no answer begins in time. A body that is no
// UTF-8 (StoreFormatError) and TLS or protocol failures (StoreApiException)
// pass as they are. One connection per call, closed afterwards.
boost::asio::awaitable<std::string> ioReleasesTransport(std::string address);

// The same with other time limits, for tests.
struct ReleasesTransportLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  std::chrono::milliseconds answer = std::chrono::seconds(30);
};
ReleasesTransport makeIoReleasesTransport(ReleasesTransportLimits limits);

// The published list of Flutter SDK releases for macOS: of it the stable
// releases with a plain version, newest first. Holds no state of its own; the
// backend's state container keeps what fetch gave. Lives on the event loop.
class FlutterReleases {
 public:
  // `releasesUri` is the list's address; the text is read on
  // `blockingExecutor`, since the list runs to a megabyte.
  FlutterReleases(std::string releasesUri, boost::asio::any_io_executor blockingExecutor,
                  ReleasesTransport transport = ioReleasesTransport);

  // Downloads and reads the list. Failures as ioReleasesTransport's and parse's.
  boost::asio::awaitable<std::vector<FlutterRelease>> fetch() const;

  // Reads the list: only "releases" of the top-level object counts, and of
  // each element "channel", "version", "release_date" and "dart_sdk_version".
  // Elements that are no objects, of another channel than exactly "stable" or
  // without a plain version are left out; of equal versions the first wins.
  // Sorted by version, newest first. Throws FlutterReleasesException
  // „Release-Liste ist kein JSON: <error>" and „Release-Liste ohne
  // „releases"." (an empty list is no failure).
  static std::vector<FlutterRelease> parse(std::string_view text);

  const std::string& releasesUri() const { return releasesUri_; }

 private:
  std::string releasesUri_;
  boost::asio::any_io_executor blockingExecutor_;
  ReleasesTransport transport_;
};

}  // namespace anvilo
