#include "services/store/microsoft_store_client.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <vector>

#include "core/on_pool.h"
#include "core/strings.h"
#include "core/uri_encoding.h"
#include "core/url_display.h"
#include "models/upload_config.h"
#include "services/store/store_scratch.h"

namespace anvilo {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The base address followed by the path, without a doubled slash.
std::string joinUrl(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::string textForm(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Texts from the services may quote what they were sent; the secret stays out
// of every message all the same.
std::string withoutSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
    at += 3;
  }
  return text;
}

void checkStoreId(const std::string& storeId) {
  if (!StoreIdPatterns::storeId().search(storeId)) {
    throw StoreApiException("Ungültige Store-ID „" + storeId +
                            "\" – sie hat zwölf Zeichen aus Großbuchstaben und Ziffern.");
  }
}

std::string applicationPath(const std::string& storeId) {
  return "/v1.0/my/applications/" + percentEncode(storeId);
}

void stopWhenCancelled(const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) throw StoreApiException("Abgebrochen.");
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoreCaseAscii(host, "localhost")) return true;
  std::string bare(host);
  if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(bare, error);
  return !error && address.is_loopback();
}

// The blob address carries a write token, so it must be https; plain http only
// reaches test servers on this machine. Checked before any byte goes out.
void checkUploadUrl(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  bool acceptable = false;
  if (parsed && !parsed->host().empty()) {
    const std::string scheme = toLowerAscii(parsed->scheme());
    acceptable = scheme == "https" || (scheme == "http" && isLoopbackHost(parsed->host()));
  }
  if (!acceptable) {
    throw StoreApiException("Partner Center nennt eine Upload-Adresse, die nicht https ist (" +
                            urlForDisplay(url) + ").");
  }
}

struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

[[noreturn]] void throwZipError(archive* handle) {
  const char* message = archive_error_string(handle);
  throw StoreApiException(std::string("Paket lässt sich nicht packen: ") +
                          (message != nullptr ? message : "zip"));
}

}  // namespace

MicrosoftStoreClient::MicrosoftStoreClient(
    PartnerCenterCredentials credentials, std::string apiBaseUrl, std::string loginBaseUrl,
    StoreTransport transport, std::chrono::milliseconds pollInterval,
    std::optional<boost::asio::any_io_executor> blockingExecutor)
    : credentials_(std::move(credentials)),
      apiBaseUrl_(std::move(apiBaseUrl)),
      loginBaseUrl_(std::move(loginBaseUrl)),
      transport_(std::move(transport)),
      pollInterval_(pollInterval),
      blockingExecutor_(std::move(blockingExecutor)) {}

asio::awaitable<std::string> MicrosoftStoreClient::token() {
  if (accessToken_) co_return *accessToken_;
  StoreRequest request;
  request.method = "POST";
  request.uri =
      joinUrl(loginBaseUrl_, "/" + percentEncode(credentials_.tenantId) + "/oauth2/token");
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = "grant_type=client_credentials&client_id=" + percentEncode(credentials_.clientId) +
                 "&client_secret=" + percentEncode(credentials_.clientSecret) +
                 "&resource=" + percentEncode(apiBaseUrl_);
  const StoreResponse response = co_await transport_(request);
  if (isSuccess(response.status)) {
    Json answer;
    try {
      answer = response.json();
    } catch (const std::exception&) {
      // Not JSON: refused below like an answer without a token.
    }
    const Json& accessToken = jsonAt(answer, "access_token");
    if (accessToken.is_string()) {
      accessToken_ = accessToken.get<std::string>();
      co_return *accessToken_;
    }
  }
  throw StoreApiException(
      withoutSecret("Microsoft lehnt die Anmeldung ab: " + errorDetail(response) +
                        ". Mandanten-ID, Client-ID und Schlüssel prüfen – ein Schlüssel läuft "
                        "nach spätestens zwei Jahren ab.",
                    credentials_.clientSecret),
      response.status);
}

