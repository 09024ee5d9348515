/*
 * Fetches package metadata and archives from a package registry over HTTP and derives Android
 * build facts from the build script in an archive. Metadata goes from package() through the JSON
 * readers into a cache in memory. Android facts come from a cache file or, when that has none,
 * from a download that is unpacked, scanned and then cached. Names and versions are checked before
 * they enter an address or a file name. A failed request or a status other than 200 gives none,
 * while metadata members of the wrong type throw. The memory cache and the transport map have no
 * lock, so they must not be used from several threads at once.
 */
#include "services/autofix/package_registry_client.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/on_pool.h"
#include "core/regex.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "core/uri_encoding.h"
#include "core/utf8.h"
#include "services/store/store_transport.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using FileTexts = std::map<std::string, std::string>;

// A text member: the text, none when missing or null; another type throws.
std::optional<std::string> textMember(const Json& object, std::string_view key) {
  const Json& value = jsonAt(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw std::invalid_argument("„" + std::string(key) + "\" muss ein Text sein.");
  }
  return value.get<std::string>();
}

// An object member: the object, null when missing or null; another type
// throws.
const Json& objectMember(const Json& object, std::string_view key) {
  const Json& value = jsonAt(object, key);
  if (!value.is_null() && !value.is_object()) {
    throw std::invalid_argument("„" + std::string(key) + "\" muss ein Objekt sein.");
  }
  return value;
}

// Accepts every JSON type, so a version written as a number does not throw. Null or missing gives
// empty text, and arrays and objects give their JSON form.
std::string valueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return jsonScalarText(value);
  return value.is_null() ? std::string() : dumpJson(value);
}

// Scheme, host and port of an address, for comparing origins; none for an
// address that does not parse.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  // Compares the three texts exactly, so it relies on originOf() to lower the case and to fill in
  // a port the address leaves out.
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed || parsed->host().empty()) return std::nullopt;
  Origin origin;
  origin.scheme = toLowerAscii(parsed->scheme());
  origin.host = toLowerAscii(parsed->host());
  // An https address without a port gets "443" and so equals one that spells out port 443. Any
  // other scheme without a port gets "80".
  origin.port =
      parsed->has_port() ? std::string(parsed->port()) : (origin.scheme == "https" ? "443" : "80");
  return origin;
}

// The wanted regular files of a tar.gz held in memory; none when it cannot be
// read or unpacks beyond `maxUnpacked` bytes.
std::optional<FileTexts> unpack(const std::string& bytes, const std::vector<std::string>& wanted,
                                uint64_t maxUnpacked, uint64_t maxFile) {
  // libarchive handles need their own release function. Through the deleter, each early return
  // below also frees the reader.
  struct ArchiveCloser {
    void operator()(archive* handle) const { archive_read_free(handle); }
  };
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return std::nullopt;
  // Only the gzip filter and the tar format are enabled, so libarchive tries no other decoder on
  // the downloaded bytes.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The reader works directly on the caller's buffer, so bytes must stay alive and unchanged until
  // the reader is freed.
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::nullopt;
  }
  // Unpacked bytes so far (data and headers alike): every block counts, also
  // those of entries nobody wants, so a bomb is stopped while it inflates.
  auto overLimit = [&reader, maxUnpacked] {
    // Filter 0 is the end of the filter chain, so this counts bytes after decompression. With a
    // limit of 100, a count of 100 passes and 101 stops. A negative count would become a huge
    // number in the cast and stop as well.
    return static_cast<uint64_t>(archive_filter_bytes(reader.get(), 0)) > maxUnpacked;
  };
  FileTexts found;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry. Any other status drops the whole result, including
    // files already found, so the caller does not take a damaged archive for a complete one.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::nullopt;
    if (overLimit()) return std::nullopt;
    std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Tar archives may store names as "./android/build.gradle"; without the "./" they match the
    // wanted paths.
    if (path.starts_with("./")) path.erase(0, 2);
    const bool regular = archive_entry_filetype(entry) == AE_IFREG;
    // Directories and symbolic links are not kept, even under a wanted name.
    const bool keep = regular && std::find(wanted.begin(), wanted.end(), path) != wanted.end();
    std::string data;
    bool tooLarge = false;
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return std::nullopt;
      if (overLimit()) return std::nullopt;
      // Blocks of unwanted or oversized entries are still read to the end of the entry, so the
      // check above runs on each of them, but their bytes are not stored.
      if (!keep || tooLarge) continue;
      // With maxFile 10 and 6 bytes held, a block of 4 is kept and a block of 5 drops the file.
      // Only this file is then missing from the result; the other entries are still read.
      if (data.size() + size > maxFile) {
        tooLarge = true;
        data.clear();
        continue;
      }
      data.append(static_cast<const char*>(block), size);
    }
    // If a path occurs more than once, the last copy within the size limit wins. The bytes are
    // made valid UTF-8 because the texts go on to the script scanner.
    if (keep && !tooLarge) found[path] = toValidUtf8(data);
  }
  return found;
}

