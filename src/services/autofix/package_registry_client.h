#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_utils.h"
#include "services/autofix/gradle_script_scanner.h"

namespace anvilo {

// One published version of a package.
struct PubVersion {
  std::string version;
  std::optional<std::string> archiveUrl;  // "archive_url"
  std::optional<std::string> flutter;     // pubspec environment's toolkit constraint
  // The pubspec's dependencies given as a version text (path and git sources
  // are left out), in the registry's order.
  std::vector<std::pair<std::string, std::string>> dependencies;

  // One element of the registry's "versions". Values of the wrong JSON type
  // (an object where a text belongs) throw std::invalid_argument.
  static PubVersion fromJson(const Json& json);

  bool operator==(const PubVersion&) const = default;
};

// The registry's view of one package.
struct PubPackageInfo {
  std::string name;
  std::vector<PubVersion> versions;  // in the registry's order
  std::optional<std::string> latest;
  bool isDiscontinued = false;
  std::optional<std::string> replacedBy;

  // The registry's package document. Throws std::invalid_argument for a top
  // level that is no object and for values of the wrong JSON type.
  static PubPackageInfo fromJson(std::string name, const Json& json);

  bool operator==(const PubPackageInfo&) const = default;
};

// One answer of the registry: the body's bytes and the status.
struct RegistryResponse {
  std::string body;
  int status = 0;
};

// How the client reaches the registry: GET of the address, at most `maxBytes`
// of body. Failures (network, time-outs, a body over the limit) throw.
using RegistryGet =
    std::function<boost::asio::awaitable<RegistryResponse>(std::string url, uint64_t maxBytes)>;

// The public package registry of the toolkit: package metadata (kept in memory
// for the life of the client), version archives and the Android facts of a
// published plugin version (kept on disk, so each version is fetched once).
//
// Everything from the registry is untrusted: package names must match
// ^[a-z0-9_]+$ and versions ^[0-9A-Za-z.+-]+$ before they name an address or a
// cache file (anything else answers none without a request), path segments are
// percent-encoded, an archive is fetched only from the registry's own origin
// (a foreign "archive_url" is replaced by the registry's archive path), bodies,
// archives and their unpacked size are capped, and each request has a time
// limit. Parsing and unpacking run on the blocking pool.
//
// Lives on the backend worker's event loop; shared by the rule engine and the
// AI agents (hold it by shared_ptr while a call runs). Overlapping calls for
// one package both ask the registry; the later answer stays in the cache.
class PackageRegistryClient {
 public:
  struct Limits {
    uint64_t maxMetadataBytes = uint64_t{16} * 1024 * 1024;
    uint64_t maxArchiveBytes = uint64_t{32} * 1024 * 1024;
    // What unpacking an archive may produce in all (a gzip bomb stops here).
    uint64_t maxUnpackedBytes = uint64_t{256} * 1024 * 1024;
    // A wanted file larger than this counts as missing.
    uint64_t maxFileBytes = uint64_t{4} * 1024 * 1024;
    std::chrono::milliseconds connectTimeout{20000};
    // Sending and reading one whole answer.
    std::chrono::milliseconds requestTimeout{60000};
  };

  struct Options {
    // Scheme and host without trailing "/".
    std::string baseUrl = "https://pub.dev";
    // The folder "autofix/pub" of the support folder.
    std::filesystem::path cacheDir;
    boost::asio::any_io_executor blockingExecutor;
    // Default: Beast over TCP/TLS (certificates verified, no redirects,
    // plain http only to loopback), with the limits below.
    RegistryGet get;
    Limits limits;
  };

  explicit PackageRegistryClient(Options options);

  static bool isValidName(std::string_view name);
  static bool isValidVersion(std::string_view version);

  const std::string& baseUrl() const { return options_.baseUrl; }
  // The registry's host name, as prompts and progress texts call it.
  std::string registryName() const;

  // The package's metadata; none for an invalid name, a status other than
  // 200, a network failure or a body that is no JSON (nothing is cached
  // then). Values of the wrong JSON type throw std::invalid_argument.
  boost::asio::awaitable<std::optional<PubPackageInfo>> package(std::string name);

  // The texts (UTF-8, malformed bytes replaced) of the wanted paths found as
  // regular files in the version's archive ("./" prefixes ignored); none for
  // an invalid name or version, a status other than 200, a network failure
  // or an archive that cannot be read or unpacks beyond its limit.
  boost::asio::awaitable<std::optional<std::map<std::string, std::string>>> archiveFiles(
      PubVersion version, std::string name, std::vector<std::string> paths);

  // The Android facts of the version: from the cache file
  // "v2-<name>-<version>.json" when it is valid JSON, else scanned from the
  // archive's "android/build.gradle.kts" (preferred) or
  // "android/build.gradle" and cached (write errors ignored). None when the
  // archive cannot be had. A cache file that exists but cannot be read throws
  // std::runtime_error.
  boost::asio::awaitable<std::optional<PluginAndroidInfo>> androidInfo(PubVersion version,
                                                                       std::string name);

  // The cache file of a version's Android facts.
  std::filesystem::path cacheFile(std::string_view name, std::string_view version) const;

  // The default GET over the network with these limits.
  static RegistryGet networkGet(const Limits& limits);

 private:
  // The address of the version's archive: its own when it lies on the
  // registry's origin, else the registry's archive path.
  std::string archiveAddress(const PubVersion& version, std::string_view name) const;

  Options options_;
  std::shared_ptr<std::map<std::string, PubPackageInfo, std::less<>>> cache_;
};

}  // namespace anvilo
