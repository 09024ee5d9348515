/*
 * Keeps the secrets reported as stored apart from the changes still waiting, and works out from
 * both which secrets count as present. A secret waits as a write or as a removal but not as both,
 * since write and remove each clear the other entry.
 */
#include "ui/setup/store_setup_state.h"

#include <algorithm>

namespace anvilo {

// `config` is declared before original_ and so is copied from the parameter before that is moved
// from. Swapping the two declarations would break this.
StoreSetupState::StoreSetupState(UploadConfig config)
    : config(config), original_(std::move(config)) {}

void StoreSetupState::setStatus(const StoreSecretsStatus& status) {
  stored_ = status.stored;
  storedPlayEmail_ = status.playEmail;
  storedSparklePublicKey_ = status.sparklePublicKey;
  // A new key waiting to be saved stays the one shown.
  if (pendingWrite(StoreSecret::sparkleKey) == nullptr) {
    sparklePublicKey = status.sparklePublicKey;
  }
}

bool StoreSetupState::isStored(StoreSecret secret) const {
  return std::find(stored_.begin(), stored_.end(), secret) != stored_.end();
}

bool StoreSetupState::isRemoval(StoreSecret secret) const {
  return std::find(removals_.begin(), removals_.end(), secret) != removals_.end();
}

bool StoreSetupState::has(StoreSecret secret) const {
  return pendingWrite(secret) != nullptr || (isStored(secret) && !isRemoval(secret));
}

const SecretInput* StoreSetupState::pendingWrite(StoreSecret secret) const {
  for (const auto& [pending, input] : writes_) {
    if (pending == secret) return &input;
  }
  return nullptr;
}

void StoreSetupState::write(StoreSecret secret, SecretInput input) {
  std::erase(removals_, secret);
  for (auto& [pending, value] : writes_) {
    if (pending == secret) {
      value = std::move(input);
      return;
    }
  }
  writes_.emplace_back(secret, std::move(input));
}

void StoreSetupState::dropWrite(StoreSecret secret) {
  std::erase_if(writes_, [secret](const auto& entry) { return entry.first == secret; });
}

void StoreSetupState::remove(StoreSecret secret) {
  if (!isRemoval(secret)) removals_.push_back(secret);
  dropWrite(secret);
  dropTest(secret);
}

bool StoreSetupState::testRunning(StoreSecret secret) const {
  auto found = tests.find(secret);
  return found != tests.end() && found->second.running();
}

std::vector<StoreSecret> StoreSetupState::afterFailedSave(const std::string& error) {
  // The backend's text starts with the label of the secret it stopped at.
  auto failed = std::find_if(writes_.begin(), writes_.end(), [&error](const auto& entry) {
    return error.starts_with(std::string(label(entry.first)) + " ließ sich nicht speichern");
  });
  if (failed == writes_.end()) return {};
  // The client sends the writes in the secrets' declaration order.
  const StoreSecret stop = failed->first;
  std::vector<StoreSecret> done;
  for (const auto& [secret, input] : writes_) {
    // Compares declaration order, not the position in writes_. With A, B and C declared in this
    // order and B failing, A is dropped even if it was entered last, while B and C stay.
    if (secret < stop) done.push_back(secret);
  }
  // Dropped in a second loop, because erasing from writes_ while iterating over it would
  // invalidate the iteration.
  for (StoreSecret secret : done) dropWrite(secret);
  removals_.clear();
  return done;
}

}  // namespace anvilo
