/*
 * Converts repair rounds and chains to and from JSON and keeps the history of rounds in one
 * document. A change to the store goes through DocumentFile::update, where roundsOf parses what
 * was read, a lambda edits the list and documentText renders the whole list again. Reads go
 * through all(), whose result chain() filters by project, undo state and time. Since each change
 * rewrites the full document, a field that toJson leaves out is lost at the next change to any
 * round.
 */
#include "services/autofix/auto_fix_round.h"

#include <chrono>

#include "core/json_strict.h"

namespace anvilo {

namespace {

// Folds missing and null into "" for the plain string fields. Fields that must tell absent from
// empty, such as errorSignature, call strictText directly instead.
std::string textOf(const Json& json, std::string_view key) {
  return strictText(json, key).value_or("");
}

// 1 January 2000, 00:00 local time: old enough for every window.
TimePoint unreadableTime() {
  // Parsed once, on the first call. The dereference relies on the literal being a valid time, so
  // keep it well formed when changing it.
  static const TimePoint time = *parseIsoDateTime("2000-01-01T00:00:00");
  return time;
}

}  // namespace

Json AutoFixRound::toJson() const {
  Json json{{"projectId", projectId},
            {"runId", runId},
            {"proposalId", proposalId},
            {"title", title},
            {"source", std::string(wire(source))},
            {"backupId", backupId},
            {"appliedAt", formatIsoDateTime(appliedAt)},
            {"diff", diff}};
  // The optional keys are left out rather than written as null or false; fromJson reads a missing
  // key back as unset or false, so the round trip keeps the value.
  if (errorSignature) json["errorSignature"] = *errorSignature;
  if (rule) json["rule"] = rule->toJson();
  if (ruleSaved) json["ruleSaved"] = true;
  if (undone) json["undone"] = true;
  return json;
}

AutoFixRound AutoFixRound::fromJson(const Json& json) {
  requireJsonObject(json, "Die Reparaturrunde");
  AutoFixRound round{.projectId = textOf(json, "projectId"),
                     .runId = textOf(json, "runId"),
                     .proposalId = textOf(json, "proposalId"),
                     .title = textOf(json, "title"),
                     .source = enumFromJson<FixSource>(jsonAt(json, "source")),
                     .backupId = textOf(json, "backupId")};
  // A missing, non-text or unparsable time does not reject the round: `time` stays empty and the
  // old fallback date is used. The text fields are stricter and throw on a wrong type.
  const Json& applied = jsonAt(json, "appliedAt");
  std::optional<TimePoint> time;
  if (applied.is_string()) time = parseIsoDateTime(applied.get_ref<const std::string&>());
  round.appliedAt = time.value_or(unreadableTime());
  round.diff = textOf(json, "diff");
  round.errorSignature = strictText(json, "errorSignature");
  if (const Json& rule = jsonAt(json, "rule"); rule.is_object())
    round.rule = LearnedRule::fromJson(rule);
  // Comparing with a JSON boolean instead of converting means that 1 or "true" reads as false and
  // does not throw.
  round.ruleSaved = jsonAt(json, "ruleSaved") == Json(true);
  round.undone = jsonAt(json, "undone") == Json(true);
  return round;
}

// An argument without a value keeps the current flag, while an explicit false clears it. The
// original is untouched, so this suits the `transform` of AutoFixSessionStore::update.
AutoFixRound AutoFixRound::copyWith(std::optional<bool> newRuleSaved,
                                    std::optional<bool> newUndone) const {
  AutoFixRound copy = *this;
  if (newRuleSaved) copy.ruleSaved = *newRuleSaved;
  if (newUndone) copy.undone = *newUndone;
  return copy;
}

Json AiAttempt::toJson() const {
  Json json{{"summary", summary}, {"diff", diff}};
  if (resultingError) json["resultingError"] = *resultingError;
  return json;
}

size_t AutoFixChain::aiRounds() const {
  return static_cast<size_t>(
      std::count_if(rounds.begin(), rounds.end(),
                    [](const AutoFixRound& round) { return round.source == FixSource::ai; }));
}

// True when the last repair targeted the very error seen now, meaning it did not help. The empty
// check must come first because back() on an empty vector is undefined, and two absent signatures
// do not count as equal.
bool AutoFixChain::sameErrorAgain() const {
  return !rounds.empty() && currentSignature && rounds.back().errorSignature &&
         *rounds.back().errorSignature == *currentSignature;
}

// A round stores the error it was meant to fix, so what it led to is found one place further on.
// With rounds for errors A, B and C and current error D, the resulting errors are B, C and D. This
// depends on `rounds` being oldest first.
std::vector<AiAttempt> AutoFixChain::attempts() const {
  std::vector<AiAttempt> result;
  for (size_t i = 0; i < rounds.size(); ++i) {
    result.push_back(AiAttempt{
        .summary = rounds[i].title,
        .diff = rounds[i].diff,
        .resultingError = i + 1 < rounds.size() ? rounds[i + 1].errorSignature : currentSignature});
  }
  return result;
}

Json AutoFixChain::toJson() const {
  Json list = Json::array();
  for (const auto& round : rounds) list.push_back(round.toJson());
  Json json{{"rounds", std::move(list)}};
  if (currentSignature) json["currentSignature"] = *currentSignature;
  return json;
}

AutoFixChain AutoFixChain::fromJson(const Json& json) {
  AutoFixChain chain;
  const Json& list = jsonAt(json, "rounds");
  if (list.is_array()) {
    for (const Json& element : list) {
      // Elements that are no objects are skipped, but an object with a wrongly typed text field
      // makes the whole read throw.
      if (element.is_object()) chain.rounds.push_back(AutoFixRound::fromJson(element));
    }
  }
  const Json& signature = jsonAt(json, "currentSignature");
  if (signature.is_string()) chain.currentSignature = signature.get<std::string>();
  return chain;
}

std::vector<AutoFixRound> AutoFixSessionStore::roundsOf(const std::optional<Json>& document) {
  std::vector<AutoFixRound> rounds;
  if (!document) return rounds;
  const Json& list = jsonAt(*document, "rounds");
  if (!list.is_array()) return rounds;
  for (const Json& element : list) {
    if (element.is_object()) rounds.push_back(AutoFixRound::fromJson(element));
  }
  return rounds;
}

// Writes just these two top-level keys, so other keys of the document read before are not carried
// over.
std::string AutoFixSessionStore::documentText(const std::vector<AutoFixRound>& rounds) {
  Json list = Json::array();
  for (const auto& round : rounds) list.push_back(round.toJson());
  return dumpJson(Json{{"schemaVersion", 1}, {"rounds", std::move(list)}}, 2);
}

boost::asio::awaitable<std::vector<AutoFixRound>> AutoFixSessionStore::all() const {
  std::optional<Json> document = co_await file_->read();
  co_return roundsOf(document);
}

// The lambda owns the round and captures no `this`, so it does not depend on the caller's
// variables when it runs on the pool. If roundsOf throws on a malformed round, nothing is written
// and the file keeps its content.
boost::asio::awaitable<void> AutoFixSessionStore::add(AutoFixRound round) const {
  return file_->update([round = std::move(round)](const std::optional<Json>& document) {
    std::vector<AutoFixRound> rounds = roundsOf(document);
    rounds.push_back(round);
    // Drops from the front, where the oldest rounds are: 201 rounds lose the first one. The check
    // also keeps the unsigned subtraction from wrapping when there are fewer than the limit.
    if (rounds.size() > kMaxRounds) {
      rounds.erase(rounds.begin(),
                   rounds.begin() + static_cast<std::ptrdiff_t>(rounds.size() - kMaxRounds));
    }
    return std::optional<std::string>(documentText(rounds));
  });
}

// The document is written again even when no round has this backup id. An exception from
// `transform` ends the change before the write.
boost::asio::awaitable<void> AutoFixSessionStore::update(
    std::string backupId, std::function<AutoFixRound(const AutoFixRound&)> transform) const {
  return file_->update([backupId = std::move(backupId),
                        transform = std::move(transform)](const std::optional<Json>& document) {
    std::vector<AutoFixRound> rounds = roundsOf(document);
    for (auto& round : rounds) {
      if (round.backupId == backupId) round = transform(round);
    }
    return std::optional<std::string>(documentText(rounds));
  });
}

boost::asio::awaitable<std::vector<AutoFixRound>> AutoFixSessionStore::chain(
    std::string projectId, std::optional<TimePoint> since) const {
  std::vector<AutoFixRound> rounds = co_await all();
  // The lambda may capture by reference because the parameters live in the coroutine frame. A
  // round whose time could not be read carries the 2000 fallback, so it drops out for any later
  // `since` but stays when none is given.
  std::erase_if(rounds, [&](const AutoFixRound& round) {
    return round.projectId != projectId || round.undone || (since && !(round.appliedAt > *since));
  });
  co_return rounds;
}

}  // namespace anvilo
