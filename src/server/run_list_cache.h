#pragma once

#include <cstddef>
#include <memory>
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
  // The encoded list; the same object as long as the list holds the same runs
  // in the same order. Encodes only runs it has not seen in the last list.
  std::shared_ptr<const EncodedJson> encode(const RunList& runs);

  // How many runs the last new text had to encode afresh (the others were
  // copied from the text before).
  size_t lastEncodedRuns() const { return lastEncodedRuns_; }

 private:
  // Where one run's encoding is in the text.
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  };

  // The list last encoded; holding its runs keeps their identities from being
  // reused by new objects.
  RunList runs_;
  std::vector<Span> spans_;
  std::shared_ptr<const EncodedJson> encoded_;
  size_t lastEncodedRuns_ = 0;
};

}  // namespace anvilo
