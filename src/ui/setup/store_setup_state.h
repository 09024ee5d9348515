#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/store_secret.h"
#include "models/upload_config.h"

namespace anvilo {

// The verdict of one connection test: `ok` is unset while it runs.
struct SecretTest {
  std::optional<bool> ok;
  std::string message;

  bool running() const { return !ok.has_value(); }
  bool operator==(const SecretTest&) const = default;
};

// A key file picked in the store set-up dialog: the path as chosen, the
// account's address where the file names one, and the error of the last
// inspection.
struct PickedKeyFile {
  std::optional<std::string> path;
  std::optional<std::string> email;
  std::optional<std::string> error;
};

// What the store set-up dialog holds while it is open, without its widgets:
// the working upload settings, the keychain's status and the keychain changes
// waiting for "Übernehmen". Pending values are secrets: this record is never
// logged, and it dies with the dialog. Plain value; UI thread only.
class StoreSetupState {
 public:
  explicit StoreSetupState(UploadConfig config);

  // The settings the dialog was opened with, and the working copy.
  const UploadConfig& original() const { return original_; }
  UploadConfig config;

  // The keychain's answer; until it arrives nothing counts as stored.
  void setStatus(const StoreSecretsStatus& status);
  bool isStored(StoreSecret secret) const;
  // The public key of the update key the keychain holds, from the status.
  const std::optional<std::string>& storedSparklePublicKey() const {
    return storedSparklePublicKey_;
  }
  const std::optional<std::string>& storedPlayEmail() const { return storedPlayEmail_; }

  // Present: written on "Übernehmen", or stored and not to be removed.
  bool has(StoreSecret secret) const;
  bool isRemoval(StoreSecret secret) const;
  const SecretInput* pendingWrite(StoreSecret secret) const;
  // Sets the secret's new value (keeping its place in the send order when it
  // had one) and takes it off the removals.
  void write(StoreSecret secret, SecretInput input);
  // Drops the new value; a stored secret is then kept.
  void dropWrite(StoreSecret secret);
  // Marks the secret for removal and drops its new value and its verdict.
  void remove(StoreSecret secret);

  // In the order they were made.
  const std::vector<StoreSecret>& removals() const { return removals_; }
  const std::vector<std::pair<StoreSecret, SecretInput>>& writes() const { return writes_; }

  // After a save that answered `error`: the keychain has done the removals
  // and every write sent before the one that failed (it writes in the order
  // sent, which is the secrets' declaration order, and stops at the first
  // failure, naming that secret's label). Those are dropped, so a retry
  // sends only the failed write and the ones after it.
  // An error that names no pending write (the request itself failed) keeps
  // everything. Gives the secrets whose writes were dropped.
  std::vector<StoreSecret> afterFailedSave(const std::string& error);

  std::map<StoreSecret, SecretTest> tests;
  void dropTest(StoreSecret secret) { tests.erase(secret); }
  bool testRunning(StoreSecret secret) const;

  PickedKeyFile playFile;
  PickedKeyFile ascFile;
  PickedKeyFile bucketFile;

  // The update key: the public key shown (the stored one, or that of a new
  // key waiting to be saved), the last generation or import error and the
  // result of the last Info.plist write.
  std::optional<std::string> sparklePublicKey;
  std::optional<std::string> sparkleError;
  std::optional<std::string> plistMessage;
  bool plistOk = false;

  bool saving = false;
  std::optional<std::string> saveError;

 private:
  UploadConfig original_;
  std::vector<StoreSecret> stored_;
  std::optional<std::string> storedSparklePublicKey_;
  std::optional<std::string> storedPlayEmail_;
  std::vector<std::pair<StoreSecret, SecretInput>> writes_;
  std::vector<StoreSecret> removals_;
};

}  // namespace anvilo
