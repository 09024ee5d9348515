#include "services/store/artifact_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <cstdio>
#include <system_error>

#include "core/strings.h"
#include "core/uri_encoding.h"
#include "core/url_display.h"
#include "services/store/app_store_connect_client.h"
#include "services/store/gcs_client.h"
#include "services/store/store_format_error.h"
#include "services/store/store_header_value.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBranch = "release";
constexpr std::string_view kUploadUrlsPath =
    "/api/softwaremanagement/buildartifacts/externals/upload_urls.json";
constexpr std::string_view kExternalsPath = "/api/softwaremanagement/buildartifacts/externals.json";
constexpr size_t kMaxBodyCharacters = 300;

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoreCaseAscii(host, "localhost")) return true;
  boost::system::error_code error;
  const auto address = asio::ip::make_address(std::string(host), error);
  return !error && address.is_loopback();
}

std::string formComponent(std::string_view text) {
  std::string encoded = percentEncode(text);
  // "%" itself is written "%25", so "%20" can only stand for a space.
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded.compare(i, 3, "%20") == 0) {
      out += '+';
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// The first `limit` characters (not bytes) of UTF-8 text, and whether it was
// cut.
std::pair<std::string_view, bool> firstCharacters(std::string_view text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (characters == limit) return {text.substr(0, i), true};
    ++characters;
  }
  return {text, false};
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// A text of the link answer: the camel-case key, else the snake-case one;
// absent and non-text values count as empty.
std::string answerText(const Json& answer, std::string_view camel, std::string_view snake = {}) {
  const Json* value = &jsonAt(answer, camel);
  if (value->is_null() && !snake.empty()) value = &jsonAt(answer, snake);
  return value->is_string() ? value->get<std::string>() : std::string();
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

ArtifactClient::ArtifactClient(StoreTransport transport, std::function<void(std::string)> log,
                               std::function<bool()> cancelled)
    : transport_(std::move(transport)), log_(std::move(log)), cancelled_(std::move(cancelled)) {}

void ArtifactClient::checkCancelled() const {
  if (cancelled_ && cancelled_()) throw StoreApiException("Abgebrochen.");
}

void ArtifactClient::log(std::string line) const {
  if (log_) log_(std::move(line));
}

std::string ArtifactClient::form(std::string_view prefix,
                                 const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += formComponent(std::string(prefix) + "[" + key + "]") + "=" + formComponent(value);
  }
  return body;
}

std::string ArtifactClient::mb(uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

StoreRequest ArtifactClient::serverRequest(std::string_view path, std::string body) const {
  StoreRequest request;
  request.method = "POST";
  request.uri = storeUri(serverUrl_, path, std::nullopt);
  request.headers.set("x-qv-jwt-token", token_);
  request.headers.set("Accept", "application/json");
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = std::move(body);
  return request;
}

asio::awaitable<StoreResponse> ArtifactClient::send(StoreRequest request, std::string what) const {
  checkCancelled();
  StoreResponse response = co_await transport_(request);
  if (response.status >= 200 && response.status <= 299) co_return response;
  std::string message = what + ": Pultaris antwortet mit " + std::to_string(response.status);
  if (response.status == 401) {
    message += " – API-Token prüfen (Schreibrecht „software“, Pfade freigegeben?)";
  }
  // A server that echoes the request must not carry the token into the run's
  // log.
  const std::string body = replaceAll(std::string(trim(response.body)), token_, "***");
  if (!body.empty()) {
    const auto [shown, cut] = firstCharacters(body, kMaxBodyCharacters);
    message += ": " + std::string(shown) + (cut ? " …" : "");
  }
  throw StoreApiException(message, response.status);
}

asio::awaitable<void> ArtifactClient::deliver(ArtifactDelivery delivery, GcsClient* bucketClient) {
  const std::string server(trim(delivery.serverUrl));
  const auto parsed = boost::urls::parse_uri(server);
  if (!parsed || toLowerAscii(parsed->scheme()) != "https" || parsed->host().empty()) {
    throw StoreApiException("Das Pultaris braucht eine https-Adresse: " + urlForDisplay(server));
  }
  serverUrl_ = server;
  token_ = std::string(trim(delivery.token));
  requireSafeHeaderValue("x-qv-jwt-token", token_);

  const std::string fileName = delivery.dmg.filename().string();
  std::error_code sizeError;
  const uintmax_t size = std::filesystem::file_size(delivery.dmg, sizeError);
  if (sizeError) throw StoreApiException("Die Datei „" + fileName + "\" ist nicht lesbar.");

  Stored stored;
  const std::string bucket = delivery.bucket ? std::string(trim(*delivery.bucket)) : "";
  if (bucketClient != nullptr && !bucket.empty()) {
    stored.bucket = bucket;
    stored.object = objectName(fileName, delivery.package, delivery.shortSha, delivery.version);
    log("Hochladen: " + fileName + " (" + mb(size) + " MB) → gs://" + stored.bucket + "/" +
        stored.object);
    checkCancelled();
    co_await bucketClient->upload(stored.bucket, delivery.dmg, stored.object);
  } else {
    stored = co_await uploadViaLink(delivery, fileName, size);
  }

  log("Build anlegen: " + stored.bucket + "/" + stored.object);
  std::vector<std::pair<std::string, std::string>> fields{
      {"tmpPackageName", delivery.package},
      {"branch", std::string(kBranch)},
      {"tag", delivery.version},
      {"gcsBucketName", stored.bucket},
      {"gcsObject", stored.object},
      {"fileName", fileName},
      {"fileSize", std::to_string(size)},
  };
  const std::pair<const char*, const std::optional<std::string>*> optionalFields[] = {
      {"shortSha", &delivery.shortSha},
      {"buildNumber", &delivery.buildNumber},
      {"edSignature", &delivery.edSignature},
      {"releaseNotes", &delivery.releaseNotes},
      {"minimumSystemVersion", &delivery.minimumSystemVersion},
  };
  for (const auto& [key, value] : optionalFields) {
    if (*value) fields.emplace_back(key, **value);
  }
  StoreRequest record = serverRequest(kExternalsPath, form("external_build_artifact", fields));
  co_await send(std::move(record), "Build anlegen");
  log(delivery.edSignature ? "Build angelegt, im Appcast verfügbar."
                           : "Build angelegt (ohne Sparkle-Signatur, erscheint "
                             "nicht im Appcast).");
}

asio::awaitable<ArtifactClient::Stored> ArtifactClient::uploadViaLink(
    const ArtifactDelivery& delivery, const std::string& fileName, uintmax_t size) const {
  log("Upload-Link anfordern: " + delivery.package + " (" + std::string(kBranch) + ", " +
      delivery.version + ")");
  const std::vector<std::pair<std::string, std::string>> fields{
      {"tmpPackageName", delivery.package},
      {"branch", std::string(kBranch)},
      {"tag", delivery.version},
      {"fileName", fileName},
  };
  StoreRequest request = serverRequest(kUploadUrlsPath, form("external_upload_url", fields));
  const StoreResponse response = co_await send(std::move(request), "Upload-Link");
  Json answer;
  try {
    answer = response.json();
  } catch (const StoreFormatError&) {
    // An unreadable answer holds no link; reported below like an empty one.
  }
  const std::string uploadUrl = answerText(answer, "uploadUrl", "upload_url");
  Stored stored;
  stored.bucket = answerText(answer, "gcsBucketName", "gcs_bucket_name");
  stored.object = answerText(answer, "gcsObject", "gcs_object");
  const std::string method = upperAscii(answerText(answer, "method"));
  const std::string contentType = answerText(answer, "contentType", "content_type");

  const auto link = boost::urls::parse_uri(uploadUrl);
  if (!link || link->host().empty() || stored.bucket.empty() || stored.object.empty()) {
    throw StoreApiException("Das Pultaris hat keinen Upload-Link geliefert.");
  }
  // The link receives the whole image: only over TLS, except to this machine in
  // tests.
  const std::string scheme = toLowerAscii(link->scheme());
  if (scheme != "https" && !(scheme == "http" && isLoopbackHost(link->host_address()))) {
    throw StoreApiException("Der Upload-Link des Pultaris ist keine https-Adresse: " +
                            urlForDisplay(uploadUrl));
  }
  if (!method.empty() && method != "PUT" && method != "POST") {
    throw StoreApiException("Der Upload-Link des Pultaris verlangt die Methode „" + method +
                            "\"; erlaubt sind nur PUT und POST.");
  }
  StoreRequest upload;
  upload.method = method.empty() ? "PUT" : method;
  upload.uri = uploadUrl;
  upload.headers.set("Content-Type",
                     contentType.empty() ? std::string("application/octet-stream") : contentType);
  requireSafeHeaderValue("Content-Type", contentType);
  upload.file = delivery.dmg;
  log("Hochladen: " + fileName + " (" + mb(size) + " MB)");
  co_await send(std::move(upload), "Upload");
  co_return stored;
}

}  // namespace anvilo
