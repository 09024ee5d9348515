#include "mcp/inbox_request.h"

#include <chrono>
#include <utility>

namespace anvilo {

namespace {

// A field that is missing or null is absent; a text is taken; anything else
// makes the request unreadable (the outer optional is empty).
std::optional<std::optional<std::string>> optionalText(const Json& json, std::string_view key) {
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::nullopt;
  return std::optional<std::string>(value.get<std::string>());
}

// The same for a number, cut to an integer. A number beyond the integer
// range is no build number anyone meant.
std::optional<std::optional<int64_t>> optionalInteger(const Json& json, std::string_view key) {
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return std::optional<int64_t>();
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return std::optional<int64_t>(static_cast<int64_t>(value.get<uint64_t>()));
  }
  if (value.is_number_integer()) return std::optional<int64_t>(value.get<int64_t>());
  if (value.is_number_float()) {
    auto cut = integerFromReal(value.get<double>());
    if (!cut) return std::nullopt;
    return std::optional<int64_t>(*cut);
  }
  return std::nullopt;
}

// The value's text form read as a date and time; a number or a structure
// never reads as one, so only a text can give a time.
std::optional<TimePoint> createdAtOf(const Json& value) {
  if (value.is_string()) return parseIsoDateTime(value.get_ref<const std::string&>());
  if (value.is_null()) return std::nullopt;
  const std::string text = value.is_primitive() ? jsonScalarText(value) : value.dump();
  return parseIsoDateTime(text);
}

}  // namespace

std::optional<InboxKind> inboxKindFromJson(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return enumFromWire<InboxKind>(value.get_ref<const std::string&>());
}

std::optional<InboxRequest> InboxRequest::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json& id = jsonAt(json, "id");
  const Json& project = jsonAt(json, "project");
  auto kind = inboxKindFromJson(jsonAt(json, "kind"));
  if (!id.is_string() || !project.is_string() || !kind) return std::nullopt;

  auto preset = optionalText(json, "preset");
  auto buildName = optionalText(json, "buildName");
  auto buildNumber = optionalInteger(json, "buildNumber");
  auto runId = optionalText(json, "runId");
  auto artifact = optionalText(json, "artifact");
  auto releaseNotes = optionalText(json, "releaseNotes");
  if (!preset || !buildName || !buildNumber || !runId || !artifact || !releaseNotes) {
    return std::nullopt;
  }

  InboxRequest request;
  request.id = id.get<std::string>();
  request.kind = *kind;
  request.project = project.get<std::string>();
  request.preset = std::move(*preset);
  request.buildName = std::move(*buildName);
  request.buildNumber = *buildNumber;
  // Only JSON true: the text "true" from a careless client is no consent to
  // wipe a build folder or to upload.
  request.clean = jsonAt(json, "clean").is_boolean() && jsonAt(json, "clean").get<bool>();
  request.uploadAfter =
      jsonAt(json, "uploadAfter").is_boolean() && jsonAt(json, "uploadAfter").get<bool>();
  request.runId = std::move(*runId);
  request.artifact = std::move(*artifact);
  request.releaseNotes = std::move(*releaseNotes);
  request.createdAt = createdAtOf(jsonAt(json, "createdAt"));
  return request;
}

Json InboxRequest::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["kind"] = std::string(wire(kind));
  json["project"] = project;
  if (preset) json["preset"] = *preset;
  if (buildName) json["buildName"] = *buildName;
  if (buildNumber) json["buildNumber"] = *buildNumber;
  if (clean) json["clean"] = true;
  if (uploadAfter) json["uploadAfter"] = true;
  if (runId) json["runId"] = *runId;
  if (artifact) json["artifact"] = *artifact;
  if (releaseNotes) json["releaseNotes"] = *releaseNotes;
  json["createdAt"] = formatIsoDateTime(createdAt.value_or(std::chrono::system_clock::now()));
  return json;
}

InboxResponse InboxResponse::refusal(std::string id, std::string message) {
  return InboxResponse{
      .id = std::move(id), .accepted = false, .runIds = {}, .message = std::move(message)};
}

InboxResponse InboxResponse::fromJson(const Json& json) {
  InboxResponse response;
  const Json& id = jsonAt(json, "id");
  if (id.is_string()) response.id = id.get<std::string>();
  const Json& accepted = jsonAt(json, "accepted");
  response.accepted = accepted.is_boolean() && accepted.get<bool>();
  response.runIds = jsonStringList(jsonAt(json, "runIds"));
  const Json& message = jsonAt(json, "message");
  if (message.is_string()) response.message = message.get<std::string>();
  return response;
}

Json InboxResponse::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["accepted"] = accepted;
  json["runIds"] = runIds;
  if (message) json["message"] = *message;
  return json;
}

}  // namespace anvilo
