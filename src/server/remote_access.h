#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "server/api_server.h"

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

// The backend's parts that the remote server serves besides the sessions.
// The router and the hub must outlive the RemoteAccess that holds them.
struct RemoteServerParts {
  // The API of every route module, shared with the loopback server.
  ApiRouter& router;
  // The event stream; "remote-access" is published into it too.
  EventHub& events;
  // The MCP endpoint on "/mcp"; an empty hook answers it with 404.
  McpHook mcp;
  // GET /api/v1/download/<ticket> (downloadHook); empty: every ticket expired.
  std::function<boost::asio::awaitable<std::optional<FileAnswer>>(std::string ticket)> downloads;
};

// The remote server's limits: the defaults, and at most 32 open connections
// per client address.
ApiServerLimits remoteServerLimits();

// Seams of RemoteAccess; the defaults are the application's.
struct RemoteAccessOptions {
  // The clock of sessions and of the failed-login window; tests move it.
  std::function<TimePoint()> clock;
  // How late a wrong password is answered, to slow down guessing.
  std::chrono::milliseconds wrongPasswordDelay{600};
  // How long a configuration change that came through the remote server waits
  // before it restarts that server, so that its answer goes out first.
  std::chrono::milliseconds restartDelay{300};
  // How often expired sessions are dropped (and their event sockets closed)
  // while the server runs.
  std::chrono::milliseconds sessionSweepInterval = std::chrono::hours(1);
  // The Mac's host name; default RemoteAccess::systemHostName.
  std::function<std::string()> hostName;
  ApiServerLimits serverLimits = remoteServerLimits();
};

// Remote access for browsers: the settings, the password, the login sessions
// and the failed logins, kept in "remote_access.json" (owner-only, as it holds
// the password hash and the session hashes), and the remote-access server: a
// second ApiServer on all IPv4 interfaces, always HTTPS (with the user's
// certificate, or a self-signed one kept beside the file), that runs while
// remote access is on and a password is set. Lives on the backend's event
// loop; all members must be called there. The password derivation and the
// preparation of the certificate run on a small thread pool so that they do
// not stall the loop.
class RemoteAccess {
 public:
  static constexpr std::string_view fileName = "remote_access.json";
  // The certificate and key made when the user gives none, beside the file.
  static constexpr std::string_view certificateFileName = "remote_access_cert.pem";
  static constexpr std::string_view keyFileName = "remote_access_key.pem";
  static constexpr int certificateValidDays = 3650;
  static constexpr std::string_view bindAddress = "0.0.0.0";
  static constexpr std::chrono::hours sessionLifetime{24 * 30};
  static constexpr size_t maxSessions = 50;
  static constexpr std::chrono::seconds failedLoginWindow{600};
  static constexpr size_t maxFailedLogins = 10;
  static constexpr size_t minPasswordLength = 10;
  static constexpr size_t maxLabelLength = 120;
  static constexpr size_t maxConnectionsPerAddress = 32;
  // A session's last use is written at most this often.
  static constexpr std::chrono::hours touchInterval{1};

  RemoteAccess(boost::asio::any_io_executor executor, RemoteServerParts parts,
               std::filesystem::path file,
               std::optional<std::filesystem::path> webRoot = std::nullopt,
               RemoteAccessOptions options = {});
  // Stops the server.
  ~RemoteAccess();
  RemoteAccess(const RemoteAccess&) = delete;
  RemoteAccess& operator=(const RemoteAccess&) = delete;

  // Reads the file once at start. An unreadable file is copied aside as
  // "remote_access.corrupt-<local time>.json" (before anything can overwrite
  // it), keeps the values held so far and sets the load error, which stays
  // until the user changes the configuration or the password or ends all
  // sessions. Old sessions are pruned.
  void load();

  // "/auth/login": a new session token, or ApiException 429 "rate_limited"
  // (10 failures of the client within 10 minutes) or, after the delay, 401
  // "wrong_password" (also while no password is set). A password stored with
  // fewer than 120000 iterations is stored anew with a new salt. A failed save
  // throws std::runtime_error; the session stays in memory.
  boost::asio::awaitable<std::string> _login(std::string password, std::string client,
                                             std::optional<std::string> label);
  // The session check of the remote server's ApiAuth: true for the token of a
  // session used within 30 days. Refreshes the last use at most hourly.
  bool _checkSession(std::string_view token);
  // The same without counting as a use: whether an event socket opened with
  // the token may stay open.
  bool _sessionStands(std::string_view token) const;
  // "/auth/logout": ends the token's session, closes its event sockets, then
  // saves (a failed save throws std::runtime_error).
  boost::asio::awaitable<void> _logout(std::string token);
  // Ends all sessions and closes their event sockets, clears the load error,
  // then saves (a failed save throws std::runtime_error).
  boost::asio::awaitable<void> logoutAll();
  // A request through the remote server (`remote`) must give the current
  // password while one is set: a missing or wrong one fails after the delay
  // with 403 and counts as a failed attempt of `client`, whose limit is the
  // login's (429). The new password needs 10 characters (else 400). Ends all
  // sessions and closes their event sockets, clears the load error, saves and
  // applies the settings (which starts the server when it waited for a
  // password); a failed save throws std::runtime_error after the application.
  boost::asio::awaitable<void> setPassword(std::string password,
                                           std::optional<std::string> currentPassword, bool remote,
                                           std::string client = "?");
  // Stores the configuration and applies it. Through the remote server the
  // current password is needed as for setPassword; and when the server must
  // restart, the application waits restartDelay so that the answer leaves
  // through the old server first. Clears the load error. A failed save throws
  // std::runtime_error before anything is applied; the change stays in memory.
  boost::asio::awaitable<void> updateConfig(RemoteAccessConfig config, bool remote,
                                            std::optional<std::string> currentPassword = {},
                                            std::string client = "?");
  // Queues one application of the settings behind all earlier ones and
  // completes when it has run: starts, restarts or stops the server as the
  // wanted key says and publishes the state. Never throws; a failed start is
  // the state's error „Fernzugriff konnte nicht starten: …".
  boost::asio::awaitable<void> apply();

