#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/json_utils.h"

namespace anvilo {

// One log file or run folder proposed for deletion by the retention clean-up,
// with its German reason ("älter als 90 Tage", "über die letzten 10 hinaus").
struct CleanupCandidate {
  // Absolute path of the log file or run folder.
  std::string path;
  TimePoint modified{};
  std::string reason;
  // Absent when the size could not be determined.
  std::optional<int64_t> sizeBytes;

  // {"path", "modified" (local ISO time without zone), "reason", "sizeBytes"
  // (null when absent)}.
  Json toJson() const;
  // Lenient: texts that are missing or no text read ""; a missing or
  // unreadable "modified" reads as 1970-01-01 00:00 local time; "sizeBytes"
  // is any number cut to an integer, anything else absent.
  static CleanupCandidate fromJson(const Json& json);

  bool operator==(const CleanupCandidate&) const = default;
};

// 1970-01-01 00:00 local time: the time of a candidate whose time is unknown.
TimePoint localEpoch();

// "älter als 1 Tag", "älter als 90 Tage".
std::string olderThanReason(int64_t days);
// "über die letzten 10 hinaus".
std::string beyondCountReason(int64_t count);

}  // namespace anvilo
