/*
 * Reads, writes and toggles a checklist item; toggling returns a changed copy and leaves the
 * original as it was.
 */
#include "models/checklist_item.h"

namespace anvilo {

ChecklistItem ChecklistItem::fromJson(const Json& json) {
  ChecklistItem item;
  auto key = jsonString(jsonAt(json, "key"));
  if (!key) key = jsonString(jsonAt(json, "label"));
  item.key = key.value_or("");
  item.label = jsonStringOr(jsonAt(json, "label"), "");
  item.done = jsonBool(jsonAt(json, "done"));
  item.doneAt = jsonDate(jsonAt(json, "doneAt"));
  return item;
}

Json ChecklistItem::toJson() const {
  Json json = Json::object();
  json["key"] = key;
  json["label"] = label;
  json["done"] = trueOrNull(done);
  json["doneAt"] = jsonOrNull(doneAt);
  return pruneJson(json);
}

ChecklistItem ChecklistItem::toggled(TimePoint now) const {
  ChecklistItem copy = *this;
  copy.done = !done;
  // Tests the flag after the flip, so done and doneAt stay in step; reopening an item discards its
  // earlier time.
  copy.doneAt = copy.done ? std::optional<TimePoint>(now) : std::nullopt;
  return copy;
}

}  // namespace anvilo