// The cache file's facts: none when it is missing or no valid JSON object;
// throws when it exists but cannot be read.
std::optional<PluginAndroidInfo> readCache(const fs::path& file) {
  std::string text;
  std::error_code error = readWholeFile(file, text);
  // A missing file is the normal case for a version not looked up before, so it is told apart from
  // real read errors.
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  if (error) {
    throw std::runtime_error("„" + file.string() +
                             "\" kann nicht gelesen werden: " + error.message());
  }
  Json json = Json::parse(text, nullptr, false);
  // A damaged cache file counts as missing, so androidInfo() downloads the archive again and
  // replaces the file.
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return PluginAndroidInfo::fromJson(json);
}

// Scans the archive's build script and keeps the facts in the cache file;
// caching errors are ignored.
PluginAndroidInfo scanAndCache(const FileTexts& files, const fs::path& cacheFile) {
  // When the archive has neither script, these default facts are returned and also cached, so such
  // a package is not downloaded on every call.
  PluginAndroidInfo info;
  // The Kotlin script wins when both are present; the flag tells the scanner which of the two
  // kinds it gets.
  if (auto kts = files.find("android/build.gradle.kts"); kts != files.end()) {
    info = GradleScriptScanner::inspect(kts->second, true);
  } else if (auto groovy = files.find("android/build.gradle"); groovy != files.end()) {
    info = GradleScriptScanner::inspect(groovy->second, false);
  }
  std::error_code error;
  // If the folder cannot be created, writing is skipped and the facts are still returned; the next
  // call then has to download again.
  fs::create_directories(cacheFile.parent_path(), error);
  if (!error) {
    // A file of its own per write: two runs may cache the same version.
    writeFileAtomically(cacheFile, dumpJson(info.toJson()),
                        AtomicWriteOptions{.uniqueTemporary = true});
  }
  return info;
}

}  // namespace

PubVersion PubVersion::fromJson(const Json& json) {
  PubVersion version;
  // A missing version becomes empty text, which isValidVersion() refuses later, so no archive is
  // requested for it.
  version.version = valueText(jsonAt(json, "version"));
  version.archiveUrl = textMember(json, "archive_url");
  const Json& pubspec = objectMember(json, "pubspec");
  if (pubspec.is_object()) {
    const Json& environment = objectMember(pubspec, "environment");
    if (environment.is_object()) version.flutter = textMember(environment, "flutter");
    const Json& dependencies = objectMember(pubspec, "dependencies");
    if (dependencies.is_object()) {
      for (const auto& [name, constraint] : dependencies.items()) {
        // Only constraints written as text are kept. A dependency given as an object, such as
        // {"sdk": "flutter"}, or as null is left out.
        if (constraint.is_string()) {
          version.dependencies.emplace_back(name, constraint.get<std::string>());
        }
      }
    }
  }
  return version;
}

PubPackageInfo PubPackageInfo::fromJson(std::string name, const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("Die Paketdaten sind kein JSON-Objekt.");
  PubPackageInfo info;
  info.name = std::move(name);
  const Json& versions = jsonAt(json, "versions");
  if (!versions.is_null() && !versions.is_array()) {
    throw std::invalid_argument("„versions\" muss eine Liste sein.");
  }
  if (versions.is_array()) {
    for (const Json& version : versions) {
      // Entries that are not objects are skipped, but a wrong type inside an entry throws and ends
      // the reading of the whole package.
      if (version.is_object()) info.versions.push_back(PubVersion::fromJson(version));
    }
  }
  if (const Json& latest = jsonAt(json, "latest"); latest.is_object()) {
    const Json& version = jsonAt(latest, "version");
    // The null test keeps latest unset when no version is given; valueText() alone would turn it
    // into empty text.
    if (!version.is_null()) info.latest = valueText(version);
  }
  const Json& discontinued = jsonAt(json, "isDiscontinued");
  info.isDiscontinued = discontinued.is_boolean() && discontinued.get<bool>();
  info.replacedBy = textMember(json, "replacedBy");
  return info;
}

