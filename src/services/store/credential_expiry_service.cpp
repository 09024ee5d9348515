#include "services/store/credential_expiry_service.h"

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/child_process.h"
#include "core/file_io.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "services/store/signing_credentials.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIosCertificateDetail =
    "In Xcode unter Settings → Accounts → Manage Certificates ein neues "
    "Apple-Distribution-Zertifikat anlegen.";
constexpr std::string_view kProfileDetail =
    "Im Apple Developer Portal unter Profiles neu erzeugen oder in Xcode „Automatically manage "
    "signing\" verwenden.";
constexpr std::string_view kDeveloperIdDetail =
    "Im Apple Developer Portal unter Certificates ein neues „Developer ID Application\"-Zertifikat "
    "anlegen (nur der Account Holder) und in den Schlüsselbund des Build-Macs legen. Schon "
    "notarisierte Versionen laufen weiter.";
constexpr std::string_view kKeystoreDetail =
    "Mit Play App Signing lässt sich der Upload-Schlüssel in der Play Console unter Integrität der "
    "App zurücksetzen.";
constexpr std::string_view kClientSecretDetail =
    "Im Azure-Portal unter App-Registrierungen → Zertifikate & Geheimnisse einen neuen Schlüssel "
    "anlegen und in der Store-Einrichtung eintragen.";

// What a tool printed on its standard output and how it ended.
struct ToolOutcome {
  int exitCode = 0;
  std::string out;
  bool overflow = false;
};

// Runs the program directly with the environment; none when it cannot start. Standard error is
// dropped: nothing of it is shown, and keytool may echo what it was given there.
asio::awaitable<std::optional<ToolOutcome>> runTool(std::string program,
                                                    std::vector<std::string> args,
                                                    StringMap environment) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec process;
  process.executable = std::move(program);
  process.args = std::move(args);
  process.environment = std::move(environment);
  std::unique_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(executor, process);
  } catch (const std::system_error&) {
    // No such tool here (not a Mac, no Java): the source is simply absent.
    co_return std::nullopt;
  }
  ToolOutcome outcome;
  ChildProcess::ChunkHandler onChunk = [&outcome](bool isStdErr, std::string_view bytes) {
    if (isStdErr || outcome.overflow) return;
    if (outcome.out.size() + bytes.size() > CredentialExpiryService::kMaxToolOutput) {
      outcome.overflow = true;
      outcome.out.clear();
      return;
    }
    outcome.out += bytes;
  };
  outcome.exitCode = co_await child->runRaw(std::move(onChunk));
  co_return outcome;
}

// The standard output of a run that exited 0 within the size bound; none otherwise.
std::optional<std::string> successfulOutput(std::optional<ToolOutcome> outcome) {
  if (!outcome || outcome->exitCode != 0 || outcome->overflow) return std::nullopt;
  return std::move(outcome->out);
}

asio::awaitable<std::optional<ToolOutcome>> findCertificates(std::string securityProgram,
                                                             std::string name) {
  std::vector<std::string> args{"find-certificate", "-a", "-p", "-c", std::move(name)};
  co_return co_await runTool(std::move(securityProgram), std::move(args), inheritableEnvironment());
}

// The file's text; none when nothing is there. A file that is there but is no regular file, is
// larger than the bound or cannot be read throws, with the path and the reason.
std::optional<std::string> readProjectFile(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error || !fs::exists(status)) {
    if (!error || error == std::errc::no_such_file_or_directory ||
        error == std::errc::not_a_directory) {
      return std::nullopt;
    }
    throw std::system_error(error, "„" + file.string() + "\" kann nicht gelesen werden");
  }
  if (fs::is_regular_file(status)) {
    const uintmax_t size = fs::file_size(file, error);
    if (!error && size > CredentialExpiryService::kMaxFileBytes) {
      throw std::runtime_error("„" + file.string() + "\" ist zu groß (mehr als " +
                               std::to_string(CredentialExpiryService::kMaxFileBytes >> 20) +
                               " MiB).");
    }
  }
  std::string text;
  error = readWholeFile(file, text);
  if (error) throw std::system_error(error, "„" + file.string() + "\" kann nicht gelesen werden");
  if (text.size() > CredentialExpiryService::kMaxFileBytes) {
    throw std::runtime_error("„" + file.string() + "\" ist zu groß.");
  }
  return text;
}

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

