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

  // A new random own token (32 bytes). `standing` tells whether a session
  // still stands without counting as a use of it (the session check may
  // count each request as one); without it the session check is asked.
  explicit ApiAuth(SessionCheck sessions = {}, SessionCheck standing = {});
  // A given own token, for callers that keep theirs.
  ApiAuth(std::string token, SessionCheck sessions, SessionCheck standing = {});

  // `length` bytes from the system's secure random generator, base64url
  // without "=" padding (32 bytes give 43 characters). Throws
  // std::runtime_error when the generator fails.
  static std::string randomToken(size_t length = 32);

  // No token or an empty one: invalid. The own token is compared over all
  // characters without stopping early; anything else goes to the session check.
  bool isValid(std::optional<std::string_view> token) const;
  // As isValid, but asks the standing check: for event sockets that stay open
  // only while their session stands, which keeping them open does not renew.
  bool stands(std::optional<std::string_view> token) const;

  const std::string& token() const { return token_; }
  bool hasSessionCheck() const { return static_cast<bool>(sessions_); }

 private:
  std::string token_;
  SessionCheck sessions_;
  SessionCheck standing_;
};

// True when both texts have the same length and equal characters; the time
// taken depends on the length only, never on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace anvilo
