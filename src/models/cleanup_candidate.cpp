/*
 * Converts clean-up candidates to and from JSON and words the German reasons for proposing them. A
 * field that is missing does not reject the record: it falls back to an empty text, the local
 * epoch or no size.
 */
#include "models/cleanup_candidate.h"

#include <algorithm>

namespace anvilo {

namespace {

std::string textOr(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<int64_t> numberOf(const Json& value) {
  // Unsigned values are tested first because is_number_integer is true for them too. Above
  // INT64_MAX they are capped: 18446744073709551615 becomes 9223372036854775807.
  if (value.is_number_unsigned()) {
    return static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX));
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return integerFromReal(value.get<double>());
  return std::nullopt;
}

}  // namespace

TimePoint localEpoch() {
  // Worked out on the first call and then kept, so candidates with an unknown time share the same
  // value.
  static const TimePoint epoch = parseIsoDateTime("1970-01-01T00:00:00").value_or(TimePoint{});
  return epoch;
}

std::string olderThanReason(int64_t days) {
  return "älter als " + std::to_string(days) + (days == 1 ? " Tag" : " Tage");
}

std::string beyondCountReason(int64_t count) {
  return "über die letzten " + std::to_string(count) + " hinaus";
}

Json CleanupCandidate::toJson() const {
  // Not pruned: a known size of 0 is written as 0, an unknown one as null.
  return Json{{"path", path},
              {"modified", formatIsoDateTime(modified)},
              {"reason", reason},
              {"sizeBytes", sizeBytes ? Json(*sizeBytes) : Json()}};
}

CleanupCandidate CleanupCandidate::fromJson(const Json& json) {
  CleanupCandidate candidate;
  candidate.path = textOr(json, "path");
  const Json& modified = jsonAt(json, "modified");
  std::optional<TimePoint> time;
  if (modified.is_string()) time = parseIsoDateTime(modified.get<std::string>());
  candidate.modified = time.value_or(localEpoch());
  candidate.reason = textOr(json, "reason");
  candidate.sizeBytes = numberOf(jsonAt(json, "sizeBytes"));
  return candidate;
}

}  // namespace anvilo