fs::path projectFolder(const Project& project) { return fs::path(expandTilde(project.path)); }

// The project builds for iOS: an iOS upload mode or an iOS preset, and an "ios" folder either way.
bool buildsIos(const Project& project) {
  const bool wanted =
      project.uploadConfig.iosMode != IosUploadMode::none ||
      std::any_of(project.presets.begin(), project.presets.end(),
                  [](const BuildPreset& preset) { return preset.platform == BuildPlatform::ios; });
  return wanted && isDirectory(projectFolder(project) / "ios");
}

bool needsDeveloperId(const Project& project) {
  const MacosUploadMode mode = project.uploadConfig.macosMode;
  return mode == MacosUploadMode::github || mode == MacosUploadMode::webhook ||
         mode == MacosUploadMode::artifact;
}

void sortLatestFirst(std::vector<CertificateInfo>& certificates) {
  std::stable_sort(
      certificates.begin(), certificates.end(),
      [](const CertificateInfo& a, const CertificateInfo& b) { return a.notAfter > b.notAfter; });
}

void addIosEntries(const Project& project, const std::vector<CertificateInfo>& certificates,
                   const std::vector<ProvisioningProfileInfo>& profiles,
                   std::vector<CredentialExpiry>& entries) {
  const std::optional<std::string> pbxproj =
      readProjectFile(projectFolder(project) / "ios" / "Runner.xcodeproj" / "project.pbxproj");
  const std::optional<std::string> team =
      pbxproj ? CredentialExpiryService::developmentTeam(*pbxproj) : std::nullopt;
  std::optional<std::string> bundleId;
  if (project.bundleId && !trim(*project.bundleId).empty()) {
    bundleId = std::string(trim(*project.bundleId));
  } else if (pbxproj) {
    bundleId = CredentialExpiryService::mainBundleId(*pbxproj);
  }

  std::vector<CertificateInfo> candidates;
  for (const CertificateInfo& certificate : certificates) {
    if (!team || certificate.teamId() == team) candidates.push_back(certificate);
  }
  sortLatestFirst(candidates);
  CredentialExpiry certificateEntry{.kind = CredentialKind::iosCertificate,
                                    .projectId = project.id,
                                    .detail = std::string(kIosCertificateDetail)};
  if (candidates.empty()) {
    certificateEntry.name = "kein Distribution-Zertifikat";
    if (team) certificateEntry.name += " für Team " + *team;
  } else {
    certificateEntry.name = candidates.front().commonName.value_or("Distribution-Zertifikat");
    certificateEntry.expiresAt = candidates.front().notAfter;
  }
  entries.push_back(std::move(certificateEntry));
  if (!bundleId) return;

  const ProvisioningProfileInfo* best = nullptr;
  for (const ProvisioningProfileInfo& profile : profiles) {
    if (!profile.distribution || !profile.matches(*bundleId)) continue;
    if (team && profile.teamIdentifier && *profile.teamIdentifier != *team) continue;
    // Latest first, the earlier of equal expirations.
    if (best == nullptr || profile.expiration > best->expiration) best = &profile;
  }
  if (best == nullptr) return;
  entries.push_back(CredentialExpiry{.kind = CredentialKind::provisioningProfile,
                                     .name = best->name,
                                     .expiresAt = best->expiration,
                                     .projectId = project.id,
                                     .detail = std::string(kProfileDetail)});
}

