#include "server/run_list_cache.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <unordered_map>
#include <utility>

#include "core/on_pool.h"
#include "data/history_documents.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

bool sameRuns(const RunList& a, const RunList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedRun& x, const SharedRun& y) { return x.get() == y.get(); });
}

}  // namespace

// Those who wait for a text being written wait on a timer that never expires;
// the writer cancels it when the text is there.
struct RunListCache::Pending {
  explicit Pending(const asio::any_io_executor& loop, RunList list)
      : runs(std::move(list)), done(loop, asio::steady_timer::time_point::max()) {}
  RunList runs;
  asio::steady_timer done;
  std::shared_ptr<const EncodedJson> result;
  std::exception_ptr error;
};

RunListCache::Written RunListCache::write(const RunList& runs, const RunList& beforeRuns,
                                          const std::vector<Span>& beforeSpans,
                                          const std::string* before) {
  std::unordered_map<const BuildRun*, Span> known;
  known.reserve(beforeRuns.size());
  for (size_t i = 0; i < beforeRuns.size(); ++i) known.emplace(beforeRuns[i].get(), beforeSpans[i]);

  Written written;
  std::string& text = written.text;
  // More than a compact run with artifacts and a checklist takes: growing
  // the text would copy it and leave the smaller block behind in the pool
  // thread's heap, while room never written to costs no memory.
  text.reserve(before ? before->size() + before->size() / 8 : runs.size() * 2048 + 2);
  written.spans.reserve(runs.size());
  // Straight into the text, as the run history is written: a Json tree per
  // run cost more than the text itself.
  LocalTimeFormatter times;
  text.push_back('[');
  for (const SharedRun& run : runs) {
    if (text.size() > 1) text.push_back(',');
    Span span{text.size(), 0};
    auto found = known.find(run.get());
    if (found != known.end()) {
      text.append(*before, found->second.offset, found->second.size);
    } else {
      appendRunJson(text, times, *run);
      ++written.fresh;
    }
    span.size = text.size() - span.offset;
    written.spans.push_back(span);
  }
  text.push_back(']');
  return written;
}

void RunListCache::keep(RunList runs, Written written) {
  runs_ = std::move(runs);
  spans_ = std::move(written.spans);
  encoded_ = std::make_shared<const EncodedJson>(std::move(written.text));
  lastEncodedRuns_ = written.fresh;
}

std::shared_ptr<const EncodedJson> RunListCache::encode(const RunList& runs) {
  if (encoded_ && sameRuns(runs, runs_)) return encoded_;
  const std::string* before = encoded_ ? encoded_->text().get() : nullptr;
  Written written = write(runs, runs_, spans_, before);
  kept_ = ++started_;
  keep(runs, std::move(written));
  return encoded_;
}

asio::awaitable<std::shared_ptr<const EncodedJson>> RunListCache::encodeOnPool(
    std::shared_ptr<RunListCache> cache, RunList runs, asio::any_io_executor pool) {
  if (cache->encoded_ && sameRuns(runs, cache->runs_)) co_return cache->encoded_;
  if (std::shared_ptr<Pending> pending = cache->pending_;
      pending && sameRuns(runs, pending->runs)) {
    boost::system::error_code cancelled;
    co_await pending->done.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (pending->error) std::rethrow_exception(pending->error);
    co_return pending->result;
  }

  const asio::any_io_executor loop = co_await asio::this_coro::executor;
  auto pending = std::make_shared<Pending>(loop, runs);
  cache->pending_ = pending;
  const uint64_t order = ++cache->started_;
  // A snapshot of everything the writer reads: the runs are immutable, the
  // last text is shared and never changed.
  auto work = [runs, beforeRuns = cache->runs_, beforeSpans = cache->spans_,
               before = cache->encoded_] {
    return write(runs, beforeRuns, beforeSpans, before ? before->text().get() : nullptr);
  };
  try {
    Written written = co_await onPool(pool, std::move(work));
    if (order > cache->kept_) {
      cache->kept_ = order;
      cache->keep(std::move(runs), std::move(written));
      pending->result = cache->encoded_;
    } else {
      pending->result = std::make_shared<const EncodedJson>(std::move(written.text));
    }
  } catch (...) {
    pending->error = std::current_exception();
  }
  if (cache->pending_ == pending) cache->pending_.reset();
  pending->done.cancel();
  if (pending->error) std::rethrow_exception(pending->error);
  co_return pending->result;
}

}  // namespace anvilo
