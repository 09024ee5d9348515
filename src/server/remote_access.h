#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "data/json_file_store.h"
#include "models/remote_access.h"

namespace boost::asio {
class thread_pool;
}

namespace anvilo {

// The stored remote-access password: PBKDF2-HMAC-SHA-256 of the password with
// a random salt. The password itself is never kept.
struct PasswordHash {
  static constexpr int64_t defaultIterations = 120000;

  std::string salt;  // used as text, not decoded
  int64_t iterations = defaultIterations;
  std::string hash;  // 32 bytes, base64url with padding (44 characters)

  // A fresh salt of 16 random bytes (22 characters) and 120000 iterations.
  // About 50 ms of CPU: callers on the event loop run it elsewhere.
  static PasswordHash create(std::string_view password);
  // Compares without stopping at the first difference. False for an
  // unusable iteration count.
  bool verify(std::string_view password) const;

  // PBKDF2-HMAC-SHA-256, one 32-byte block, base64url with padding. Throws
  // std::invalid_argument for an iteration count outside 1 to 2^31-1.
  static std::string _derive(std::string_view password, std::string_view salt, int64_t iterations);

  // Lenient: missing texts are empty, missing iterations 120000.
  static PasswordHash fromJson(const Json& json);
  // "salt", "iterations", "hash"; nothing left out.
  Json toJson() const;

  bool operator==(const PasswordHash&) const = default;
};

// One browser login. Only the hash of its token is kept.
struct RemoteSession {
  std::string hash;  // SHA-256 of the token, 64 lower-case hex digits
  TimePoint createdAt;
  TimePoint lastUsedAt;
  std::optional<std::string> label;  // the browser's User-Agent, at most 120 characters

  // Lenient; a missing or unreadable time is `readAt`.
  static RemoteSession fromJson(const Json& json,
                                TimePoint readAt = std::chrono::system_clock::now());
  // "hash", "createdAt", "lastUsedAt", "label"; a missing label is left out.
  Json toJson() const;

  bool operator==(const RemoteSession&) const = default;
};

// What the remote-access server control plugs into the stored state.
struct RemoteAccessHooks {
  // The state changed (login, logout, password): publish the snapshot.
  std::function<void()> publish;
  // Sessions were dropped: close the event sockets whose token no longer
  // passes (only while the server runs).
  std::function<void()> closeRevoked;
  // After a password change: apply the settings, which may start the server,
  // and publish. Without it the change is only published.
  std::function<boost::asio::awaitable<void>()> apply;
};

struct RemoteAccessOptions {
  // The clock of sessions and of the failed-login window; tests move it.
  std::function<TimePoint()> clock;
  // How late a wrong password is answered, to slow down guessing.
  std::chrono::milliseconds wrongPasswordDelay{600};
  RemoteAccessHooks hooks;
};

// Remote access for browsers: the settings, the password, the login sessions
// and the failed logins, kept in "remote_access.json" (owner-only, as it holds
// the password hash and the session hashes). Lives on the backend's event
// loop; all members must be called there. The password derivation runs on a
// small thread pool so that logins do not stall the loop.
class RemoteAccess {
 public:
  static constexpr std::string_view fileName = "remote_access.json";
  static constexpr std::chrono::hours sessionLifetime{24 * 30};
  static constexpr size_t maxSessions = 50;
  static constexpr std::chrono::seconds failedLoginWindow{600};
  static constexpr size_t maxFailedLogins = 10;
  static constexpr size_t minPasswordLength = 10;
  static constexpr size_t maxLabelLength = 120;
  // A session's last use is written at most this often.
  static constexpr std::chrono::hours touchInterval{1};

  RemoteAccess(boost::asio::any_io_executor executor, std::filesystem::path file,
               std::optional<std::filesystem::path> webRoot = std::nullopt,
               RemoteAccessOptions options = {});
  ~RemoteAccess();
  RemoteAccess(const RemoteAccess&) = delete;
  RemoteAccess& operator=(const RemoteAccess&) = delete;

  // Reads the file once at start. An unreadable file keeps the values held so
  // far and sets the last error. Old sessions are pruned.
  void load();

  // "/auth/login": a new session token, or ApiException 429 "rate_limited"
  // (10 failures of the client within 10 minutes) or, after the delay, 401
  // "wrong_password" (also while no password is set). A failed save throws
  // std::runtime_error; the session stays in memory.
  boost::asio::awaitable<std::string> _login(std::string password, std::string client,
                                             std::optional<std::string> label);
  // The session check of the remote server's ApiAuth: true for the token of a
  // session used within 30 days. Refreshes the last use at most hourly.
  bool _checkSession(std::string_view token);
  // "/auth/logout": ends the token's session.
  boost::asio::awaitable<void> _logout(std::string token);
  boost::asio::awaitable<void> logoutAll();
  // A request through the remote server (`remote`) must give the current
  // password while one is set (else 403 after the delay); the new one needs
  // 10 characters (else 400). Ends all sessions.
  boost::asio::awaitable<void> setPassword(std::string password,
                                           std::optional<std::string> currentPassword, bool remote);

  // SHA-256 of the token as lower-case hex.
  static std::string _hashToken(std::string_view token);

  const std::filesystem::path& file() const { return file_; }
  const std::optional<std::filesystem::path>& webRoot() const { return webRoot_; }
  const RemoteAccessConfig& config() const { return config_; }
  const std::optional<PasswordHash>& password() const { return password_; }
  const std::vector<RemoteSession>& sessions() const { return sessions_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

 private:
  TimePoint now() const;
  // Drops sessions unused for 30 days, then keeps the 50 used most recently.
  void _pruneSessions();
  // Writes the whole file; throws std::runtime_error on failure.
  void _save();
  Json document() const;
  void publish();
  void closeRevoked();
  // Waits out the delay for wrong passwords without blocking the loop.
  boost::asio::awaitable<void> delayWrongPassword();
  // Runs the derivation on the pool; answers for the password held when it
  // finishes, even when it was changed meanwhile.
  boost::asio::awaitable<bool> verifyPassword(std::string password);
  boost::asio::awaitable<PasswordHash> createPassword(std::string password);
  boost::asio::thread_pool& pool();

  boost::asio::any_io_executor executor_;
  std::filesystem::path file_;
  std::optional<std::filesystem::path> webRoot_;
  RemoteAccessConfig config_;
  std::optional<PasswordHash> password_;
  std::vector<RemoteSession> sessions_;
  std::optional<std::string> lastError_;
  // Client address → times of its recent failed logins (memory only).
  std::map<std::string, std::vector<TimePoint>, std::less<>> failedLogins_;

  RemoteAccessOptions options_;
  JsonFileStore store_;
  // Counts password changes, so a check that raced a change is redone.
  uint64_t passwordGeneration_ = 0;
  bool touchSavePending_ = false;
  // Lets a posted save notice that this object is gone.
  std::shared_ptr<RemoteAccess*> alive_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace anvilo