CredentialExpiry developerIdEntry(const Project& project,
                                  const std::vector<CertificateInfo>& certificates) {
  const std::string identity(trim(project.uploadConfig.macSignIdentity.value_or("")));
  const CertificateInfo* first = nullptr;
  for (const CertificateInfo& certificate : certificates) {
    if (identity.empty() || certificate.commonName == identity) {
      first = &certificate;
      break;
    }
  }
  CredentialExpiry entry{.kind = CredentialKind::developerIdCertificate,
                         .projectId = project.id,
                         .detail = std::string(kDeveloperIdDetail)};
  if (first == nullptr) {
    entry.name = "kein Developer-ID-Zertifikat im Schlüsselbund";
  } else {
    entry.name = first->commonName.value_or("Developer ID Application");
    entry.expiresAt = first->notAfter;
  }
  return entry;
}

}  // namespace

CredentialExpiryService::CredentialExpiryService(std::string securityProgram, Readers readers,
                                                 std::string keytoolProgram)
    : readers_(std::move(readers)) {
  // The defaults are plain lambdas that hand back the static coroutine's awaitable: its parameters
  // are copied into its own frame, so nothing depends on the lambda's lifetime.
  if (!readers_.distributionCertificates) {
    readers_.distributionCertificates = [securityProgram] {
      return securityDistributionCertificates(securityProgram);
    };
  }
  if (!readers_.developerIdCertificates) {
    readers_.developerIdCertificates = [securityProgram] {
      return securityDeveloperIdCertificates(securityProgram);
    };
  }
  if (!readers_.profileFiles) readers_.profileFiles = [] { return defaultProfileFiles(); };
  if (!readers_.decodeProfile) {
    readers_.decodeProfile = [securityProgram](fs::path profile) {
      return securityDecodeProfile(securityProgram, std::move(profile));
    };
  }
  if (!readers_.keystoreCertificates) {
    readers_.keystoreCertificates = [keytoolProgram](fs::path keystore, std::string password,
                                                     std::optional<std::string> alias) {
      return keytoolCertificates(keytoolProgram, std::move(keystore), std::move(password),
                                 std::move(alias));
    };
  }
}

asio::awaitable<std::vector<CredentialExpiry>> CredentialExpiryService::check(
    std::vector<Project> projects) const {
  std::vector<CredentialExpiry> iosEntries;
  std::vector<CredentialExpiry> developerIdEntries;
  std::vector<CredentialExpiry> otherEntries;

  std::vector<const Project*> iosProjects;
  std::vector<const Project*> developerIdProjects;
  for (const Project& project : projects) {
    if (buildsIos(project)) iosProjects.push_back(&project);
    if (needsDeveloperId(project)) developerIdProjects.push_back(&project);
  }

  if (!iosProjects.empty()) {
    const std::optional<std::string> pem = co_await readers_.distributionCertificates();
    const std::vector<CertificateInfo> certificates = parsePemCertificates(pem.value_or(""));
    std::vector<ProvisioningProfileInfo> profiles;
    std::vector<fs::path> files = readers_.profileFiles();
    for (fs::path& file : files) {
      const std::optional<std::string> xml = co_await readers_.decodeProfile(std::move(file));
      if (!xml) continue;
      if (std::optional<ProvisioningProfileInfo> profile = parseProvisioningProfile(*xml)) {
        profiles.push_back(std::move(*profile));
      }
    }
    for (const Project* project : iosProjects) {
      addIosEntries(*project, certificates, profiles, iosEntries);
    }
  }

  if (!developerIdProjects.empty()) {
    const std::optional<std::string> pem = co_await readers_.developerIdCertificates();
    std::vector<CertificateInfo> certificates = parsePemCertificates(pem.value_or(""));
    sortLatestFirst(certificates);
    for (const Project* project : developerIdProjects) {
      developerIdEntries.push_back(developerIdEntry(*project, certificates));
    }
  }

  for (const Project& project : projects) {
    if (std::optional<CredentialExpiry> keystore = co_await androidKeystore(project)) {
      otherEntries.push_back(std::move(*keystore));
    }
    const UploadConfig& config = project.uploadConfig;
    if (config.windowsMode != WindowsUploadMode::none && config.msClientSecretExpiresAt) {
      otherEntries.push_back(CredentialExpiry{.kind = CredentialKind::msClientSecret,
                                              .name = "Geheimer Schlüssel der Entra-App",
                                              .expiresAt = config.msClientSecretExpiresAt,
                                              .projectId = project.id,
                                              .detail = std::string(kClientSecretDetail)});
    }
  }

  std::vector<CredentialExpiry> entries = std::move(iosEntries);
  for (CredentialExpiry& entry : developerIdEntries) entries.push_back(std::move(entry));
  for (CredentialExpiry& entry : otherEntries) entries.push_back(std::move(entry));
  co_return entries;
}

