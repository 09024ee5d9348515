#include "server/run_list_cache.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "data/history_documents.h"

namespace anvilo {

namespace {

bool sameRuns(const RunList& a, const RunList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedRun& x, const SharedRun& y) { return x.get() == y.get(); });
}

}  // namespace

std::shared_ptr<const EncodedJson> RunListCache::encode(const RunList& runs) {
  if (encoded_ && sameRuns(runs, runs_)) return encoded_;

  std::unordered_map<const BuildRun*, Span> known;
  known.reserve(runs_.size());
  for (size_t i = 0; i < runs_.size(); ++i) known.emplace(runs_[i].get(), spans_[i]);
  const std::string* before = encoded_ ? encoded_->text().get() : nullptr;

  std::string text;
  // About what a compact run with an artifact and a checklist takes.
  text.reserve(before ? before->size() + before->size() / 8 : runs.size() * 1200 + 2);
  std::vector<Span> spans;
  spans.reserve(runs.size());
  size_t fresh = 0;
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
      ++fresh;
    }
    span.size = text.size() - span.offset;
    spans.push_back(span);
  }
  text.push_back(']');

  runs_ = runs;
  spans_ = std::move(spans);
  encoded_ = std::make_shared<const EncodedJson>(std::move(text));
  lastEncodedRuns_ = fresh;
  return encoded_;
}

}  // namespace anvilo
