/*
 * Builds the repair records from parsed JSON, top down: the reader of a run walks its proposals
 * and its chain, the chain its rounds, and each level hands sub-objects to the reader below. A
 * throw from a field of the wrong kind leaves through all levels, so the caller gets no partly
 * filled record. Lists pass through one of two helpers, which differ in whether an element that is
 * no object keeps its place. The queries on chains and reports only read the finished vectors and
 * depend on their order.
 */
#include "client/autofix_records.h"

#include <utility>

#include "core/json_strict.h"

namespace anvilo::client {
namespace {

// Folds a missing text into "", so a caller cannot tell absent from empty. Fields where that
// difference counts call strictText directly and stay optional.
std::string textOf(const Json& json, std::string_view key) {
  return strictText(json, key).value_or("");
}

// The elements of a list as objects (another element counts as {}); an
// object or any other value where the list belongs gives none.
std::vector<Json> elementsOf(const Json& json, std::string_view key) {
  std::vector<Json> elements;
  const Json& list = jsonAt(json, key);
  if (!list.is_array()) return elements;
  for (const Json& element : list) {
    // The placeholder keeps count and positions: [{…}, 5, {…}] gives three elements, and the
    // middle one later reads as a record of defaults.
    elements.push_back(element.is_object() ? element : Json::object());
  }
  return elements;
}

// Unlike elementsOf, drops what is no object, so [{…}, 5, {…}] gives two elements. A placeholder
// among "commands" would turn into a step with an empty command.
std::vector<Json> objectsOf(const Json& json, std::string_view key) {
  std::vector<Json> objects;
  const Json& list = jsonAt(json, key);
  if (!list.is_array()) return objects;
  for (const Json& element : list) {
    if (element.is_object()) objects.push_back(element);
  }
  return objects;
}

}  // namespace

FixProposal FixProposal::fromApiJson(const Json& json) {
  FixProposal proposal{
      .id = textOf(json, "id"), .title = textOf(json, "title"), .cause = textOf(json, "cause")};
  // Two defaults meet here: an absent text keeps the member's initializer, an unknown word takes
  // value_or. Change both together, or the two cases drift apart; the same holds for the source
  // below.
  if (auto confidence = strictText(json, "confidence")) {
    proposal.confidence = enumFromWire<FixConfidence>(*confidence).value_or(FixConfidence::low);
  }
  if (auto source = strictText(json, "source")) {
    proposal.source = enumFromWire<FixSource>(*source).value_or(FixSource::rule);
  }
  for (const Json& change : objectsOf(json, "changes")) {
    proposal.changes.push_back(FileChange::fromJson(change));
  }
  for (const Json& command : objectsOf(json, "commands")) {
    proposal.commands.push_back(
        CommandStep{.label = textOf(command, "label"), .command = textOf(command, "command")});
  }
  proposal.matchedLine = strictText(json, "matchedLine");
  const Json& notes = jsonAt(json, "notes");
  if (notes.is_array()) {
    for (const Json& note : notes) {
      if (note.is_string()) proposal.notes.push_back(note.get<std::string>());
    }
  }
  proposal.docUrl = strictText(json, "docUrl");
  const Json& blocking = jsonAt(json, "blocking");
  // The kind is tested first, so get<bool> only ever sees a boolean. A missing field, null, 0 or
  // the text "false" is no boolean and reads as blocking.
  proposal.blocking = !blocking.is_boolean() || blocking.get<bool>();
  return proposal;
}

AutoFixRound AutoFixRound::fromJson(const Json& json) {
  AutoFixRound round{.projectId = textOf(json, "projectId"),
                     .runId = textOf(json, "runId"),
                     .proposalId = textOf(json, "proposalId"),
                     .title = textOf(json, "title"),
                     .backupId = textOf(json, "backupId")};
  if (auto source = strictText(json, "source")) {
    round.source = enumFromWire<FixSource>(*source).value_or(FixSource::rule);
  }
  if (auto applied = strictText(json, "appliedAt")) round.appliedAt = parseIsoDateTime(*applied);
  round.errorSignature = strictText(json, "errorSignature");
  // Only the presence of a rule object is recorded; its content does not enter the round.
  round.learnable = jsonAt(json, "rule").is_object();
  // Comparing with Json(true) needs no kind check and does not throw: 1, "true" or a missing value
  // is unequal and reads as false.
  round.ruleSaved = jsonAt(json, "ruleSaved") == Json(true);
  round.undone = jsonAt(json, "undone") == Json(true);
  return round;
}

size_t AutoFixChain::aiRounds() const {
  size_t count = 0;
  for (const AutoFixRound& round : rounds) {
    if (round.source == FixSource::ai) ++count;
  }
  return count;
}

bool AutoFixChain::sameErrorAgain() const {
  // The emptiness test must precede back(), which is undefined on an empty vector. Two absent
  // signatures do not count as the same error.
  if (rounds.empty() || !currentSignature) return false;
  const std::optional<std::string>& last = rounds.back().errorSignature;
  return last && *last == *currentSignature;
}

// The pointer leads into `rounds`: it dangles once the chain is gone or the vector reallocates, so
// do not call this on a temporary chain.
const AutoFixRound* AutoFixChain::lastRound() const {
  return rounds.empty() ? nullptr : &rounds.back();
}

AutoFixChain AutoFixChain::fromJson(const Json& json) {
  AutoFixChain chain;
  for (const Json& round : elementsOf(json, "rounds")) {
    chain.rounds.push_back(AutoFixRound::fromJson(round));
  }
  chain.currentSignature = strictText(json, "currentSignature");
  return chain;
}

std::vector<FixProposal> RunAutoFixReport::blocking() const {
  std::vector<FixProposal> list;
  for (const FixProposal& proposal : proposals) {
    if (proposal.blocking) list.push_back(proposal);
  }
  return list;
}

std::vector<FixProposal> RunAutoFixReport::warnings() const {
  std::vector<FixProposal> list;
  for (const FixProposal& proposal : proposals) {
    if (!proposal.blocking) list.push_back(proposal);
  }
  return list;
}

RunAutoFix RunAutoFix::fromJson(const Json& fix) {
  RunAutoFix run;
  for (const Json& proposal : elementsOf(fix, "proposals")) {
    run.report.proposals.push_back(FixProposal::fromApiJson(proposal));
  }
  const Json& chain = jsonAt(fix, "chain");
  // Any other value in place of the chain reads as {}, which gives no rounds and no current
  // signature.
  run.chain = AutoFixChain::fromJson(chain.is_object() ? chain : Json::object());
  return run;
}

AiFixResult AiFixResult::fromJson(const Json& json) {
  AiFixResult result;
  const Json& proposal = jsonAt(json, "proposal");
  if (proposal.is_object()) result.proposal = FixProposal::fromApiJson(proposal);
  result.reason = strictText(json, "reason");
  const Json& cost = jsonAt(json, "costUsd");
  // Whole numbers pass too, so 2 becomes 2.0. Null leaves the cost at 0, while a text such as
  // "0.12" throws instead of passing for a free run.
  if (cost.is_number()) {
    result.costUsd = cost.get<double>();
  } else if (!cost.is_null()) {
    throwWrongJsonType("costUsd", "eine Zahl");
  }
  return result;
}

AiFixSession AiFixSession::fromJson(const Json& json) {
  AiFixSession session;
  session.running = jsonAt(json, "running") == Json(true);
  session.progress = strictText(json, "progress");
  const Json& result = jsonAt(json, "result");
  if (result.is_object()) session.result = AiFixResult::fromJson(result);
  return session;
}

AnthropicKeyStatus AnthropicKeyStatus::fromJson(const Json& json) {
  return {.source = enumFromJson<TokenSource>(jsonAt(json, "source"))};
}

}  // namespace anvilo::client
