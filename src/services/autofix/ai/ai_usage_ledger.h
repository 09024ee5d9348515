#pragma once

#include <filesystem>
#include <string>

#include "core/date_time.h"
#include "services/release_notes.h"

namespace anvilo {

// What the AI service cost per calendar day, in "autofix/ai_usage.json":
// {"days": {"YYYY-MM-DD": {"usd": …, "calls": …}}}, compact, at most the 60
// newest days. Every operation reads the file afresh (nothing is cached), so
// each budget check sees every call booked before it.
//
// Both operations are synchronous and run on the backend worker's event loop:
// a read-change-write never waits in between, so two bookings cannot lose
// each other's amounts (the loop serialises them). The file is a few KB.
// A write replaces the file atomically; a file that holds no JSON object is
// copied aside as "ai_usage.corrupt-<time>.json" before it is replaced.
class AiUsageLedger : public AiCostLedger {
 public:
  static constexpr size_t kMaxDays = 60;

  explicit AiUsageLedger(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  // US dollars booked on the local day of the time; 0 for a day without
  // entry, a missing file and a file that is no JSON object. Throws
  // std::runtime_error when the file cannot be read or is no UTF-8.
  double spentOn(TimePoint time) const override;

  // Adds one call's cost to the day of the time; an amount of 0 or less (or
  // one that is not finite) changes nothing. Throws std::runtime_error when
  // the folder cannot be made or the file cannot be read or written.
  void add(TimePoint time, double usd) override;

  // "YYYY-MM-DD" of the local day of the time.
  static std::string dayKey(TimePoint time);

 private:
  std::filesystem::path file_;
};

}  // namespace anvilo