asio::awaitable<std::optional<CredentialExpiry>> CredentialExpiryService::androidKeystore(
    const Project& project) const {
  const fs::path android = projectFolder(project) / "android";
  const std::optional<std::string> text = readProjectFile(android / "key.properties");
  if (!text) co_return std::nullopt;
  const std::map<std::string, std::string> properties = parseProperties(*text);
  const auto storeFile = properties.find("storeFile");
  const auto storePassword = properties.find("storePassword");
  if (storeFile == properties.end() || storePassword == properties.end()) co_return std::nullopt;

  fs::path keystore = expandTilde(storeFile->second);
  if (keystore.is_relative()) keystore = android / "app" / keystore;
  keystore = keystore.lexically_normal();
  if (!isRegularFile(keystore)) co_return std::nullopt;

  std::optional<std::string> alias;
  if (const auto found = properties.find("keyAlias"); found != properties.end()) {
    alias = found->second;
  }
  const std::optional<std::string> pem =
      co_await readers_.keystoreCertificates(keystore, storePassword->second, alias);
  const std::vector<CertificateInfo> certificates = parsePemCertificates(pem.value_or(""));
  const CertificateInfo* earliest = nullptr;
  for (const CertificateInfo& certificate : certificates) {
    // Of equal dates the later one in the output.
    if (earliest == nullptr || certificate.notAfter <= earliest->notAfter) earliest = &certificate;
  }
  if (earliest == nullptr) co_return std::nullopt;

  std::string name;
  if (alias) {
    name = *alias;
  } else if (earliest->commonName) {
    name = *earliest->commonName;
  } else {
    name = keystore.filename().string();
  }
  co_return CredentialExpiry{.kind = CredentialKind::androidKeystore,
                             .name = std::move(name),
                             .expiresAt = earliest->notAfter,
                             .projectId = project.id,
                             .detail = std::string(kKeystoreDetail)};
}

std::map<std::string, std::string> CredentialExpiryService::parseProperties(std::string_view text) {
  static const Regex kLine(R"(^\s*([\w.]+)\s*[=:]\s*(.*?)\s*$)");
  std::map<std::string, std::string> properties;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // "\r\n" is one break.
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);

    const size_t first = line.find_first_not_of(" \t\f\v");
    if (first != std::string_view::npos && line[first] == '#') continue;
    if (const std::optional<RegexMatch> match = kLine.find(line)) {
      properties[std::string(match->str(1))] = std::string(match->str(2));
    }
  }
  return properties;
}

std::optional<std::string> CredentialExpiryService::mainBundleId(std::string_view pbxproj) {
  static const Regex kIdentifier(R"re(PRODUCT_BUNDLE_IDENTIFIER = "?([A-Za-z0-9.\-]+)"?;)re");
  std::vector<std::string> identifiers;
  std::set<std::string> seen;
  for (const RegexMatch& match : kIdentifier.findAll(pbxproj)) {
    std::string identifier(match.str(1));
    if (seen.insert(identifier).second) identifiers.push_back(std::move(identifier));
  }
  std::optional<std::string> shortest;
  for (std::string& identifier : identifiers) {
    const bool testTarget =
        identifier.ends_with("Tests") || identifier.find(".RunnerTests") != std::string::npos;
    if (testTarget || identifier.find('.') == std::string::npos) continue;
    if (!shortest || identifier.size() < shortest->size()) shortest = std::move(identifier);
  }
  return shortest;
}

