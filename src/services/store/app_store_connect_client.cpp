#include "services/store/app_store_connect_client.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>

#include "core/date_time.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "core/uri_encoding.h"
#include "services/store/jwt.h"

namespace anvilo {

namespace {

namespace asio = boost::asio;

// Optional sign and decimal digits, nothing else.
std::optional<int64_t> decimalInteger(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string textForm(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string makeToken(const AscApiKey& key) {
  const int64_t now = Jwt::now();
  const Json claims{
      {"iss", key.issuerId}, {"iat", now}, {"exp", now + 900}, {"aud", "appstoreconnect-v1"}};
  // A key id pasted with a blank around it would be refused by Apple.
  return Jwt::es256(claims, Json{{"kid", std::string(trim(key.keyId))}}, key.privateKey);
}

// The queries are made outside the coroutines: g++ 12 rejects a braced list
// of string literals inside a coroutine ("array used as initializer").
StringMap appQuery(const std::string& bundleId) {
  return StringMap{{"filter[bundleId]", bundleId}, {"fields[apps]", "name,bundleId"}};
}

StringMap latestBuildQuery(const std::string& appId) {
  return StringMap{
      {"filter[app]", appId},
      {"sort", "-uploadedDate"},
      {"limit", "1"},
      {"include", "preReleaseVersion"},
      {"fields[builds]", "version,uploadedDate,preReleaseVersion"},
      {"fields[preReleaseVersions]", "version"},
  };
}

StringMap buildQuery(const std::string& appId, const std::string& buildNumber) {
  return StringMap{{"filter[app]", appId},
                   {"filter[version]", buildNumber},
                   {"limit", "1"},
                   {"fields[builds]", "version,processingState"}};
}

StringMap localizationsQuery() {
  return StringMap{{"fields[betaBuildLocalizations]", "locale,whatsNew"}};
}

Json createLocalizationBody(const std::string& buildId, const std::string& locale,
                            const std::string& whatToTest) {
  Json attributes = Json::object();
  attributes["locale"] = locale;
  attributes["whatsNew"] = whatToTest;
  Json build = Json::object();
  build["type"] = "builds";
  build["id"] = buildId;
  Json data = Json::object();
  data["type"] = "betaBuildLocalizations";
  data["attributes"] = attributes;
  data["relationships"] = Json::object({{"build", Json::object({{"data", build}})}});
  return Json::object({{"data", data}});
}

Json updateLocalizationBody(const std::string& localizationId, const std::string& whatToTest) {
  Json data = Json::object();
  data["type"] = "betaBuildLocalizations";
  data["id"] = localizationId;
  data["attributes"] = Json::object({{"whatsNew", whatToTest}});
  return Json::object({{"data", data}});
}

// The id of the localization of `locale` among those of the answer.
std::optional<std::string> localizationOf(const Json& answer, const std::string& locale) {
  const Json& data = jsonAt(answer, "data");
  if (!data.is_array()) return std::nullopt;
  for (const Json& item : data) {
    if (jsonAt(jsonAt(item, "attributes"), "locale") == locale) return textForm(jsonAt(item, "id"));
  }
  return std::nullopt;
}

void stopWhenCancelled(const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) throw StoreApiException("Abgebrochen.");
}

void say(const std::function<void(std::string)>& log, std::string line) {
  if (log) log(std::move(line));
}

// A cancel is noticed within this time also during a long wait.
constexpr std::chrono::milliseconds kCancelCheck{200};

}  // namespace

std::string storeUri(std::string_view baseUrl, std::string_view path,
                     const std::optional<StringMap>& query) {
  auto parsed = boost::urls::parse_uri(baseUrl);
  if (!parsed) {
    throw StoreApiException("HTTP-Fehler bei " + std::string(baseUrl) + ": ungültige Adresse");
  }
  boost::urls::url url(*parsed);
  url.set_encoded_path(path);
  url.remove_query();
  url.remove_fragment();
  if (query) {
    std::string text;
    for (const auto& [name, value] : *query) {
      if (!text.empty()) text += '&';
      text += percentEncode(name) + "=" + percentEncode(value);
    }
    if (!text.empty()) url.set_encoded_query(text);
  }
  return std::string(url.buffer());
}

std::optional<std::string> AscApiKey::check(std::string_view text) {
  if (text.find("BEGIN PRIVATE KEY") == std::string_view::npos ||
      text.find("END PRIVATE KEY") == std::string_view::npos) {
    return "Die Datei ist kein privater Schlüssel (.p8 aus App Store Connect).";
  }
  try {
    Jwt::ecPrivateKey(text);
  } catch (...) {
    return "Der Schlüssel lässt sich nicht lesen – ist es die .p8 aus App Store Connect?";
  }
  return std::nullopt;
}

std::optional<std::string> AscApiKey::keyIdFromFileName(std::string_view path) {
  constexpr std::string_view kPrefix = "AuthKey_";
  constexpr std::string_view kSuffix = ".p8";
  if (!path.ends_with(kSuffix)) return std::nullopt;
  const std::string_view stem = path.substr(0, path.size() - kSuffix.size());
  // The id is the run of key characters before the suffix: "_" ends the
  // prefix and is no key character, so the run cannot reach into it.
  auto isKeyChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  size_t start = stem.size();
  while (start > 0 && isKeyChar(stem[start - 1])) --start;
  const size_t length = stem.size() - start;
  if (length < 8 || length > 12 || !stem.substr(0, start).ends_with(kPrefix)) return std::nullopt;
  return std::string(stem.substr(start));
}

AppStoreConnectClient::AppStoreConnectClient(
    AscApiKey key, std::string baseUrl, StoreTransport transport,
    std::optional<boost::asio::any_io_executor> blockingExecutor)
    : key_(std::move(key)),
      baseUrl_(std::move(baseUrl)),
      transport_(std::move(transport)),
      blockingExecutor_(std::move(blockingExecutor)) {}

std::string AppStoreConnectClient::token() const { return makeToken(key_); }

asio::awaitable<std::string> AppStoreConnectClient::signedToken() const {
  if (!blockingExecutor_) co_return token();
  // By reference, as the other pool users do: the client outlives its
  // awaitables, and g++ 12 frees a moved capture of strings wrongly here.
  auto work = [this] { return token(); };
  co_return co_await onPool(*blockingExecutor_, std::move(work));
}

asio::awaitable<Json> AppStoreConnectClient::send(std::string method, std::string path,
                                                  std::optional<Json> body,
                                                  std::optional<StringMap> query) const {
  StoreRequest request;
  request.method = std::move(method);
  request.uri = storeUri(baseUrl_, path, query);
  request.headers.set("Authorization", "Bearer " + co_await signedToken());
  if (body) {
    request.headers.set("Content-Type", "application/json");
    request.body = body->dump();
  }
  const StoreResponse response = co_await transport_(request);
  if (response.status >= 200 && response.status <= 299) co_return response.json();
  if (response.status == 401 || response.status == 403) {
    throw StoreApiException("App Store Connect lehnt den Schlüssel ab (" + errorDetail(response) +
                                "). Key-ID, Issuer-ID und .p8 müssen zum selben Team-Schlüssel "
                                "gehören.",
                            response.status);
  }
  throw StoreApiException("App Store Connect: " + errorDetail(response), response.status);
}

asio::awaitable<Json> AppStoreConnectClient::get(std::string path,
                                                 std::optional<StringMap> query) const {
  std::string method = "GET";
  co_return co_await send(std::move(method), std::move(path), std::nullopt, std::move(query));
}

asio::awaitable<Json> AppStoreConnectClient::app(std::string bundleId) const {
  std::string path = "/v1/apps";
  std::optional<StringMap> query = appQuery(bundleId);
  const Json answer = co_await get(std::move(path), std::move(query));
  const Json& data = jsonAt(answer, "data");
  if (data.is_array() && !data.empty() && data.front().is_object()) co_return data.front();
  throw StoreApiException("Im Konto gibt es keine App mit der Bundle-ID " + bundleId +
                          ". Erst in App Store Connect unter Apps → + anlegen.");
}

asio::awaitable<std::optional<StoreBuildInfo>> AppStoreConnectClient::latestBuild(
    std::string bundleId) const {
  const Json application = co_await app(bundleId);
  const std::string appId = textForm(jsonAt(application, "id"));
  std::string path = "/v1/builds";
  std::optional<StringMap> query = latestBuildQuery(appId);
  const Json answer = co_await get(std::move(path), std::move(query));
  const Json& data = jsonAt(answer, "data");
  if (!data.is_array() || data.empty() || !data.front().is_object()) co_return std::nullopt;
  const Json& attributes = jsonAt(data.front(), "attributes");
  if (!attributes.is_object()) co_return std::nullopt;

  StoreBuildInfo info;
  const Json& version = jsonAt(attributes, "version");
  if (version.is_string()) info.buildNumber = parseBuildNumber(version.get<std::string>());
  const Json& included = jsonAt(answer, "included");
  if (included.is_array()) {
    // The last pre-release version listed decides.
    for (const Json& item : included) {
      if (!item.is_object() || jsonAt(item, "type") != "preReleaseVersions") continue;
      const Json& itemAttributes = jsonAt(item, "attributes");
      if (!itemAttributes.is_object()) continue;
      const Json& name = jsonAt(itemAttributes, "version");
      info.versionName =
          name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt;
    }
  }
  const Json& uploaded = jsonAt(attributes, "uploadedDate");
  if (!uploaded.is_null()) info.uploadedAt = parseIsoDateTime(textForm(uploaded));
  co_return info;
}

asio::awaitable<void> AppStoreConnectClient::setWhatToTest(
    std::string bundleId, std::string buildNumber, std::string locale, std::string whatToTest,
    std::function<void(std::string)> log, std::function<bool()> cancelled,
    std::chrono::milliseconds pollInterval, std::chrono::milliseconds timeLimit) const {
  stopWhenCancelled(cancelled);
  const Json application = co_await app(bundleId);
  const std::string appId = textForm(jsonAt(application, "id"));
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<std::string> buildId;
  while (true) {
    stopWhenCancelled(cancelled);
    std::string path = "/v1/builds";
    std::optional<StringMap> query = buildQuery(appId, buildNumber);
    const Json answer = co_await get(std::move(path), std::move(query));
    const Json& data = jsonAt(answer, "data");
    if (data.is_array() && !data.empty() && data.front().is_object()) {
      buildId = textForm(jsonAt(data.front(), "id"));
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw StoreApiException("Build " + buildNumber +
                              " ist nach 20 Minuten noch nicht in App Store Connect – „Was ist "
                              "zu testen\" bitte dort eintragen.");
    }
    stopWhenCancelled(cancelled);
    say(log, "Build " + buildNumber + " noch nicht in App Store Connect – warte …");
    // The wait goes in short slices so that a cancel need not sit it out.
    const auto wakeUp = std::chrono::steady_clock::now() + pollInterval;
    while (std::chrono::steady_clock::now() < wakeUp) {
      timer.expires_at(std::min(wakeUp, std::chrono::steady_clock::now() + kCancelCheck));
      co_await timer.async_wait(asio::use_awaitable);
      stopWhenCancelled(cancelled);
    }
  }

  stopWhenCancelled(cancelled);
  std::string localizationsPath =
      "/v1/builds/" + percentEncode(*buildId) + "/betaBuildLocalizations";
  std::optional<StringMap> query = localizationsQuery();
  const Json localizations = co_await get(std::move(localizationsPath), std::move(query));
  const std::optional<std::string> localizationId = localizationOf(localizations, locale);
  stopWhenCancelled(cancelled);
  if (localizationId) {
    std::string method = "PATCH";
    std::string path = "/v1/betaBuildLocalizations/" + percentEncode(*localizationId);
    std::optional<Json> body = updateLocalizationBody(*localizationId, whatToTest);
    co_await send(std::move(method), std::move(path), std::move(body));
  } else {
    std::string method = "POST";
    std::string path = "/v1/betaBuildLocalizations";
    std::optional<Json> body = createLocalizationBody(*buildId, locale, whatToTest);
    co_await send(std::move(method), std::move(path), std::move(body));
  }
  say(log, "„Was ist zu testen\" (" + locale + ") gesetzt.");
}

asio::awaitable<std::string> AppStoreConnectClient::appName(std::string bundleId) const {
  const Json application = co_await app(bundleId);
  const Json& name = jsonAt(jsonAt(application, "attributes"), "name");
  if (name.is_string()) co_return name.get<std::string>();
  co_return bundleId;
}

std::optional<int64_t> AppStoreConnectClient::parseBuildNumber(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (std::optional<int64_t> whole = decimalInteger(trimmed)) return whole;
  const size_t dot = trimmed.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return decimalInteger(trimmed.substr(dot + 1));
}

}  // namespace anvilo
