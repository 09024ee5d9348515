#include "services/store/google_play_client.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <exception>
#include <fstream>
#include <system_error>

#include "core/regex.h"
#include "core/strings.h"
#include "services/store/app_store_connect_client.h"
#include "services/store/service_account_token.h"
#include "services/store/store_format_error.h"

namespace anvilo {

namespace {

namespace asio = boost::asio;

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoreCaseAscii(host, "localhost")) return true;
  boost::system::error_code error;
  const auto address = asio::ip::make_address(std::string(host), error);
  return !error && address.is_loopback();
}

// The token endpoint receives a signed assertion, so it must be https; plain
// http only reaches test servers on this machine.
bool acceptableTokenUri(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed || parsed->host_address().empty()) return false;
  const std::string scheme = toLowerAscii(parsed->scheme());
  return scheme == "https" || (scheme == "http" && isLoopbackHost(parsed->host_address()));
}

void checkPackageName(const std::string& packageName) {
  static const Regex pattern(R"(^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$)");
  if (!pattern.search(packageName)) {
    throw StoreApiException("Ungültiger Paketname „" + packageName + "\".");
  }
}

std::string editsPath(const std::string& packageName) {
  return "/androidpublisher/v3/applications/" + percentEncode(packageName) + "/edits";
}

void say(const std::function<void(std::string)>& log, std::string line) {
  if (log) log(std::move(line));
}

void stopWhenCancelled(const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) throw StoreApiException("Abgebrochen.");
}

// The size for the log line; a file that cannot be opened fails here, before
// any byte of it goes out.
uint64_t readableFileSize(const std::filesystem::path& file) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(file, error);
  const std::ifstream stream(file, std::ios::binary);
  if (error || !stream) {
    throw StoreApiException("Die Datei „" + file.string() + "\" kann nicht gelesen werden.");
  }
  return size;
}

// The bodies are built outside the coroutines: g++ 12 rejects some braced
// initialisers inside them.
StringMap mediaQuery() { return StringMap{{"uploadType", "media"}}; }

Json trackBody(const std::string& track, int64_t versionCode, bool draft,
               const std::optional<std::string>& releaseNotes, const std::string& language) {
  Json release = Json::object();
  release["versionCodes"] = Json::array({std::to_string(versionCode)});
  release["status"] = draft ? "draft" : "completed";
  if (releaseNotes && !isBlank(*releaseNotes)) {
    Json note = Json::object();
    note["language"] = language;
    note["text"] = GooglePlayClient::limitReleaseNotes(*releaseNotes);
    release["releaseNotes"] = Json::array({note});
  }
  Json body = Json::object();
  body["track"] = track;
  body["releases"] = Json::array({release});
  return body;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ServiceAccount ServiceAccount::parse(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception&) {
    throw StoreFormatError("Die Datei ist kein JSON.");
  }
  if (!document.is_object()) throw StoreFormatError("Die Datei ist kein JSON-Objekt.");
  if (jsonAt(document, "type") != "service_account") {
    throw StoreFormatError(
        "Kein Service-Account-Schlüssel (type ist nicht „service_account\"). In der Google Cloud "
        "Console unter Dienstkonten → Schlüssel → JSON erzeugen.");
  }
  const Json& email = jsonAt(document, "client_email");
  const Json& key = jsonAt(document, "private_key");
  if (!email.is_string() || !key.is_string() ||
      key.get<std::string>().find("PRIVATE KEY") == std::string::npos) {
    throw StoreFormatError("client_email oder private_key fehlt – die Datei ist unvollständig.");
  }
  ServiceAccount account;
  account.clientEmail = email.get<std::string>();
  account.privateKey = key.get<std::string>();
  const Json& tokenUri = jsonAt(document, "token_uri");
  account.tokenUri =
      tokenUri.is_string() ? tokenUri.get<std::string>() : std::string(kGoogleTokenUri);
  if (!acceptableTokenUri(account.tokenUri)) {
    throw StoreFormatError("token_uri ist keine https-Adresse – die Datei ist nicht von Google.");
  }
  return account;
}

GooglePlayClient::GooglePlayClient(ServiceAccount account, std::string baseUrl,
                                   StoreTransport transport)
    : account_(std::move(account)),
      baseUrl_(std::move(baseUrl)),
      transport_(std::move(transport)) {}

asio::awaitable<std::string> GooglePlayClient::token() {
  if (!accessToken_) accessToken_ = co_await serviceAccountToken(account_, kScope, transport_);
  co_return *accessToken_;
}