  // The snapshot the routes answer and "remote-access" carries.
  RemoteAccessState state() const;
  // Publishes "remote-access" with the state.
  void _publish();

  // The key of the server the settings ask for: none unless remote access is
  // on and a password is set, else "<port>|<certificate>|<key>", each path
  // followed by "@<modification time in ms>" while it names a file; the paths
  // are the user's, or the generated certificate's when the user gives none.
  std::optional<std::string> _wantedKey() const;

  // A server exists and is bound.
  bool running() const;
  // The bound port, or none.
  std::optional<uint16_t> port() const;

  // SHA-256 of the token as lower-case hex.
  static std::string _hashToken(std::string_view token);

  // The folder of the web interface: $ANVILO_WEB_ROOT when set and not empty,
  // else "Resources/web" in the folder two levels above the executable (the
  // bundle's Contents); the first that holds "index.html", or none.
  static std::optional<std::filesystem::path> defaultWebRoot();
  static std::optional<std::filesystem::path> defaultWebRoot(
      const std::filesystem::path& executable);
  // gethostname; empty when it fails.
  static std::string systemHostName();

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path certificateFile() const;
  std::filesystem::path keyFile() const;
  const std::optional<std::filesystem::path>& webRoot() const { return webRoot_; }
  const RemoteAccessConfig& config() const { return config_; }
  const std::optional<PasswordHash>& password() const { return password_; }
  const std::vector<RemoteSession>& sessions() const { return sessions_; }
  // The state's error: the start error and the load error, one per line.
  std::optional<std::string> lastError() const;

 private:
  TimePoint now() const;
  // The session of the token, or nullptr.
  RemoteSession* findSession(std::string_view token);
  const RemoteSession* findSession(std::string_view token) const;
  // Drops sessions unused for 30 days, then keeps the 50 used most recently;
  // closes the event sockets of the dropped ones. True when any went.
  bool _pruneSessions();
  // Writes the whole file; throws std::runtime_error on failure.
  void _save();
  Json document() const;
  void closeRevoked();
  // Counts an attempt of the client against the failure limit: throws 429
  // when the client is over it, else records the attempt (a success drops the
  // record again).
  void countAttempt(const std::string& client);
  // The current password for a change through the remote server: 403 after
  // the delay when missing or wrong, 429 over the limit.
  boost::asio::awaitable<void> confirmCurrentPassword(std::optional<std::string> currentPassword,
                                                      std::string client);
  // Waits out the delay for wrong passwords without blocking the loop.
  boost::asio::awaitable<void> delayWrongPassword();
  // Runs the derivation on the pool; answers for the password held when it
  // finishes, even when it was changed meanwhile.
  boost::asio::awaitable<bool> verifyPassword(std::string password);
  boost::asio::awaitable<PasswordHash> createPassword(std::string password);
  boost::asio::thread_pool& pool();

  std::string localName() const;
  std::optional<std::string> wantedKey(const RemoteAccessConfig& config) const;
  // The application itself; runs only inside the chain of apply.
  boost::asio::awaitable<void> applyNow();
  void stopServer();
  // A restart restartDelay from now, unless one is already pending.
  void scheduleRestart();
  boost::asio::awaitable<void> restartLater();
  void startSessionSweep();
  void sweepSessions();

  boost::asio::any_io_executor executor_;
  RemoteServerParts parts_;
  std::filesystem::path file_;
  std::optional<std::filesystem::path> webRoot_;
  RemoteAccessConfig config_;
  std::optional<PasswordHash> password_;
  std::vector<RemoteSession> sessions_;
  // The file could not be read at start; shown until the user acts.
  std::optional<std::string> loadError_;
  // The last application could not start the server.
  std::optional<std::string> startError_;
  // Client address → times of its recent failed logins (memory only).
  std::map<std::string, std::vector<TimePoint>, std::less<>> failedLogins_;

  RemoteAccessOptions options_;
  JsonFileStore store_;
  // Counts password changes, so a check that raced a change is redone.
  uint64_t passwordGeneration_ = 0;
  bool touchSavePending_ = false;

  std::unique_ptr<ApiServer> server_;
  // The wanted key the running server was started with.
  std::optional<std::string> runningKey_;
  // Of the certificate the running server presents.
  std::optional<std::string> fingerprint_;
  // The chain of applications: one runs, the others wait in order.
  bool applying_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waitingApplications_;
  bool restartPending_ = false;
  std::unique_ptr<boost::asio::steady_timer> sweepTimer_;

  // Lets posted work and resumed coroutines notice that this object is gone.
  std::shared_ptr<RemoteAccess*> alive_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace anvilo
