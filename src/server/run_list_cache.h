#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/encoded_json.h"
#include "state/runs_notifier.h"

namespace anvilo {

// The run list as GET "/api/v1/runs" sends it, encoded once per list instead
// of once per request: the same text as dumpJson of the list of every run's
// toJson(). Runs are immutable and shared between successive lists, so a list
// made of the same objects has the same text, and a run that is still the same
// object keeps its encoding when others change. Lives on the worker's loop.
class RunListCache {
 public:
  // With `idleRelease`, the text is let go once no request has come for that
  // long: a long history's text is the largest thing the worker holds, and it
  // is asked for mostly when a client (re)connects, while writing it again
  // from the runs takes a few tens of milliseconds on the pool. Zero keeps it.
  explicit RunListCache(std::chrono::milliseconds idleRelease = {}) : idleRelease_(idleRelease) {}

  // The encoded list; the same object as long as the list holds the same runs
  // in the same order. Encodes only runs it has not seen in the last list.
  std::shared_ptr<const EncodedJson> encode(const RunList& runs);

  // The same, with the text written on `pool` from the list as given and the
  // last text, so a long history's ~14 MB never hold up the loop; the loop
  // only takes the finished text over. A request for the list that is being
  // written waits for that text instead of writing it again. Started once the
  // history is loaded, this has the first answer ready when the window asks.
  static boost::asio::awaitable<std::shared_ptr<const EncodedJson>> encodeOnPool(
      std::shared_ptr<RunListCache> cache, RunList runs, boost::asio::any_io_executor pool);

  // How many runs the last new text had to encode afresh (the others were
  // copied from the text before).
  size_t lastEncodedRuns() const { return lastEncodedRuns_; }

 private:
  // Where one run's encoding is in the text.
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  };
  // A text with its runs' places, as the pool hands it back.
  struct Written {
    std::string text;
    std::vector<Span> spans;
    size_t fresh = 0;
  };
  struct Pending;

  // Where each run of the last text is in it.
  using Known = std::unordered_map<const BuildRun*, Span>;

  // Touches nothing but its arguments, so it may run on the pool; with
  // `helpers` (the pool it runs on), a long list is written in parts there
  // side by side.
  static Written write(const RunList& runs, const RunList& beforeRuns,
                       const std::vector<Span>& beforeSpans, const std::string* before,
                       const boost::asio::any_io_executor* helpers = nullptr);
  // Appends runs[first, last), each after a comma but the list's first,
  // copying the encodings of runs in `known` from `before`.
  static void writeRuns(Written& out, const RunList& runs, size_t first, size_t last,
                        const Known& known, const std::string* before);
  void keep(RunList runs, Written written);
  // A request was answered: the text is let go after the idle time unless
  // another one comes first.
  static void served(const std::shared_ptr<RunListCache>& cache,
                     const boost::asio::any_io_executor& loop,
                     const boost::asio::any_io_executor& pool);
  void release(const boost::asio::any_io_executor& pool);

  // The list last encoded; holding its runs keeps their identities from being
  // reused by new objects.
  RunList runs_;
  std::vector<Span> spans_;
  std::shared_ptr<const EncodedJson> encoded_;
  size_t lastEncodedRuns_ = 0;
  // The list being written on the pool, if any.
  std::shared_ptr<Pending> pending_;
  // Writings in the order they started; a text that comes back after a later
  // one is not kept, the later list being the one asked for next.
  uint64_t started_ = 0;
  uint64_t kept_ = 0;
  std::chrono::milliseconds idleRelease_;
  std::unique_ptr<boost::asio::steady_timer> idle_;
  uint64_t served_ = 0;
};

}  // namespace anvilo