asio::awaitable<Json> MicrosoftStoreClient::call(std::string method, std::string path,
                                                 std::optional<Json> json) {
  StoreRequest request;
  request.method = method;
  request.uri = joinUrl(apiBaseUrl_, path);
  const std::string accessToken = co_await token();
  refuseLineBreaks(accessToken, "Das Zugriffstoken von Microsoft");
  request.headers.set("Authorization", "Bearer " + accessToken);
  request.headers.set("Content-Type", "application/json");
  if (json) {
    request.body = json->dump(-1, ' ', false, Json::error_handler_t::replace);
  } else if (method != "GET") {
    request.body = "";
  }
  const StoreResponse response = co_await transport_(request);
  if (isSuccess(response.status)) {
    try {
      co_return response.json();
    } catch (const std::exception&) {
      co_return Json::object();
    }
  }
  const std::string detail = withoutSecret(errorDetail(response), credentials_.clientSecret);
  if (response.status == 401 || response.status == 403) {
    throw StoreApiException("Partner Center verweigert den Zugriff (" + detail +
                                "). Hat die Entra-App dort die Rolle „Manager\"?",
                            response.status);
  }
  const auto parts = std::count(path.begin(), path.end(), '/') + 1;
  if (response.status == 404 && parts <= 5) {
    throw StoreApiException("Partner Center kennt die Store-ID nicht (" + detail +
                                "). Steht bei der App unter Produktidentität.",
                            response.status);
  }
  throw StoreApiException("Partner Center: " + detail, response.status);
}

asio::awaitable<void> MicrosoftStoreClient::deleteSubmission(std::string storeId,
                                                             std::string submissionId) {
  try {
    std::string path = applicationPath(storeId) + "/submissions/" + percentEncode(submissionId);
    co_await call("DELETE", std::move(path));
  } catch (const StoreApiException&) {
    // The failure that led here is what the user must see.
  }
}

std::string MicrosoftStoreClient::details(const Json& status) {
  std::string text;
  const Json& statusDetails = jsonAt(status, "statusDetails");
  if (statusDetails.is_object()) {
    const Json& errors = jsonAt(statusDetails, "errors");
    if (errors.is_array()) {
      for (const Json& error : errors) {
        if (!error.is_object()) continue;
        if (!text.empty()) text += "; ";
        text += textForm(jsonAt(error, "code")) + ": " + textForm(jsonAt(error, "details"));
      }
    }
  }
  return text.empty() ? "keine Details" : text;
}

fs::path MicrosoftStoreClient::zip(const fs::path& package, const fs::path& folder) {
  const fs::path target = folder / "submission.zip";
  std::ifstream input(package, std::ios::binary);
  struct stat info {};
  if (!input || ::stat(package.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw StoreApiException("Das Paket „" + package.string() + "\" lässt sich nicht lesen.");
  }
  std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
  if (!zip) throw std::bad_alloc();
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(zip.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_open_filename(zip.get(), target.c_str()) != ARCHIVE_OK) {
    throwZipError(zip.get());
  }
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_stat(entry.get(), &info);
  archive_entry_update_pathname_utf8(entry.get(), package.filename().c_str());
  if (archive_write_header(zip.get(), entry.get()) < ARCHIVE_WARN) throwZipError(zip.get());
  // In chunks: a package of some hundred megabytes is never held whole.
  std::vector<char> buffer(1 << 20);
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(input.gcount());
    if (got > 0 && archive_write_data(zip.get(), buffer.data(), got) < 0) throwZipError(zip.get());
  }
  if (input.bad()) {
    throw StoreApiException("Das Paket „" + package.string() + "\" lässt sich nicht lesen.");
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK) throwZipError(zip.get());
  return target;
}

