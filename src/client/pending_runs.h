#pragma once

#include <QObject>
#include <boost/iterator/indirect_iterator.hpp>
#include <cstdint>
#include <vector>

#include "client/runs_notifier.h"
#include "models/build_run.h"

namespace anvilo::client {

// Runs held elsewhere, by reference, in an order of their own; read like a
// list of runs. Valid as long as the runs it points to.
class RunRefs {
 public:
  using const_iterator = boost::indirect_iterator<std::vector<const BuildRun*>::const_iterator>;

  RunRefs() = default;
  // Every run of the list, in its order.
  RunRefs(const std::vector<BuildRun>& runs);  // NOLINT(google-explicit-constructor)
  explicit RunRefs(std::vector<const BuildRun*> runs) : runs_(std::move(runs)) {}

  const_iterator begin() const { return const_iterator(runs_.begin()); }
  const_iterator end() const { return const_iterator(runs_.end()); }
  size_t size() const { return runs_.size(); }
  bool empty() const { return runs_.empty(); }
  const BuildRun& operator[](size_t index) const { return *runs_[index]; }
  const BuildRun& front() const { return *runs_.front(); }

 private:
  std::vector<const BuildRun*> runs_;
};

// The runs of the run history whose checklist still has open items, in the
// history's order (newest first). Follows the run mirror and announces only
// real changes. Lives on the Qt main thread; `runs` outlives it.
class PendingRuns : public QObject {
  Q_OBJECT

 public:
  explicit PendingRuns(RunsNotifier& runs, QObject* parent = nullptr);

  // The mirror's own runs, not copies: thousands of them may be pending.
  const RunRefs& state() const { return state_; }

 signals:
  void changed();

 private:
  void update();

  RunsNotifier& runs_;
  RunRefs state_;
  // The mirror's numbers of the runs in state_: equal numbers, equal runs.
  std::vector<uint64_t> revisions_;
};

}  // namespace anvilo::client