// Trailing slashes are cut from the base address because the paths appended to it start with one.
// The cache sits behind a shared pointer, so copies of the pointer refer to the same entries.
PackageRegistryClient::PackageRegistryClient(Options options)
    : options_(std::move(options)),
      cache_(std::make_shared<std::map<std::string, PubPackageInfo, std::less<>>>()) {
  while (options_.baseUrl.ends_with('/')) options_.baseUrl.pop_back();
  // A get function supplied in the options is kept; the network is only the default.
  if (!options_.get) options_.get = networkGet(options_.limits);
}

// Slashes and dots are refused, which matters because the name becomes part of a cache file name
// and of request addresses.
bool PackageRegistryClient::isValidName(std::string_view name) {
  static const Regex pattern("^[a-z0-9_]+$");
  return !name.empty() && name.size() <= 256 && pattern.search(name);
}

// Dots, plus and minus are allowed, so "1.2.0-beta.1+3" passes. A slash is not, which keeps the
// cache file name a single path component.
bool PackageRegistryClient::isValidVersion(std::string_view version) {
  static const Regex pattern("^[0-9A-Za-z.+-]+$");
  return !version.empty() && version.size() <= 128 && pattern.search(version);
}

// Gives only the host, without scheme or port. A base address that does not parse is returned as
// it stands.
std::string PackageRegistryClient::registryName() const {
  std::optional<Origin> origin = originOf(options_.baseUrl);
  return origin ? origin->host : options_.baseUrl;
}

// Name "foo" and version "1.2.0" give "v2-foo-1.2.0.json". Nothing is checked here, so callers
// must validate both parts first. Changing the prefix would leave the existing cache files unused.
fs::path PackageRegistryClient::cacheFile(std::string_view name, std::string_view version) const {
  return options_.cacheDir / ("v2-" + std::string(name) + "-" + std::string(version) + ".json");
}

// The address from the metadata is used only when its scheme, host and port equal those of the
// base address. Otherwise, or when either does not parse, the address is built from the base, so
// metadata cannot point the request at another host.
std::string PackageRegistryClient::archiveAddress(const PubVersion& version,
                                                  std::string_view name) const {
  if (version.archiveUrl) {
    const std::optional<Origin> own = originOf(options_.baseUrl);
    const std::optional<Origin> given = originOf(*version.archiveUrl);
    if (own && given && *own == *given) return *version.archiveUrl;
  }
  return options_.baseUrl + "/api/archives/" + percentEncode(name) + "-" +
         percentEncode(version.version) + ".tar.gz";
}

namespace {

// One GET over a transport the frame holds (not the closure that made it).
asio::awaitable<RegistryResponse> getOver(std::shared_ptr<const StoreTransport> transport,
                                          std::string url) {
  StoreRequest request;
  request.uri = std::move(url);
  request.headers.set("accept", "application/json");
  StoreResponse response = co_await (*transport)(request);
  co_return RegistryResponse{.body = std::move(response.body), .status = response.status};
}

}  // namespace

RegistryGet PackageRegistryClient::networkGet(const Limits& limits) {
  // One transport per body limit, so each keeps its TLS context. Called on
  // the event loop only.
  auto transports = std::make_shared<std::map<uint64_t, std::shared_ptr<const StoreTransport>>>();
  // The closure holds the map by shared pointer, so copies of the returned function use the same
  // transports.
  return [transports, limits](std::string url, uint64_t maxBytes) {
    // The first use of a limit inserts an empty pointer, which the next lines fill. If creating
    // the transport throws, the entry stays empty and the next call tries again.
    std::shared_ptr<const StoreTransport>& transport = (*transports)[maxBytes];
    if (!transport) {
      transport = std::make_shared<const StoreTransport>(makeIoStoreTransport(StoreTransportOptions{
          .connectTimeout = limits.connectTimeout,
          .inactivityTimeout = limits.requestTimeout,
          .maxResponseBytes = maxBytes,
          .binaryBody = true,
          .totalTimeout = limits.requestTimeout,
      }));
    }
    return getOver(transport, std::move(url));
  };
}

