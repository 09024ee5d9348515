#include "services/store/webhook_client.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/json_utils.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "core/url_display.h"
#include "services/store/store_scratch.h"

namespace anvilo {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr size_t kChunk = size_t{1} << 20;

std::string hex(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

unsigned secureNibble() {
  unsigned char byte = 0;
  if (RAND_bytes(&byte, 1) != 1) throw StoreApiException("Zufallszahlen nicht verfügbar.");
  return byte & 0x0F;
}

[[noreturn]] void throwUnreadable(const fs::path& path) {
  throw StoreApiException("Die Datei „" + path.string() +
                          "\" lässt sich nicht lesen: " + std::strerror(errno));
}

// What the receiver learns of a file before its bytes: size and content hash.
struct FileEntry {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Read as a stream: a disk image may be larger than the memory at hand.
FileEntry describe(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input || fs::is_directory(path)) throwUnreadable(path);
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw StoreApiException("SHA-256 nicht verfügbar.");
  }
  FileEntry entry;
  entry.name = path.filename().string();
  std::vector<char> buffer(kChunk);
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(input.gcount());
    entry.size += got;
    if (got > 0) EVP_DigestUpdate(context.get(), buffer.data(), got);
  }
  if (input.bad()) throwUnreadable(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  entry.sha256 = hex(digest, length);
  return entry;
}

// The multipart body, written piece by piece; the files are copied in chunks.
void writeBody(const fs::path& target, const std::string& boundary, const std::string& metadata,
               const std::vector<WebhookFile>& files) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throwUnreadable(target);
  out << "--" << boundary << "\r\n"
      << "Content-Disposition: form-data; name=\"metadata\"\r\n"
      << "Content-Type: application/json\r\n\r\n"
      << metadata << "\r\n";
  std::vector<char> buffer(kChunk);
  for (const WebhookFile& file : files) {
    std::string name = fs::path(file.path).filename().string();
    std::erase(name, '"');
    out << "--" << boundary << "\r\n"
        << "Content-Disposition: form-data; name=\"" << file.field << "\"; filename=\"" << name
        << "\"\r\n"
        << "Content-Type: " << file.contentType.value_or("application/octet-stream") << "\r\n\r\n";
    std::ifstream input(file.path, std::ios::binary);
    if (!input) throwUnreadable(file.path);
    while (input) {
      input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      out.write(buffer.data(), input.gcount());
    }
    if (input.bad()) throwUnreadable(file.path);
    out << "\r\n";
  }
  out << "--" << boundary << "--\r\n";
  out.flush();
  if (!out) throwUnreadable(target);
}

// The first `limit` characters (code points) of UTF-8 text, and whether
// anything was cut.
std::pair<std::string_view, bool> cutCharacters(std::string_view text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return {text.substr(0, i), true};
    ++count;
  }
  return {text, false};
}

std::string withoutSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
    at += 3;
  }
  return text;
}

}  // namespace

WebhookClient::WebhookClient(StoreTransport transport, Clock clock, RandomNibble random,
                             std::optional<boost::asio::any_io_executor> blockingExecutor)
    : transport_(std::move(transport)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      random_(random ? std::move(random) : RandomNibble(secureNibble)),
      blockingExecutor_(std::move(blockingExecutor)) {}

std::string WebhookClient::signature(std::string_view secret, int64_t timestamp,
                                     std::string_view metadataJson) {
  const std::string message = std::to_string(timestamp) + "." + std::string(metadataJson);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &length) == nullptr) {
    throw StoreApiException("HMAC-SHA-256 nicht verfügbar.");
  }
  return "sha256=" + hex(digest, length);
}

asio::awaitable<void> WebhookClient::deliver(std::vector<WebhookFile> files,
                                             std::function<void(std::string)> log,
                                             StringMap metadata, std::string secret,
                                             std::string url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || toLowerAscii(parsed->scheme()) != "https" || parsed->host().empty()) {
    throw StoreApiException("Der Webhook muss eine https-Adresse haben.");
  }
  for (const WebhookFile& file : files) {
    refuseLineBreaks(file.field, "Ein Formularfeld");
    refuseLineBreaks(fs::path(file.path).filename().string(), "Der Dateiname");
    if (file.contentType) refuseLineBreaks(*file.contentType, "Der Inhaltstyp");
  }

  std::vector<FileEntry> entries;
  auto describeAll = [files] {
    std::vector<FileEntry> result;
    for (const WebhookFile& file : files) result.push_back(describe(file.path));
    return result;
  };
  if (blockingExecutor_) {
    entries = co_await onPool(*blockingExecutor_, std::move(describeAll));
  } else {
    entries = describeAll();
  }

  Json document = Json::object();
  for (const auto& [key, value] : metadata) {
    if (key != "files") document[key] = value;
  }
  Json list = Json::array();
  for (size_t i = 0; i < files.size(); ++i) {
    list.push_back(Json{{"field", files[i].field},
                        {"name", entries[i].name},
                        {"size", entries[i].size},
                        {"sha256", entries[i].sha256}});
  }
  document["files"] = std::move(list);
  const std::string metadataJson = document.dump(-1, ' ', false, Json::error_handler_t::replace);

  const int64_t timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
  std::string boundary = "anvilo-";
  for (int i = 0; i < 8; ++i) boundary += "0123456789abcdef"[random_() & 0x0F];

  const ScratchFolder folder("anvilo-webhook");
  const fs::path body = folder.path() / "body";
  auto write = [body, boundary, metadataJson, files] {
    writeBody(body, boundary, metadataJson, files);
  };
  if (blockingExecutor_) {
    co_await onPool(*blockingExecutor_, std::move(write));
  } else {
    write();
  }

  std::string names;
  for (const FileEntry& entry : entries) names += (names.empty() ? "" : ", ") + entry.name;
  if (log) log("POST " + urlForDisplay(url) + "  (" + names + ")");

  StoreRequest request;
  request.method = "POST";
  request.uri = url;
  request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.headers.set("X-Anvilo-Timestamp", std::to_string(timestamp));
  request.headers.set("X-Anvilo-Signature", signature(secret, timestamp, metadataJson));
  request.file = body;
  const StoreResponse response = co_await transport_(request);
  if (response.status >= 200 && response.status <= 299) {
    if (log) log("Webhook angenommen (" + std::to_string(response.status) + ").");
    co_return;
  }
  std::string message = "Webhook antwortet mit " + std::to_string(response.status);
  const std::string_view answer = trim(response.body);
  if (!answer.empty()) {
    const auto [start, cut] = cutCharacters(answer, 300);
    message += ": " + std::string(start) + (cut ? " …" : "");
  }
  throw StoreApiException(withoutSecret(std::move(message), secret), response.status);
}

}  // namespace anvilo
