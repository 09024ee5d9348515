/*
 * Fetches the expiry list and fetches it again when the configured projects change. Each load()
 * takes a number from generation_ and writes its outcome only if no later load has taken one
 * since; followProjects() compares the current projects with those the newest load started with.
 */
#include "client/credential_expiry_notifier.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "client/logged_task.h"

namespace anvilo::client {

CredentialExpiryNotifier::CredentialExpiryNotifier(ApiClient& api, ConfigNotifier& config,
                                                   QObject* parent)
    : QObject(parent), api_(api), config_(config) {
  connect(&config_, &ConfigNotifier::changed, this, &CredentialExpiryNotifier::followProjects);
}

void CredentialExpiryNotifier::followProjects() {
  // Nobody asked for the list yet: start-up (or whoever needs it) loads it.
  if (!loadedFor_ || *loadedFor_ == config_.state().config.projects) return;
  startLogged(load(), "Ablaufdaten der Zugänge neu laden");
}

QCoro::Task<void> CredentialExpiryNotifier::load() {
  QPointer<CredentialExpiryNotifier> self(this);
  const uint64_t generation = ++generation_;
  // Noted before the request, so configuration changes that leave the projects alone start
  // nothing, even after a failed load.
  loadedFor_ = config_.state().config.projects;
  loading_ = true;
  emit changed();
  std::vector<CredentialExpiry> entries;
  std::exception_ptr failure;
  try {
    QCoro::Task<Json> request = api_.getList("/credentials/expiry");
    const Json answer = co_await std::move(request);
    for (const Json& item : answer) entries.push_back(CredentialExpiry::fromJson(item));
  } catch (...) {
    failure = std::current_exception();
  }
  // If load 2 starts while load 1 waits, load 1 finds 1 != 2 here and leaves loading_ to load 2.
  if (!self || generation != generation_) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  loading_ = false;
  if (failure) {
    error_ = failureMessage(failure);
    emit changed();
    std::rethrow_exception(failure);
  }
  state_ = std::move(entries);
  hasData_ = true;
  error_.reset();
  emit changed();
}

}  // namespace anvilo::client
