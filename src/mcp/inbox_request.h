#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// What an outside client or an MCP tool asks the application to do.
enum class InboxKind { build, upload, cancel };

template <>
struct EnumTraits<InboxKind> {
  static constexpr std::string_view name = "InboxKind";
  static constexpr std::array<EnumMember<InboxKind>, 3> members{{
      {InboxKind::build, "build", "Build"},
      {InboxKind::upload, "upload", "Upload"},
      {InboxKind::cancel, "cancel", "Abbruch"},
  }};
};

// The member whose name equals the JSON text exactly (letter case included);
// none for any other value.
std::optional<InboxKind> inboxKindFromJson(const Json& value);

// One build, upload or cancel request, as the inbox files and the MCP tools
// carry it. Which fields count depends on the kind: a build reads preset,
// buildName, buildNumber, clean and uploadAfter; an upload runId, artifact
// and releaseNotes; a cancel runId.
struct InboxRequest {
  std::string id;
  InboxKind kind = InboxKind::build;
  // Id, name or folder path of a project.
  std::string project;
  std::optional<std::string> preset;
  std::optional<std::string> buildName;
  std::optional<int64_t> buildNumber;
  bool clean = false;
  bool uploadAfter = false;
  std::optional<std::string> runId;
  std::optional<std::string> artifact;
  std::optional<std::string> releaseNotes;
  std::optional<TimePoint> createdAt;

  // None for an unreadable request: no object; "id" or "project" missing or
  // no text; "kind" not a member's exact name; an optional field that is
  // neither missing, null nor of its type (texts, a number for buildNumber,
  // cut to an integer). "clean" and "uploadAfter" are true only for JSON
  // true. "createdAt" is read from its text form and is absent when that is
  // no ISO 8601 date and time; it never makes a request unreadable.
  static std::optional<InboxRequest> fromJson(const Json& json);
  // The keys in field order; optional fields only when present, the flags
  // only when true, "createdAt" always (the moment of writing when absent).
  Json toJson() const;

  bool operator==(const InboxRequest&) const = default;
};

// The application's answer to one request.
struct InboxResponse {
  // The id of the request answered.
  std::string id;
  bool accepted = false;
  // The runs the request created or concerned; empty when refused.
  std::vector<std::string> runIds;
  // German confirmation, refusal reason or skipped items.
  std::optional<std::string> message;

  // A refusal: not accepted, no runs, the reason.
  static InboxResponse refusal(std::string id, std::string message);

  // Lenient, for clients and tests: a missing "id" reads as "", "accepted"
  // only as JSON true, the texts of "runIds".
  static InboxResponse fromJson(const Json& json);
  // "id", "accepted", "runIds", then "message" only when present.
  Json toJson() const;

  bool operator==(const InboxResponse&) const = default;
};

// Hands a request to the inbox processor and yields its answer; throws
// McpToolError while the application takes no requests.
using McpInboxDispatch = std::function<boost::asio::awaitable<InboxResponse>(InboxRequest)>;

}  // namespace anvilo
