#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"

namespace anvilo {

// A selectable AI model with its prices. The settings keep only the id; the
// table below is the one source of the rest.
struct ClaudeModel {
  std::string id;           // sent to the AI service as "model"
  std::string label;        // German, for the model picker
  double inputUsd = 0;      // US dollars per million input tokens
  double outputUsd = 0;     // … per million output tokens
  double cacheReadUsd = 0;  // … per million cache-read input tokens
  // Requests for this model ask the service for its server-side fallback.
  bool serverFallback = false;

  // What a request for a model with serverFallback carries.
  static constexpr std::string_view fallbacksBodyValue = "default";  // body "fallbacks"
  static constexpr std::string_view betaHeader = "anthropic-beta";
  static constexpr std::string_view serverFallbackBeta = "server-side-fallback-2026-07-01";

  // All models, most thorough first.
  static const std::array<ClaudeModel, 3>& all();
  // The model with exactly this id; an unknown, empty or missing id (e.g. one
  // stored by an older version) gives the first model.
  static const ClaudeModel& byId(std::string_view id);
  static const ClaudeModel& byId(const std::optional<std::string>& id);
  // The least expensive model, used for release-notes drafts and key tests
  // whatever the settings choose.
  static const ClaudeModel& cheapest();

  bool operator==(const ClaudeModel&) const = default;
};

// The token usage of one AI call (or the sum of several).
struct ClaudeUsage {
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  int64_t cacheCreationInputTokens = 0;
  int64_t cacheReadInputTokens = 0;

  // Reads the service's usage object ("input_tokens", "output_tokens",
  // "cache_creation_input_tokens", "cache_read_input_tokens"). A value that is
  // no object gives the zero usage; a missing (or null) count gives 0; a
  // fractional count is truncated. A count of another type is a malformed
  // answer: throws std::invalid_argument naming the key, e.g.
  // „input_tokens" muss eine Zahl sein.
  static ClaudeUsage fromJson(const Json& json);
  // The same four keys, always all four.
  Json toJson() const;

  ClaudeUsage operator+(const ClaudeUsage& other) const;

  bool operator==(const ClaudeUsage&) const = default;
};

}  // namespace anvilo
