#pragma once

#include <QCoroTask>
#include <QObject>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace anvilo {

namespace client {
class GitApi;
}

// How many commits a ref has gained since a commit, per (folder, commit, ref),
// each asked of the backend once while the owner lives (the overview drops it
// when it is left, so the counts are asked again the next time). UI thread
// only; `git` outlives it.
class CommitCounts : public QObject {
  Q_OBJECT

 public:
  struct Key {
    std::string path;
    std::string commit;
    std::string ref;
    auto operator<=>(const Key&) const = default;
  };

  explicit CommitCounts(client::GitApi& git, QObject* parent = nullptr);

  // The count once it has arrived; none while it loads and when git could not
  // count. The first ask for a key starts its request.
  std::optional<int64_t> count(const Key& key);

 signals:
  // A count (or the news that there is none) arrived for `key`.
  void arrived(const anvilo::CommitCounts::Key& key);

 private:
  QCoro::Task<void> fetch(Key key);

  client::GitApi& git_;
  // Absent: never asked; none inside: still loading or not countable.
  std::map<Key, std::optional<int64_t>> counts_;
};

}  // namespace anvilo