asio::awaitable<void> MicrosoftStoreClient::fillAndCommit(
    const std::function<bool()>& cancelled, const std::function<void(std::string)>& log,
    const fs::path& package, const std::string& submissionPath, Json submission,
    std::string uploadUrl) {
  // Partner Center encodes the SAS signature with a bare "+", which the blob
  // service would read as a blank.
  for (size_t at = uploadUrl.find('+'); at != std::string::npos; at = uploadUrl.find('+', at)) {
    uploadUrl.replace(at, 1, "%2B");
  }
  checkUploadUrl(uploadUrl);

  const std::string fileName = package.filename().string();
  Json packages = Json::array();
  const Json& old = jsonAt(submission, "applicationPackages");
  if (old.is_array()) {
    for (const Json& item : old) {
      if (!item.is_object()) continue;
      Json marked = item;
      marked["fileStatus"] = "PendingDelete";
      packages.push_back(std::move(marked));
    }
  }
  packages.push_back(Json{{"fileName", fileName},
                          {"fileStatus", "PendingUpload"},
                          {"minimumDirectXVersion", "None"},
                          {"minimumSystemRam", "None"}});
  submission["applicationPackages"] = std::move(packages);

  if (log) log("Paketliste aktualisieren (" + fileName + ") …");
  stopWhenCancelled(cancelled);
  co_await call("PUT", submissionPath, std::move(submission));

  if (log) log("Paket hochladen …");
  {
    const ScratchFolder folder("msstore");
    const fs::path folderPath = folder.path();
    fs::path archivePath;
    if (blockingExecutor_) {
      auto work = [package, folderPath] { return zip(package, folderPath); };
      archivePath = co_await onPool(*blockingExecutor_, std::move(work));
    } else {
      archivePath = zip(package, folderPath);
    }
    stopWhenCancelled(cancelled);
    StoreRequest upload;
    upload.method = "PUT";
    upload.uri = uploadUrl;
    upload.headers.set("x-ms-blob-type", "BlockBlob");
    upload.file = archivePath;
    const StoreResponse response = co_await transport_(upload);
    if (!isSuccess(response.status)) {
      throw StoreApiException("Upload in den Azure-Speicher gescheitert: " +
                                  withoutSecret(errorDetail(response), credentials_.clientSecret),
                              response.status);
    }
  }
  if (cancelled && cancelled()) throw StoreApiException("Abgebrochen vor dem Festschreiben.");

  if (log) log("Festschreiben …");
  stopWhenCancelled(cancelled);
  std::string commitPath = submissionPath + "/commit";
  co_await call("POST", std::move(commitPath));
}

asio::awaitable<std::string> MicrosoftStoreClient::submit(std::function<bool()> cancelled,
                                                          std::function<void(std::string)> log,
                                                          fs::path package, std::string storeId) {
  checkStoreId(storeId);
  const std::string application = applicationPath(storeId);
  auto say = [&log](std::string line) {
    if (log) log(std::move(line));
  };

  say("Anmelden bei Partner Center …");
  stopWhenCancelled(cancelled);
  const Json app = co_await call("GET", application);
  const Json& pending = jsonAt(app, "pendingApplicationSubmission");
  if (pending.is_object() && !jsonAt(pending, "id").is_null()) {
    throw StoreApiException("In Partner Center ist schon eine Einreichung offen (" +
                            textForm(jsonAt(pending, "id")) +
                            "). Erst dort abschließen oder löschen – sonst würde sie "
                            "überschrieben.");
  }

  say("Einreichung anlegen …");
  stopWhenCancelled(cancelled);
  std::string submissionsPath = application + "/submissions";
  Json submission = co_await call("POST", std::move(submissionsPath));
  const Json& idValue = jsonAt(submission, "id");
  const Json& uploadUrl = jsonAt(submission, "fileUploadUrl");
  if (!idValue.is_string() || !uploadUrl.is_string()) {
    throw StoreApiException("Antwort enthält keine Einreichungs-ID.");
  }
  const std::string id = idValue.get<std::string>();
  const std::string url = uploadUrl.get<std::string>();
  const std::string submissionPath = application + "/submissions/" + percentEncode(id);

  // Until the commit, a failure removes the submission, so Partner Center
  // stays as it was.
  std::exception_ptr failure;
  try {
    co_await fillAndCommit(cancelled, log, package, submissionPath, std::move(submission), url);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await deleteSubmission(storeId, id);
    std::rethrow_exception(failure);
  }

  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int answer = 0; answer < kMaxStatusAnswers; ++answer) {
    stopWhenCancelled(cancelled);
    std::string statusPath = submissionPath + "/status";
    const Json status = co_await call("GET", std::move(statusPath));
    const std::string state = textForm(jsonAt(status, "status"));
    if (state == "CommitStarted") {
      timer.expires_after(pollInterval_);
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    if (state.ends_with("Failed")) {
      throw StoreApiException("Partner Center meldet " + state + ": " + details(status));
    }
    say("Status: " + state);
    co_return id;
  }
  say("Festschreiben dauert noch – Stand in Partner Center prüfen.");
  co_return id;
}

asio::awaitable<std::string> MicrosoftStoreClient::appName(std::string storeId) {
  checkStoreId(storeId);
  const Json app = co_await call("GET", applicationPath(storeId));
  const Json& name = jsonAt(app, "primaryName");
  co_return name.is_string() ? name.get<std::string>() : storeId;
}

}  // namespace anvilo
