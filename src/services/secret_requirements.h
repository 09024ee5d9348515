#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/project.h"
#include "models/project_settings.h"
#include "models/secret_requirement.h"
#include "models/store_secret.h"
#include "models/token_source.h"

namespace anvilo {

// Lists what a project still needs on this Mac before it can be built and
// uploaded as configured: the Codemagic token, store credentials in the
// keychain, key files, the Android keystore, the iOS distribution certificate
// and the values left empty when its settings file was exported.
//
// Its three sources are seams: which store secrets the keychain holds for a
// project, where the Codemagic token comes from, and the program that lists
// the code-signing identities ("/usr/bin/security", started directly without a
// shell). "~" is the home folder of the environment ("HOME").
//
// Lives on the worker's event loop; it must outlive a running check.
class SecretRequirementsChecker {
 public:
  // The store secrets the keychain holds for the project id; may throw.
  using StoredSecrets = std::function<boost::asio::awaitable<std::set<StoreSecret>>(std::string)>;
  using TokenSourceReader = std::function<boost::asio::awaitable<TokenSource>()>;

  static constexpr std::string_view kSecurityProgram = "/usr/bin/security";

  SecretRequirementsChecker(StoredSecrets storedSecrets, TokenSourceReader codemagicTokenSource,
                            std::string securityProgram = std::string(kSecurityProgram));

  // The requirements in this order: Codemagic token, the store secrets and key
  // files of the upload modes (Android, iOS, Windows, macOS, Sparkle), Android
  // signing, iOS signing, then one entry per omitted value that the project
  // still addresses. Missing files and folders become missing entries or no
  // entry; a failing signing-identity listing gives an entry of unknown
  // status. Only a failure of the file system while reading an existing file,
  // or of the keychain query, is thrown.
  boost::asio::awaitable<std::vector<SecretRequirement>> check(
      Project project, std::vector<OmittedValue> omitted) const;

  // The development team of "ios/Runner.xcodeproj/project.pbxproj" below the
  // project folder; nothing when the file is missing or names none.
  static std::optional<std::string> developmentTeam(const std::filesystem::path& projectFolder);

  // The certificate name of the first line of "security find-identity" output
  // that names an Apple or iPhone distribution identity (of the team, when one
  // is given): the text between the first and the last double quote.
  static std::optional<std::string> distributionCertificate(
      const std::vector<std::string>& identityLines, const std::optional<std::string>& team);

 private:
  // The output lines of the identity listing; nothing when the program cannot
  // start or exits non-zero.
  boost::asio::awaitable<std::optional<std::vector<std::string>>> signingIdentities() const;
  boost::asio::awaitable<std::optional<SecretRequirement>> iosSigning(const Project& project) const;

  StoredSecrets storedSecrets_;
  TokenSourceReader codemagicTokenSource_;
  std::string securityProgram_;
};

// The Android signing requirement of the project: none unless its Gradle build
// file mentions "key.properties"; else whether "android/key.properties" names
// a keystore (its last storeFile line, "~" expanded, a relative path taken from
// "android/app") that exists. Throws only when an existing file cannot be read.
std::optional<SecretRequirement> androidSigningRequirement(const Project& project);

}  // namespace anvilo
