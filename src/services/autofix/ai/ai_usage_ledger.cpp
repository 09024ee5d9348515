/*
 * Books the AI service's cost per calendar day in one JSON file and reads a day's sum back. Both
 * directions go through readDocument, so the file is the only state they share and a booking shows
 * up in the next query. add reads the whole document, changes one day, drops the oldest surplus
 * days and replaces the file.
 */
#include "services/autofix/ai/ai_usage_ledger.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/json_utils.h"
#include "core/utf8.h"
#include "data/json_file_store.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

struct Document {
  Json json = Json::object();
  bool damaged = false;  // a file is there, but it holds no JSON object
};

// A missing file gives an empty document and a non-object one is flagged as damaged, but a read
// failure or bad UTF-8 throws. That keeps add from replacing a file whose contents it could not
// read.
Document readDocument(const fs::path& file) {
  std::string text;
  const std::error_code error = readWholeFile(file, text);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) {
    throw std::runtime_error("„" + file.string() +
                             "\" kann nicht gelesen werden: " + error.message());
  }
  if (!isValidUtf8(text)) {
    throw std::runtime_error("„" + file.string() + "\" ist kein gültiges UTF-8.");
  }
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Document{.damaged = true};
  return Document{.json = std::move(json)};
}

double numberOr0(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

}  // namespace

std::string AiUsageLedger::dayKey(TimePoint time) { return formatIsoDateTime(time).substr(0, 10); }

double AiUsageLedger::spentOn(TimePoint time) const {
  const Document document = readDocument(file_);
  const Json& day = jsonAt(jsonAt(document.json, "days"), dayKey(time));
  return numberOr0(jsonAt(day, "usd"));
}

void AiUsageLedger::add(TimePoint time, double usd) {
  // The negated comparison also turns away NaN, for which usd > 0 is false; infinity needs the
  // second test.
  if (!(usd > 0) || !std::isfinite(usd)) return;
  Document document = readDocument(file_);
  if (document.damaged) {
    // Kept for whoever wants to know what was spent; the budget starts anew.
    JsonFileStore(file_).backupCorrupt("ai_usage");
  }
  Json days =
      jsonAt(document.json, "days").is_object() ? jsonAt(document.json, "days") : Json::object();
  const std::string key = dayKey(time);
  Json entry = jsonAt(days, key).is_object() ? jsonAt(days, key) : Json::object();
  // With {"usd": 0.5, "calls": 2} on file, adding 0.25 gives 0.75 and 3; a missing or non-numeric
  // member counts as 0.
  entry["usd"] = numberOr0(jsonAt(entry, "usd")) + usd;
  const Json& calls = jsonAt(entry, "calls");
  entry["calls"] = (calls.is_number() ? jsonInt(calls).value_or(0) : 0) + 1;
  days[key] = std::move(entry);

  std::vector<std::string> keys;
  for (const auto& [day, value] : days.items()) keys.push_back(day);
  // Keys in YYYY-MM-DD form sort by date as plain text, so the oldest days come first.
  std::sort(keys.begin(), keys.end());
  Json kept = Json::object();
  // With 61 days, drop is 1 and the oldest goes. The comparison keeps the unsigned subtraction
  // from wrapping when there are fewer than 60.
  const size_t drop = keys.size() > kMaxDays ? keys.size() - kMaxDays : 0;
  for (size_t i = drop; i < keys.size(); ++i) kept[keys[i]] = days[keys[i]];

  std::error_code error;
  fs::create_directories(file_.parent_path(), error);
  if (error) {
    throw std::runtime_error("Der Ordner „" + file_.parent_path().string() +
                             "\" lässt sich nicht anlegen: " + error.message());
  }
  error = writeFileAtomically(file_, dumpJson(Json{{"days", std::move(kept)}}));
  if (error) {
    throw std::runtime_error("„" + file_.string() +
                             "\" lässt sich nicht schreiben: " + error.message());
  }
}

}  // namespace anvilo
