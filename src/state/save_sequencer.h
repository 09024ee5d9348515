#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>

#include "data/history_store.h"

namespace anvilo {

// Writes the snapshots of one file on the blocking pool, so that writing a
// large history never holds up the event loop. Snapshots are written in the
// order they were taken, one at a time; a snapshot taken while a write runs
// waits, and a newer one takes its place (whoever waited for the replaced one
// learns the newer one's result). Without a pool every write runs at once on
// the caller's thread, as it did before there was one.
//
// Lives on the event loop. The queue lives on a strand of the pool and is
// shared with the writes, so the sequencer may be destroyed while writes are
// pending: they still run, and joining the pool waits for them. The jobs must
// own everything they touch (HistoryStore::SaveJob does).
class SaveSequencer {
 public:
  using Outcome = Result<Unit, JsonStoreError>;

  explicit SaveSequencer(std::optional<boost::asio::any_io_executor> pool);
  ~SaveSequencer();
  SaveSequencer(const SaveSequencer&) = delete;
  SaveSequencer& operator=(const SaveSequencer&) = delete;

  // Writes the snapshot, now or after the write in progress; nobody hears of
  // the result (a failed write leaves the caller's state for the next save).
  void save(HistoryStore::SaveJob job);
  // The same, then completes on the awaiting coroutine's executor once this
  // snapshot, or one taken after it, is on disk, with that write's result.
  boost::asio::awaitable<Outcome> saveAndWait(HistoryStore::SaveJob job);

 private:
  struct Queue;
  using Waiter = std::function<void(const Outcome&)>;

  void enqueue(HistoryStore::SaveJob job, Waiter waiter);

  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace anvilo
