#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace anvilo {

// The token check of one API server: its own random token, compared in
// constant time, and optionally the session check of remote access for every
// other token.
class ApiAuth {
 public:
  // Asked for a token that is not the own token; its answer counts.
  using SessionCheck = std::function<bool(std::string_view token)>;

  // A new random own token (32 bytes).
  explicit ApiAuth(SessionCheck sessions = {});
  // A given own token, for callers that keep theirs.
  ApiAuth(std::string token, SessionCheck sessions);

  // `length` bytes from the system's secure random generator, base64url
  // without "=" padding (32 bytes give 43 characters). Throws
  // std::runtime_error when the generator fails.
  static std::string randomToken(size_t length = 32);

  // No token or an empty one: invalid. The own token is compared over all
  // characters without stopping early; anything else goes to the session check.
  bool isValid(std::optional<std::string_view> token) const;

  const std::string& token() const { return token_; }
  bool hasSessionCheck() const { return static_cast<bool>(sessions_); }

 private:
  std::string token_;
  SessionCheck sessions_;
};

// True when both texts have the same length and equal characters; the time
// taken depends on the length only, never on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace anvilo
