#include "server/run_list_cache.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <exception>
#include <functional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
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

namespace {

// A list this long is written in parts side by side, each part at least this
// many runs.
constexpr size_t kRunsPerPart = 1000;
constexpr size_t kMostParts = 4;
// A part's text is dropped once copied, and the whole text when it is let
// go. glibc always maps a block this large afresh and hands it back when
// freed; a smaller one may stay in a pool thread's heap, whose top glibc
// keeps (its trim threshold follows the mmap threshold, which a freed block
// of a few MB raises). Room never written to costs no memory.
constexpr size_t kMappedBlock = 33 * 1024 * 1024;
// A text of this size or more gets a mapped block of its own.
constexpr size_t kLargeText = 1024 * 1024;

size_t textRoom(size_t bytes) {
  return bytes >= kLargeText ? std::max(bytes, kMappedBlock) : bytes;
}

// Hands parts out to whoever asks, the caller and helpers on the pool alike;
// a helper that starts when every part is taken ends at once, so waiting for
// the parts never waits for a helper that has not started.
struct PartQueue {
  explicit PartQueue(size_t count) : count(count) {}
  const size_t count;
  std::atomic<size_t> next = 0;
  std::mutex lock;
  std::condition_variable allDone;
  size_t done = 0;
  std::exception_ptr error;
  // Only called for a part taken, so only while the writer waits.
  std::function<void(size_t)> writePart;

  void work() {
    for (;;) {
      const size_t part = next.fetch_add(1);
      if (part >= count) return;
      std::exception_ptr failed;
      try {
        writePart(part);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard guard(lock);
      if (failed && !error) error = failed;
      if (++done == count) allDone.notify_all();
    }
  }
};

}  // namespace

void RunListCache::writeRuns(Written& out, const RunList& runs, size_t first, size_t last,
                             const Known& known, const std::string* before) {
  std::string& text = out.text;
  // Straight into the text, as the run history is written: a Json tree per
  // run cost more than the text itself.
  LocalTimeFormatter times;
  for (size_t i = first; i < last; ++i) {
    const SharedRun& run = runs[i];
    if (i > 0) text.push_back(',');
    Span span{text.size(), 0};
    auto found = known.find(run.get());
    if (found != known.end()) {
      text.append(*before, found->second.offset, found->second.size);
    } else {
      appendRunJson(text, times, *run);
      ++out.fresh;
    }
    span.size = text.size() - span.offset;
    out.spans.push_back(span);
  }
}

RunListCache::Written RunListCache::write(const RunList& runs, const RunList& beforeRuns,
                                          const std::vector<Span>& beforeSpans,
                                          const std::string* before,
                                          const asio::any_io_executor* helpers) {
  Known known;
  known.reserve(beforeRuns.size());
  for (size_t i = 0; i < beforeRuns.size(); ++i) known.emplace(beforeRuns[i].get(), beforeSpans[i]);
  // More than a compact run with artifacts and a checklist takes: growing
  // the text would copy it and leave the smaller block behind in the pool
  // thread's heap, while room never written to costs no memory.
  auto room = [&](size_t count) {
    if (runs.empty()) return size_t{2};
    return (before ? (before->size() + before->size() / 8) * count / runs.size() : count * 2048) +
           2;
  };

  const size_t parts =
      helpers ? std::clamp(runs.size() / kRunsPerPart, size_t{1}, kMostParts) : size_t{1};
  Written written;
  std::string& text = written.text;
  written.spans.reserve(runs.size());
  if (parts == 1) {
    text.reserve(textRoom(room(runs.size())));
    text.push_back('[');
    writeRuns(written, runs, 0, runs.size(), known, before);
    text.push_back(']');
    return written;
  }

  // In parts on the pool, then put together; each part's spans are counted
  // from the part's start.
  std::vector<Written> pieces(parts);
  auto bounds = [&](size_t part) { return runs.size() * part / parts; };
  auto queue = std::make_shared<PartQueue>(parts);
  queue->writePart = [&](size_t part) {
    Written& piece = pieces[part];
    piece.text.reserve(std::max(room(bounds(part + 1) - bounds(part)), kMappedBlock));
    piece.spans.reserve(bounds(part + 1) - bounds(part));
    writeRuns(piece, runs, bounds(part), bounds(part + 1), known, before);
  };
  for (size_t i = 1; i < parts; ++i) asio::post(*helpers, [queue] { queue->work(); });
  queue->work();
  {
    std::unique_lock guard(queue->lock);
    queue->allDone.wait(guard, [&] { return queue->done == parts; });
    if (queue->error) std::rethrow_exception(queue->error);
  }
  size_t size = 2;
  for (const Written& piece : pieces) size += piece.text.size();
  text.reserve(textRoom(std::max(size, room(runs.size()))));
  text.push_back('[');
  for (Written& piece : pieces) {
    const size_t base = text.size();
    text += piece.text;
    for (const Span& span : piece.spans) written.spans.push_back({base + span.offset, span.size});
    written.fresh += piece.fresh;
    piece = Written();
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
  const asio::any_io_executor loop = co_await asio::this_coro::executor;
  if (cache->encoded_ && sameRuns(runs, cache->runs_)) {
    served(cache, loop, pool);
    co_return cache->encoded_;
  }
  if (std::shared_ptr<Pending> pending = cache->pending_;
      pending && sameRuns(runs, pending->runs)) {
    boost::system::error_code cancelled;
    co_await pending->done.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (pending->error) std::rethrow_exception(pending->error);
    served(cache, loop, pool);
    co_return pending->result;
  }

  auto pending = std::make_shared<Pending>(loop, runs);
  cache->pending_ = pending;
  const uint64_t order = ++cache->started_;
  // A snapshot of everything the writer reads: the runs are immutable, the
  // last text is shared and never changed.
  auto work = [runs, beforeRuns = cache->runs_, beforeSpans = cache->spans_,
               before = cache->encoded_, pool] {
    return write(runs, beforeRuns, beforeSpans, before ? before->text().get() : nullptr, &pool);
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
  served(cache, loop, pool);
  co_return pending->result;
}

void RunListCache::served(const std::shared_ptr<RunListCache>& cache,
                          const asio::any_io_executor& loop, const asio::any_io_executor& pool) {
  if (cache->idleRelease_ <= std::chrono::milliseconds::zero()) return;
  if (!cache->idle_) cache->idle_ = std::make_unique<asio::steady_timer>(loop);
  const uint64_t request = ++cache->served_;
  // Setting the time cancels the wait of the request before.
  cache->idle_->expires_after(cache->idleRelease_);
  cache->idle_->async_wait(
      [weak = std::weak_ptr<RunListCache>(cache), request, pool](boost::system::error_code error) {
        std::shared_ptr<RunListCache> self = weak.lock();
        if (error || !self || request != self->served_) return;
        self->release(pool);
      });
}

void RunListCache::release(const asio::any_io_executor& pool) {
  // A text being written is kept when it comes back; the request waiting for
  // it starts the idle time again.
  if (pending_) return;
  runs_.clear();
  spans_ = {};
  encoded_.reset();
#if defined(__GLIBC__)
  // glibc may have placed the text in a pool thread's heap, which keeps freed
  // pages; an answer still sending the text frees it when it ends.
  asio::post(pool, [] { malloc_trim(0); });
#endif
}

}  // namespace anvilo
