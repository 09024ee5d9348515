/*
 * Answers from a map at once and fills it in the background: count() starts fetch() for a new key,
 * and fetch() stores the result and emits arrived().
 */
#include "ui/overview/commit_counts.h"

#include <QDebug>
#include <QPointer>
#include <exception>

#include "client/git_api.h"
#include "client/logged_task.h"

namespace anvilo {

CommitCounts::CommitCounts(client::GitApi& git, QObject* parent) : QObject(parent), git_(git) {}

std::optional<int64_t> CommitCounts::count(const Key& key) {
  // The entry goes in before the request starts, so asking again while it loads sends no second
  // one.
  auto [found, added] = counts_.try_emplace(key);
  if (added) client::startLogged(fetch(key), "Commits seit dem Upload zählen");
  return found->second;
}

QCoro::Task<void> CommitCounts::fetch(Key key) {
  QPointer<CommitCounts> self(this);
  std::optional<int64_t> counted;
  try {
    QCoro::Task<std::optional<int64_t>> request = git_.commitsSince(key.path, key.commit, key.ref);
    counted = co_await std::move(request);
  } catch (const std::exception& error) {
    // Not a git folder or the backend away: the line leaves the count out.
    qInfo() << "Commits seit" << key.commit.c_str() << "nicht gezählt:" << error.what();
  }
  // The object may have been destroyed during co_await; from there on no member is touched before
  // this check.
  if (!self) co_return;
  counts_[key] = counted;
  emit arrived(key);
}

}  // namespace anvilo