asio::awaitable<Json> GooglePlayClient::call(std::string method, std::string path,
                                             std::optional<StringMap> query,
                                             std::optional<Json> json,
                                             std::optional<std::filesystem::path> file,
                                             std::optional<std::string> contentType) {
  StoreRequest request;
  request.method = std::move(method);
  request.uri = storeUri(baseUrl_, path, query);
  request.headers.set("Authorization", "Bearer " + co_await token());
  if (json) {
    request.headers.set("Content-Type", "application/json");
    request.body = json->dump();
  }
  if (contentType) request.headers.set("Content-Type", *contentType);
  request.file = std::move(file);
  const StoreResponse response = co_await transport_(request);
  if (response.status >= 200 && response.status <= 299) co_return response.json();
  throw StoreApiException(explain(response, path), response.status);
}

std::string GooglePlayClient::explain(const StoreResponse& response, std::string_view path) const {
  static const Regex applicationPattern("applications/([^/]+)/");
  const std::string detail = errorDetail(response);
  std::string app = "die App";
  if (auto match = applicationPattern.find(path)) app = std::string(match->str(1));
  if (response.status == 401 || response.status == 403) {
    return "Google Play verweigert den Zugriff (" + detail + "). Ist " + account_.clientEmail +
           " in der Play Console unter Nutzer und Berechtigungen für " + app +
           " eingeladen, und ist die Google Play Android Developer API im Cloud-Projekt "
           "aktiviert?";
  }
  if (response.status == 404) {
    return "Google Play kennt " + app + " nicht (" + detail +
           "). Die erste Version muss einmal von Hand in der Play Console hochgeladen werden.";
  }
  if (detail.find("already been used") != std::string::npos) {
    return "Diese Build-Nummer (versionCode) ist schon hochgeladen. Build-Nummer erhöhen und neu "
           "bauen.";
  }
  if (detail.find("draft app") != std::string::npos) {
    return "Die App ist in der Play Console noch ein Entwurf – Releases gehen nur als Entwurf. In "
           "der Einrichtung „Nur als Entwurf\" anhaken.";
  }
  return "Google Play: " + detail;
}

asio::awaitable<std::string> GooglePlayClient::insertEdit(std::string packageName) {
  checkPackageName(packageName);
  std::string method = "POST";
  std::string path = editsPath(packageName);
  std::optional<Json> body = Json::object();
  const Json answer =
      co_await call(std::move(method), std::move(path), std::nullopt, std::move(body));
  const Json& id = jsonAt(answer, "id");
  if (!id.is_string()) throw StoreApiException("Antwort enthält keine Edit-ID.");
  co_return id.get<std::string>();
}

asio::awaitable<void> GooglePlayClient::deleteEdit(std::string packageName, std::string editId) {
  checkPackageName(packageName);
  try {
    std::string method = "DELETE";
    std::string path = editsPath(packageName) + "/" + percentEncode(editId);
    co_await call(std::move(method), std::move(path));
  } catch (const StoreApiException&) {
    // An edit left behind expires on Google's side; the lookup's answer stands.
  }
}