// Only a fully read answer is cached. Each path that returns none leaves the cache alone, so a
// later call asks again. Two calls for one name that overlap before the first has finished both
// send a request, and the later one overwrites the entry.
asio::awaitable<std::optional<PubPackageInfo>> PackageRegistryClient::package(std::string name) {
  if (!isValidName(name)) co_return std::nullopt;
  if (auto cached = cache_->find(name); cached != cache_->end()) co_return cached->second;
  std::string url = options_.baseUrl + "/api/packages/" + percentEncode(name);
  RegistryResponse response;
  try {
    response = co_await options_.get(std::move(url), options_.limits.maxMetadataBytes);
  } catch (const std::exception& error) {
    // Nothing known; the next call asks again.
    logUnexpected("Paketregister " + name, error.what());
    co_return std::nullopt;
  }
  // A package the registry does not know and a server error look the same to the caller.
  if (response.status != 200) co_return std::nullopt;
  auto parse = [body = std::move(response.body)]() -> std::optional<Json> {
    // Invalid UTF-8 is refused before parsing, so the whole answer counts as unusable.
    if (!isValidUtf8(body)) return std::nullopt;
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
  };
  std::optional<Json> json = co_await onPool(options_.blockingExecutor, std::move(parse));
  if (!json) co_return std::nullopt;
  // This stands outside the try block, so a wrong member type, or JSON that is not an object,
  // throws to the caller, and nothing is cached.
  PubPackageInfo info = PubPackageInfo::fromJson(name, *json);
  (*cache_)[name] = info;
  co_return info;
}

// None means that the download or the unpacking failed. An empty map means that the archive was
// read but held none of the wanted files within the size limit. androidInfo() relies on this
// difference.
asio::awaitable<std::optional<FileTexts>> PackageRegistryClient::archiveFiles(
    PubVersion version, std::string name, std::vector<std::string> paths) {
  if (!isValidName(name) || !isValidVersion(version.version)) co_return std::nullopt;
  std::string url = archiveAddress(version, name);
  RegistryResponse response;
  try {
    response = co_await options_.get(std::move(url), options_.limits.maxArchiveBytes);
  } catch (const std::exception& error) {
    logUnexpected("Paketarchiv " + name + " " + version.version, error.what());
    co_return std::nullopt;
  }
  if (response.status != 200) co_return std::nullopt;
  // The job gets its own copy of the limits, so it does not read options_ from a pool thread.
  const Limits limits = options_.limits;
  auto work = [body = std::move(response.body), paths = std::move(paths), limits] {
    return unpack(body, paths, limits.maxUnpackedBytes, limits.maxFileBytes);
  };
  co_return co_await onPool(options_.blockingExecutor, std::move(work));
}

asio::awaitable<std::optional<PluginAndroidInfo>> PackageRegistryClient::androidInfo(
    PubVersion version, std::string name) {
  // archiveFiles() makes the same check, but the cache path is built and read before that call, so
  // the test is needed here too.
  if (!isValidName(name) || !isValidVersion(version.version)) co_return std::nullopt;
  const fs::path file = cacheFile(name, version.version);
  // The path is copied into the job because the scan below needs it again.
  auto read = [file] { return readCache(file); };
  if (std::optional<PluginAndroidInfo> cached =
          co_await onPool(options_.blockingExecutor, std::move(read))) {
    co_return cached;
  }
  std::vector<std::string> wanted{"android/build.gradle", "android/build.gradle.kts"};
  std::optional<FileTexts> files =
      co_await archiveFiles(std::move(version), std::move(name), std::move(wanted));
  // A failed download ends here without writing a cache file, so the next call tries again. An
  // empty map goes on and is cached as default facts.
  if (!files) co_return std::nullopt;
  auto scan = [files = std::move(*files), file] { return scanAndCache(files, file); };
  co_return co_await onPool(options_.blockingExecutor, std::move(scan));
}

}  // namespace anvilo
