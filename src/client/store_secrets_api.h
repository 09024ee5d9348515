#pragma once

#include <QCoroTask>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "client/api_client.h"
#include "models/store_secret.h"

namespace anvilo::client {

// A secret test that the backend ran and answered as failed; `message` is
// its text, possibly empty.
class StoreTestFailure : public std::runtime_error {
 public:
  explicit StoreTestFailure(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The per-project store secrets that the backend keeps in the keychain:
// which are stored, testing and saving them, reading a picked key file, and a
// new update-signing key. Secrets travel only in request bodies and never
// come back. Every path starts with "/projects/<id>" with the id
// percent-encoded, so an id with "/" or " " stays one segment. Holds only
// the client, which must outlive it. Failures reach the caller as
// ApiException; an answer of the wrong shape as std::invalid_argument. UI
// thread only.
class StoreSecretsApi {
 public:
  explicit StoreSecretsApi(ApiClient& api) : api_(api) {}

  // GET "/projects/<id>/store-secrets": the stored secrets (unknown keys and
  // non-texts skipped, repeats once), the service account's e-mail and the
  // Sparkle public key.
  QCoro::Task<StoreSecretsStatus> status(std::string projectId) const;
  // Only the stored secrets of status().
  QCoro::Task<std::set<StoreSecret>> stored(std::string projectId) const;
  // POST ".../store-secrets/test" with {"secret", "input", "params"}; without
  // `input` the key "input" is left out and the backend tests the stored
  // secret. Yields the backend's message when its "ok" is the boolean true;
  // otherwise throws StoreTestFailure with that message ("" when missing).
  QCoro::Task<std::string> test(std::string projectId, StoreSecret secret,
                                std::optional<SecretInput> input,
                                std::map<std::string, std::string> params = {}) const;
  // POST ".../store-secrets/inspect" with {"secret", "path"}: the backend
  // reads the file and keeps its content under the answer's draft.
  QCoro::Task<SecretFileInfo> inspectFile(std::string projectId, StoreSecret secret,
                                          std::string path) const;
  // POST ".../store-secrets/save" with {"remove": keys, "write": {key:
  // input}}: the backend removes, then writes in the secrets' declaration
  // order (the map's order) and stops at the first failure. Yields its error text, none on success.
  QCoro::Task<std::optional<std::string>> save(std::string projectId, std::set<StoreSecret> remove,
                                               std::map<StoreSecret, SecretInput> write) const;
  // POST ".../store-secrets/sparkle-key" without a body: a new Ed25519 pair
  // whose private key the backend holds as the answer's draft.
  QCoro::Task<SecretFileInfo> generateSparkleKey(std::string projectId) const;

 private:
  static std::string base(const std::string& projectId);

  ApiClient& api_;
};

}  // namespace anvilo::client
