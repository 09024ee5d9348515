#include "state/save_sequencer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <utility>
#include <vector>

#include "core/completion.h"
#include "core/spawn.h"

namespace anvilo {

namespace asio = boost::asio;

// The snapshot waiting for its turn; touched only on the strand.
struct SaveSequencer::Queue {
  struct Pending {
    HistoryStore::SaveJob job;
    std::vector<Waiter> waiters;
  };
  std::optional<Pending> waiting;
  bool drainPosted = false;
};

namespace {

SaveSequencer::Outcome runJob(const HistoryStore::SaveJob& job) {
  try {
    return job();
  } catch (...) {
    // The jobs report their failures as values; this is the last resort.
    logUnexpected("Speichern", std::current_exception());
    return Err{
        JsonStoreError{"Datei nicht schreibbar: " + describeException(std::current_exception()), "",
                       std::nullopt, std::nullopt}};
  }
}

}  // namespace

SaveSequencer::SaveSequencer(std::optional<asio::any_io_executor> pool)
    : queue_(std::make_shared<Queue>()) {
  if (pool) strand_.emplace(asio::make_strand(*pool));
}

SaveSequencer::~SaveSequencer() = default;

void SaveSequencer::save(HistoryStore::SaveJob job) { enqueue(std::move(job), nullptr); }

asio::awaitable<SaveSequencer::Outcome> SaveSequencer::saveAndWait(HistoryStore::SaveJob job) {
  if (!strand_) co_return runJob(job);
  struct Wait {
    explicit Wait(asio::any_io_executor executor) : done(std::move(executor)) {}
    Completion done;
    std::optional<Outcome> outcome;
  };
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<Wait>(executor);
  enqueue(std::move(job), [executor, wait](const Outcome& outcome) mutable {
    // The result goes to the awaiting side together with this hold on the
    // wait, so that its timer ends where it was made.
    asio::post(executor, [wait = std::move(wait), outcome] {
      wait->outcome = outcome;
      wait->done.complete();
    });
  });
  co_await wait->done.wait();
  co_return std::move(*wait->outcome);
}

void SaveSequencer::enqueue(HistoryStore::SaveJob job, Waiter waiter) {
  if (!strand_) {
    Outcome outcome = runJob(job);
    if (waiter) waiter(outcome);
    return;
  }
  auto strand = *strand_;
  asio::post(strand,
             [queue = queue_, strand, job = std::move(job), waiter = std::move(waiter)]() mutable {
               if (queue->waiting) {
                 queue->waiting->job = std::move(job);
               } else {
                 queue->waiting.emplace(Queue::Pending{std::move(job), {}});
               }
               if (waiter) queue->waiting->waiters.push_back(std::move(waiter));
               if (queue->drainPosted) return;
               // Runs after the requests already queued on the strand, so a burst of
               // them is written once, as its newest snapshot.
               queue->drainPosted = true;
               asio::post(strand, [queue] {
                 queue->drainPosted = false;
                 if (!queue->waiting) return;
                 Queue::Pending pending = std::move(*queue->waiting);
                 queue->waiting.reset();
                 const Outcome outcome = runJob(pending.job);
                 for (Waiter& waiter : pending.waiters) waiter(outcome);
               });
             });
}

}  // namespace anvilo