asio::awaitable<std::optional<StoreBuildInfo>> GooglePlayClient::latestUpload(
    std::string packageName) {
  const std::string editId = co_await insertEdit(packageName);
  const std::string editPath = editsPath(packageName) + "/" + percentEncode(editId);
  std::optional<StoreBuildInfo> result;
  std::exception_ptr failure;
  try {
    std::optional<int64_t> highest;
    for (const std::string word : {"bundles", "apks"}) {
      std::string method = "GET";
      std::string path = editPath + "/" + word;
      const Json answer = co_await call(std::move(method), std::move(path));
      const Json& list = jsonAt(answer, word);
      if (!list.is_array()) continue;
      for (const Json& item : list) {
        const Json& code = jsonAt(item, "versionCode");
        if (item.is_object() && code.is_number_integer()) {
          const auto value = code.get<int64_t>();
          if (!highest || value > *highest) highest = value;
        }
      }
    }
    if (highest) {
      std::string method = "GET";
      std::string path = editPath + "/tracks";
      const Json tracks = co_await call(std::move(method), std::move(path));
      result = StoreBuildInfo{*highest, releaseVersion(tracks, *highest), std::nullopt};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await deleteEdit(packageName, editId);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

asio::awaitable<PlayUploadResult> GooglePlayClient::upload(
    std::string packageName, std::filesystem::path file, std::string track, bool draft,
    std::optional<std::string> releaseNotes, std::string releaseNotesLanguage,
    std::function<void(std::string)> log, std::function<bool()> cancelled) {
  const bool bundle = toLowerAscii(file.string()).ends_with(".aab");
  stopWhenCancelled(cancelled);
  say(log, "Bearbeitung anlegen …");
  const std::string editId = co_await insertEdit(packageName);
  const std::string editPath = editsPath(packageName) + "/" + percentEncode(editId);
  PlayUploadResult result;
  std::exception_ptr failure;
  try {
    const uint64_t size = readableFileSize(file);
    say(log, fmt::format("{} hochladen ({:.1f} MB) …", bundle ? "AAB" : "APK",
                         static_cast<double>(size) / 1048576.0));
    stopWhenCancelled(cancelled);
    Json answer;
    try {
      std::string method = "POST";
      std::string path = "/upload" + editPath + (bundle ? "/bundles" : "/apks");
      std::optional<StringMap> query = mediaQuery();
      std::optional<std::filesystem::path> body = file;
      std::optional<std::string> contentType = "application/octet-stream";
      answer = co_await call(std::move(method), std::move(path), std::move(query), std::nullopt,
                             std::move(body), std::move(contentType));
    } catch (const StoreApiException&) {
      throw;
    } catch (const StoreFormatError&) {
      throw;
    } catch (const std::runtime_error& error) {
      // The transport's own reading of the file: a step fails with store errors only.
      throw StoreApiException(error.what());
    }
    const Json& versionCode = jsonAt(answer, "versionCode");
    if (!versionCode.is_number_integer()) {
      throw StoreApiException("Antwort enthält keinen versionCode.");
    }
    result = PlayUploadResult{versionCode.get<int64_t>(), track};
    say(log, "versionCode " + std::to_string(result.versionCode) + " → Track „" + track + "\"" +
                 (draft ? " (Entwurf)" : ""));
    stopWhenCancelled(cancelled);
    std::string putMethod = "PUT";
    std::string trackPath = editPath + "/tracks/" + percentEncode(track);
    std::optional<Json> release =
        trackBody(track, result.versionCode, draft, releaseNotes, releaseNotesLanguage);
    co_await call(std::move(putMethod), std::move(trackPath), std::nullopt, std::move(release));
    stopWhenCancelled(cancelled);
    say(log, "Festschreiben …");
    std::string commitMethod = "POST";
    std::string commitPath = editPath + ":commit";
    co_await call(std::move(commitMethod), std::move(commitPath));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No half-finished edit stays open in the Play Console.
    co_await deleteEdit(packageName, editId);
    std::rethrow_exception(failure);
  }
  co_return result;
}

std::string GooglePlayClient::limitReleaseNotes(std::string_view text) {
  constexpr size_t kLimit = 500;
  const std::string_view trimmed = trim(text);
  // Characters, not bytes: the first byte of each UTF-8 sequence starts one.
  size_t characters = 0;
  size_t cut = trimmed.size();
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (isContinuationByte(trimmed[i])) continue;
    if (characters == kLimit - 1) cut = i;
    ++characters;
  }
  if (characters <= kLimit) return std::string(trimmed);
  return std::string(trimRight(trimmed.substr(0, cut))) + "…";
}

asio::awaitable<void> GooglePlayClient::checkAccess(std::string packageName) {
  const std::string editId = co_await insertEdit(packageName);
  co_await deleteEdit(std::move(packageName), editId);
}

std::optional<std::string> GooglePlayClient::releaseVersion(const Json& tracksAnswer,
                                                            int64_t versionCode) {
  static const Regex versionPattern(R"(\d+\.\d+(?:\.\d+)*)");
  const Json& tracks = jsonAt(tracksAnswer, "tracks");
  if (!tracks.is_array()) return std::nullopt;
  const std::string code = std::to_string(versionCode);
  for (const Json& track : tracks) {
    const Json& releases = jsonAt(track, "releases");
    if (!releases.is_array()) continue;
    for (const Json& release : releases) {
      const Json& codes = jsonAt(release, "versionCodes");
      if (!codes.is_array()) continue;
      bool listed = false;
      for (const Json& listedCode : codes) listed = listed || listedCode == code;
      if (!listed) continue;
      const Json& name = jsonAt(release, "name");
      if (!name.is_string()) return std::nullopt;
      const std::string text = name.get<std::string>();
      if (auto match = versionPattern.find(text)) return std::string(match->str());
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace anvilo
