#include "services/toolchain/flutter_releases.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include "core/json_utils.h"
#include "core/on_pool.h"
#include "models/android_sdk_rules.h"
#include "services/store/store_transport.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

std::string hostOf(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  return parsed ? std::string(parsed->host_address()) : std::string(address);
}

}  // namespace

namespace {

asio::awaitable<std::string> fetchList(ReleasesTransportLimits limits, std::string address) {
  // Made per call: the list is fetched once per process unless refreshed.
  const StoreTransport transport = makeIoStoreTransport(StoreTransportOptions{
      .connectTimeout = limits.connect,
      .inactivityTimeout = limits.answer,
      .maxResponseBytes = uint64_t{32} * 1024 * 1024,
  });
  StoreRequest request;
  request.uri = address;
  request.headers.set("accept", "application/json");
  StoreResponse response;
  try {
    response = co_await transport(request);
  } catch (const StoreApiException& error) {
    switch (error.failure()) {
      case TransportFailure::unreachable:
      case TransportFailure::stalled:
        // Already „<host> nicht erreichbar: <error>".
        throw FlutterReleasesException(error.message());
      case TransportFailure::noAnswer:
        throw FlutterReleasesException(hostOf(address) + " antwortet nicht.");
      default:
        throw;
    }
  }
  if (response.status != 200) {
    throw FlutterReleasesException("Release-Liste nicht abrufbar (HTTP " +
                                   std::to_string(response.status) + ").");
  }
  co_return std::move(response.body);
}

}  // namespace

asio::awaitable<std::string> ioReleasesTransport(std::string address) {
  return fetchList(ReleasesTransportLimits{}, std::move(address));
}

ReleasesTransport makeIoReleasesTransport(ReleasesTransportLimits limits) {
  return [limits](std::string address) { return fetchList(limits, std::move(address)); };
}

FlutterReleases::FlutterReleases(std::string releasesUri, asio::any_io_executor blockingExecutor,
                                 ReleasesTransport transport)
    : releasesUri_(std::move(releasesUri)),
      blockingExecutor_(std::move(blockingExecutor)),
      transport_(std::move(transport)) {}

asio::awaitable<std::vector<FlutterRelease>> FlutterReleases::fetch() const {
  // Copies in the frame: the service may be replaced while the download runs.
  const ReleasesTransport transport = transport_;
  const asio::any_io_executor pool = blockingExecutor_;
  std::string address = releasesUri_;
  std::string text = co_await transport(std::move(address));
  auto read = [text = std::move(text)] { return parse(text); };
  co_return co_await onPool(pool, std::move(read));
}

std::vector<FlutterRelease> FlutterReleases::parse(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& error) {
    throw FlutterReleasesException("Release-Liste ist kein JSON: " + jsonErrorMessage(error));
  }
  const Json& list = jsonAt(json, "releases");
  if (!list.is_array()) throw FlutterReleasesException("Release-Liste ohne „releases\".");
  std::vector<FlutterRelease> releases;
  std::set<std::string, std::less<>> seen;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    const Json& channel = jsonAt(element, "channel");
    if (!channel.is_string() || channel.get_ref<const std::string&>() != "stable") continue;
    const Json& version = jsonAt(element, "version");
    if (!version.is_string()) continue;
    const std::string& versionText = version.get_ref<const std::string&>();
    if (!FlutterVersions::isPlainVersion(versionText)) continue;
    if (!seen.insert(versionText).second) continue;
    FlutterRelease release;
    release.version = versionText;
    if (const Json& dart = jsonAt(element, "dart_sdk_version"); dart.is_string()) {
      release.dartVersion = dart.get<std::string>();
    }
    release.releaseDate = jsonDate(jsonAt(element, "release_date"));
    releases.push_back(std::move(release));
  }
  // Stable, so equal versions never meet here (they were dropped above).
  std::stable_sort(releases.begin(), releases.end(),
                   [](const FlutterRelease& a, const FlutterRelease& b) {
                     return AndroidSdkRules::compareVersions(a.version, b.version) > 0;
                   });
  return releases;
}

}  // namespace anvilo