std::optional<std::string> CredentialExpiryService::developmentTeam(std::string_view pbxproj) {
  static const Regex kTeam(R"re(DEVELOPMENT_TEAM = "?([A-Z0-9]{10})"?;)re");
  const std::optional<RegexMatch> match = kTeam.find(pbxproj);
  if (!match) return std::nullopt;
  return std::string(match->str(1));
}

asio::awaitable<std::optional<std::string>>
CredentialExpiryService::securityDistributionCertificates(std::string securityProgram) {
  static constexpr std::string_view kNames[] = {"Apple Distribution", "iPhone Distribution"};
  std::string pem;
  bool started = false;
  for (const std::string_view name : kNames) {
    std::string certificateName(name);
    std::optional<ToolOutcome> outcome =
        co_await findCertificates(securityProgram, std::move(certificateName));
    if (!outcome) continue;
    started = true;
    if (std::optional<std::string> out = successfulOutput(std::move(outcome))) {
      pem += *out;
      pem += '\n';
    }
  }
  if (!started) co_return std::nullopt;
  co_return pem;
}

asio::awaitable<std::optional<std::string>>
CredentialExpiryService::securityDeveloperIdCertificates(std::string securityProgram) {
  std::optional<ToolOutcome> outcome =
      co_await findCertificates(std::move(securityProgram), "Developer ID Application");
  co_return successfulOutput(std::move(outcome));
}

std::vector<fs::path> CredentialExpiryService::defaultProfileFiles() {
  const char* homeVariable = std::getenv("HOME");
  const fs::path home(homeVariable != nullptr ? homeVariable : "");
  const fs::path folders[] = {
      home / "Library" / "MobileDevice" / "Provisioning Profiles",
      home / "Library" / "Developer" / "Xcode" / "UserData" / "Provisioning Profiles",
  };
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    if (!isDirectory(folder)) continue;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) throw std::system_error(error, "„" + folder.string() + "\" lässt sich nicht lesen");
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& path = entries->path();
      std::error_code typeError;
      if (path.filename().string().ends_with(".mobileprovision") &&
          entries->is_regular_file(typeError)) {
        files.push_back(path);
      }
    }
    if (error) throw std::system_error(error, "„" + folder.string() + "\" lässt sich nicht lesen");
  }
  return files;
}

asio::awaitable<std::optional<std::string>> CredentialExpiryService::securityDecodeProfile(
    std::string securityProgram, fs::path profile) {
  std::vector<std::string> args{"cms", "-D", "-i", profile.string()};
  std::optional<ToolOutcome> outcome =
      co_await runTool(std::move(securityProgram), std::move(args), inheritableEnvironment());
  co_return successfulOutput(std::move(outcome));
}

asio::awaitable<std::optional<std::string>> CredentialExpiryService::keytoolCertificates(
    std::string keytoolProgram, fs::path keystore, std::string password,
    std::optional<std::string> alias) {
  std::vector<std::string> args{"-list",          "-rfc",
                                "-keystore",      keystore.string(),
                                "-storepass:env", std::string(kKeystorePasswordVariable)};
  if (alias) {
    args.emplace_back("-alias");
    args.push_back(std::move(*alias));
  }
  StringMap environment = inheritableEnvironment();
  environment.set(std::string(kKeystorePasswordVariable), std::move(password));
  std::optional<ToolOutcome> outcome =
      co_await runTool(std::move(keytoolProgram), std::move(args), std::move(environment));
  co_return successfulOutput(std::move(outcome));
}

}  // namespace anvilo
