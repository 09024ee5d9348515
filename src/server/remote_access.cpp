/*
 * Runs an HTTPS server guarded by a password and session tokens, and keeps its settings, password
 * hash and sessions in one JSON file. A login counts the attempt, checks the password on a thread
 * pool and stores only the token's hash; the server's callbacks later look tokens up by that hash.
 * Changes of settings or password lead to apply, which lets one application run at a time and
 * keeps a running server whose key text still matches. Callbacks and waiting applications carry a
 * weak_ptr to alive_ to notice that the object is gone. Stored settings take effect only if load
 * runs before apply.
 */
#include "server/remote_access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "api/api.h"
#include "core/on_pool.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "server/api_auth.h"
#include "server/event_hub.h"
#include "server/tls_context.h"
#include "services/self_update.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

// Equal length, then every byte compared without stopping early.
bool sameText(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths; this early return tells a caller nothing beyond the length.
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it never reaches the comparison.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Characters as users count them: UTF-8 lead bytes (and stray bytes).
size_t characterCount(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are skipped: "ä" is C3 A4, and only C3 counts.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string firstCharacters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut falls on the first byte of the next character, so no character is split: "aäb" with
    // count 2 stops at index 3 and keeps three bytes.
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

// PBKDF2 with 120000 iterations takes about 50 ms; these run on the pool and
// touch nothing of the backend.
asio::awaitable<bool> verifyAway(PasswordHash stored, std::string password) {
  // Both parameters are taken by value, so the coroutine owns them while it runs on a pool thread
  // and the password may change elsewhere.
  co_return stored.verify(password);
}

asio::awaitable<PasswordHash> createAway(std::string password) {
  co_return PasswordHash::create(password);
}

const ApiException& rateLimited() {
  static const ApiException error(
      429, "Zu viele Fehlversuche. Bitte in ein paar Minuten erneut versuchen.", "rate_limited");
  return error;
}

constexpr std::string_view kStartFailed = "Fernzugriff konnte nicht starten: ";

// "<path>@<modification time in ms since 1970>" while the path names a file,
// else the path alone: a renewed certificate changes the text.
std::string stampedPath(const std::filesystem::path& path) {
  std::string text = path.string();
  struct stat info {};
  // A file that appears or vanishes changes the text too. stat follows symbolic links, so the time
  // is that of the target.
  if (::stat(path.c_str(), &info) != 0) return text;
#ifdef __APPLE__
  const timespec& modified = info.st_mtimespec;
#else
  const timespec& modified = info.st_mtim;
#endif
  // Widened to 64 bits before multiplying; 5 s and 250000000 ns give 5250.
  const int64_t milliseconds = static_cast<int64_t>(modified.tv_sec) * 1000 +
                               static_cast<int64_t>(modified.tv_nsec) / 1'000'000;
  return text + "@" + std::to_string(milliseconds);
}

// The TLS context of the remote server: the user's files as they are, or our
// own certificate, made once and kept while it loads and is valid. Blocking
// (files, key generation); runs on the pool and touches nothing else.
std::shared_ptr<TlsContext> prepareTls(const std::filesystem::path& certificate,
                                       const std::filesystem::path& key, bool own,
                                       const std::string& hostName) {
  // The user's files are only read: a failure to load them goes to the caller, and nothing is
  // generated in their place.
  if (!own) return TlsContext::fromFiles(certificate, key);
  std::error_code error;
  // The error_code overloads make a failed check count as a missing file instead of throwing,
  // which leads to a new pair.
  if (std::filesystem::exists(certificate, error) && std::filesystem::exists(key, error)) {
    try {
      std::shared_ptr<TlsContext> tls = TlsContext::fromFiles(certificate, key);
      if (tls->certificateCurrent()) return tls;
      // No return here: an expired certificate falls through to the generation below, as one that
      // fails to load does.
      logUnexpected("Fernzugriff", "Das eigene Zertifikat ist abgelaufen und wird neu erzeugt.");
    } catch (const std::runtime_error& failure) {
      logUnexpected("Fernzugriff",
                    std::string("Das eigene Zertifikat wird neu erzeugt: ") + failure.what());
    }
  }
  std::filesystem::create_directories(certificate.parent_path());
  writeSelfSignedCertificate(certificate, key, hostName, RemoteAccess::certificateValidDays);
  return TlsContext::fromFiles(certificate, key);
}

}  // namespace

// ---- PasswordHash ----

PasswordHash PasswordHash::create(std::string_view password) {
  PasswordHash result;
  result.salt = ApiAuth::randomToken(16);
  // The count is stored beside the hash, so raising the default later leaves older hashes
  // verifiable; _login renews those.
  result.iterations = defaultIterations;
  result.hash = _derive(password, result.salt, result.iterations);
  return result;
}

bool PasswordHash::verify(std::string_view password) const {
  // The count may come from the file. An unusable one makes the check fail here, where _derive
  // would throw.
  if (iterations < 1 || iterations > INT_MAX) return false;
  return sameText(_derive(password, salt, iterations), hash);
}

std::string PasswordHash::_derive(std::string_view password, std::string_view salt,
                                  int64_t iterations) {
  if (iterations < 1 || iterations > INT_MAX) {
    throw std::invalid_argument("PBKDF2: unbrauchbare Iterationszahl " +
                                std::to_string(iterations));
  }
  unsigned char key[32];
  // The salt goes in as its text, byte for byte, without decoding. The lengths are cast because
  // OpenSSL takes them as int.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        sizeof key, key) != 1) {
    throw std::runtime_error("PBKDF2 fehlgeschlagen.");
  }
  // Base64 turns 32 bytes into 4 * 11 = 44 characters; the extra byte takes the terminating zero
  // that EVP_EncodeBlock writes, and the resize below drops it.
  std::string encoded(4 * ((sizeof key + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), key, sizeof key);
  encoded.resize(static_cast<size_t>(written));
  // Switches to the URL-safe alphabet but keeps the "=" padding. Stored hashes have this form, so
  // changing it would make every one of them fail to match.
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

PasswordHash PasswordHash::fromJson(const Json& json) {
  PasswordHash result;
  result.salt = jsonStringOr(jsonAt(json, "salt"), "");
  result.iterations = jsonInt(jsonAt(json, "iterations")).value_or(defaultIterations);
  // A missing hash becomes empty and matches no password, since a derived text has 44 characters.
  result.hash = jsonStringOr(jsonAt(json, "hash"), "");
  return result;
}

Json PasswordHash::toJson() const {
  return Json{{"salt", salt}, {"iterations", iterations}, {"hash", hash}};
}

// ---- RemoteSession ----

RemoteSession RemoteSession::fromJson(const Json& json, TimePoint readAt) {
  RemoteSession session;
  session.hash = jsonStringOr(jsonAt(json, "hash"), "");
  // A session without dates counts as used at the moment of reading, so it gets a full lifetime
  // instead of being pruned at once.
  session.createdAt = jsonDate(jsonAt(json, "createdAt")).value_or(readAt);
  session.lastUsedAt = jsonDate(jsonAt(json, "lastUsedAt")).value_or(readAt);
  session.label = jsonString(jsonAt(json, "label"));
  return session;
}

Json RemoteSession::toJson() const {
  return pruneJson(Json{{"hash", hash},
                        {"createdAt", formatIsoDateTime(createdAt)},
                        {"lastUsedAt", formatIsoDateTime(lastUsedAt)},
                        {"label", jsonOrNull(label)}});
}

// ---- RemoteAccess ----

ApiServerLimits remoteServerLimits() {
  ApiServerLimits limits;
  limits.maxConnectionsPerAddress = RemoteAccess::maxConnectionsPerAddress;
  return limits;
}

// alive_ holds this object's address for callbacks to lock. The body does no work: reading the
// file is left to load, starting the server to apply.
RemoteAccess::RemoteAccess(asio::any_io_executor executor, RemoteServerParts parts,
                           std::filesystem::path file, std::optional<std::filesystem::path> webRoot,
                           RemoteAccessOptions options)
    : executor_(std::move(executor)),
      parts_(std::move(parts)),
      file_(std::move(file)),
      webRoot_(std::move(webRoot)),
      options_(std::move(options)),
      store_(file_, {.finalNewline = false, .ownerOnly = true}),
      alive_(std::make_shared<RemoteAccess*>(this)) {}

RemoteAccess::~RemoteAccess() {
  // Whatever resumes later (a waiting application, a timer) finds it gone.
  alive_.reset();
  // The woken coroutines resume later through the executor, find alive_ expired and return without
  // touching a member.
  for (auto& waiting : waitingApplications_) waiting->cancel();
  stopServer();
  // Joins a derivation still running; it holds only its own copies.
  pool_.reset();
}

TimePoint RemoteAccess::now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

asio::thread_pool& RemoteAccess::pool() {
  // Created at first use, so an instance that never checks a password or prepares a certificate
  // has no extra threads. Two threads allow two derivations at once.
  if (!pool_) pool_ = std::make_unique<asio::thread_pool>(2);
  return *pool_;
}

std::filesystem::path RemoteAccess::certificateFile() const {
  return file_.parent_path() / certificateFileName;
}

std::filesystem::path RemoteAccess::keyFile() const { return file_.parent_path() / keyFileName; }

void RemoteAccess::load() {
  auto read = store_.read();
  // Three outcomes: unreadable, read, or no document at all. In the last case neither branch runs
  // and the members keep their values.
  if (read.isErr()) {
    // Set aside before the first save replaces it, so nothing of it is lost.
    if (!store_.backupCorrupt("remote_access") && store_.exists()) {
      logUnexpected("Fernzugriff", "remote_access.json ließ sich nicht beiseitelegen.");
    }
    loadError_ = std::string(fileName) + " ist unlesbar: " + read.error().display();
  } else if (const std::optional<Json>& document = read.value()) {
    TimePoint readAt = now();
    config_ = RemoteAccessConfig::fromJson(asJsonMap(jsonAt(*document, "config")));
    const Json& password = jsonAt(*document, "password");
    password_ =
        password.is_object() ? std::optional(PasswordHash::fromJson(password)) : std::nullopt;
    // A password check still running against the earlier hash sees the new number and repeats.
    ++passwordGeneration_;
    sessions_.clear();
    for (const Json& session : jsonObjectList(jsonAt(*document, "sessions"))) {
      sessions_.push_back(RemoteSession::fromJson(session, readAt));
    }
  }
  // Sessions dropped here leave the file only with the next save, as load itself writes nothing.
  _pruneSessions();
}

void RemoteAccess::countAttempt(const std::string& client) {
  TimePoint started = now();
  // An attempt exactly as old as the window no longer counts.
  auto stale = [&](TimePoint attempt) { return started - attempt >= failedLoginWindow; };
  // Forget clients whose failures have all aged out, so the record stays small.
  for (auto it = failedLogins_.begin(); it != failedLogins_.end();) {
    std::erase_if(it->second, stale);
    it = it->second.empty() ? failedLogins_.erase(it) : std::next(it);
  }
  std::vector<TimePoint>& attempts = failedLogins_[client];
  // A refused attempt is not recorded, so trying on does not prolong the block: it ends when
  // enough recorded attempts have aged out.
  if (attempts.size() >= maxFailedLogins) throw rateLimited();
  // Counted before the (slow) check, so guesses sent in parallel cannot all
  // slip under the limit; a success drops the record again.
  attempts.push_back(started);
}

asio::awaitable<std::string> RemoteAccess::_login(std::string password, std::string client,
                                                  std::optional<std::string> label) {
  countAttempt(client);
  // Passed as a copy, because the renewal of an old hash below needs the password again.
  bool accepted = co_await verifyPassword(password);
  if (!accepted) {
    co_await delayWrongPassword();
    throw ApiException(401, "Passwort falsch.", "wrong_password");
  }
  // Clears the client's whole record, including failed confirmations from confirmCurrentPassword,
  // which count in the same place.
  failedLogins_.erase(client);

  // A hash from a time of fewer iterations is made anew while the password is
  // at hand.
  if (password_ && password_->iterations < PasswordHash::defaultIterations) {
    // Remembers which password was checked. If another is set while the new hash is derived, the
    // number differs and the renewed hash is thrown away, so the old password cannot come back.
    uint64_t generation = passwordGeneration_;
    PasswordHash renewed = co_await createPassword(password);
    if (generation == passwordGeneration_) {
      password_ = std::move(renewed);
      ++passwordGeneration_;
    }
  }

  std::string token = ApiAuth::randomToken();
  // A label that is too long is shortened rather than refused, so it cannot make a login fail.
  if (label && characterCount(*label) > maxLabelLength) {
    label = firstCharacters(*label, maxLabelLength);
  }
  TimePoint at = now();
  sessions_.push_back(RemoteSession{
      .hash = _hashToken(token), .createdAt = at, .lastUsedAt = at, .label = std::move(label)});
  // The new session may exceed the limit; those unused for longest then go.
  _pruneSessions();
  _publish();
  _save();
  co_return token;
}

const RemoteSession* RemoteAccess::findSession(std::string_view token) const {
  // Only hashes are stored, so the token is hashed before the search. The returned pointer holds
  // only until sessions_ changes.
  std::string hashed = _hashToken(token);
  for (const RemoteSession& session : sessions_) {
    if (sameText(session.hash, hashed)) return &session;
  }
  return nullptr;
}

RemoteSession* RemoteAccess::findSession(std::string_view token) {
  // Casting const away is allowed here because this overload runs on a non-const object; the
  // search itself exists once.
  return const_cast<RemoteSession*>(std::as_const(*this).findSession(token));
}

bool RemoteAccess::_sessionStands(std::string_view token) const {
  const RemoteSession* found = findSession(token);
  // Only looks, unlike _checkSession: asking this way does not extend the session. An age of
  // exactly sessionLifetime still stands, as in _pruneSessions.
  return found != nullptr && now() - found->lastUsedAt <= sessionLifetime;
}

bool RemoteAccess::_checkSession(std::string_view token) {
  RemoteSession* found = findSession(token);
  if (!found) return false;
  TimePoint at = now();
  if (at - found->lastUsedAt > sessionLifetime) return false;
  // Moving the time only after touchInterval spares a save per request; the stored time may
  // therefore lag behind real use by up to that interval.
  if (at - found->lastUsedAt > touchInterval) {
    found->lastUsedAt = at;
    // The answer does not wait for the file; one pending save covers all
    // touches until it runs, and its failure only costs the new time.
    if (!touchSavePending_) {
      touchSavePending_ = true;
      // The object may be destroyed before the posted handler runs, so it captures a weak_ptr and
      // not this.
      asio::post(executor_, [weak = std::weak_ptr<RemoteAccess*>(alive_)] {
        std::shared_ptr<RemoteAccess*> self = weak.lock();
        if (!self) return;
        (*self)->touchSavePending_ = false;
        try {
          (*self)->_save();
        } catch (const std::exception& error) {
          // Caught here because an exception leaving a posted handler would surface in the thread
          // that runs the executor.
          logUnexpected("Fernzugriff", error.what());
        }
      });
    }
  }
  return true;
}

// Sessions go and their sockets close before the file is written: a failed
// save must not leave an ended session listening.
asio::awaitable<void> RemoteAccess::_logout(std::string token) {
  std::string hashed = _hashToken(token);
  // An unknown token removes nothing and the call still succeeds, so logging out twice does no
  // harm.
  std::erase_if(sessions_, [&](const RemoteSession& session) { return session.hash == hashed; });
  // Comes after the erase because the server's session callbacks look into sessions_; before it,
  // the session would still stand.
  closeRevoked();
  _publish();
  _save();
  co_return;
}

asio::awaitable<void> RemoteAccess::logoutAll() {
  sessions_.clear();
  // The save below replaces the unreadable file, so the message about it no longer applies.
  loadError_.reset();
  closeRevoked();
  _publish();
  _save();
  co_return;
}

asio::awaitable<void> RemoteAccess::confirmCurrentPassword(
    std::optional<std::string> currentPassword, std::string client) {
  // Shares the record with _login, so guesses made here and at the login add up to one limit per
  // client.
  countAttempt(client);
  bool accepted = false;
  // A missing password is treated as a wrong one: it counts as an attempt and is delayed, but
  // costs no derivation.
  if (currentPassword) accepted = co_await verifyPassword(std::move(*currentPassword));
  if (!accepted) {
    co_await delayWrongPassword();
    throw ApiException(403, "Das bisherige Passwort stimmt nicht.", "wrong_password");
  }
  failedLogins_.erase(client);
}

asio::awaitable<void> RemoteAccess::setPassword(std::string password,
                                                std::optional<std::string> currentPassword,
                                                bool remote, std::string client) {
  // Only a remote caller has to know the old password; a local one may replace it without.
  if (remote && password_) {
    co_await confirmCurrentPassword(std::move(currentPassword), std::move(client));
  }
  if (characterCount(password) < minPasswordLength) {
    throw ApiException::badRequest("Das Passwort braucht mindestens 10 Zeichen.");
  }
  // Derived before any member changes, so a failure here leaves the old password and its sessions
  // in force.
  PasswordHash created = co_await createPassword(std::move(password));
  password_ = std::move(created);
  ++passwordGeneration_;
  // Every session ends, the caller's own included, so all devices must log in with the new
  // password.
  sessions_.clear();
  loadError_.reset();
  closeRevoked();
  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block; it is thrown again once the server has been updated.
  std::exception_ptr saveFailure;
  try {
    _save();
  } catch (const std::exception&) {
    saveFailure = std::current_exception();
  }
  // The password holds in memory either way, so the server follows it.
  co_await apply();
  if (saveFailure) std::rethrow_exception(saveFailure);
}

asio::awaitable<void> RemoteAccess::updateConfig(RemoteAccessConfig config, bool remote,
                                                 std::optional<std::string> currentPassword,
                                                 std::string client) {
  if (remote && password_) {
    co_await confirmCurrentPassword(std::move(currentPassword), std::move(client));
  }
  config_ = std::move(config);
  loadError_.reset();
  _save();
  const std::optional<std::string> wanted = _wantedKey();
  // A restart is due when port, paths or file times differ, or when a server was started but no
  // longer has a port. With nothing wanted and nothing running, both sides are empty and none is
  // needed.
  const bool restartNeeded = wanted != runningKey_ || (runningKey_ && !running());
  if (remote && restartNeeded) {
    // The browser's answer leaves through the server that is about to go.
    scheduleRestart();
    _publish();
    co_return;
  }
  co_await apply();
}

void RemoteAccess::scheduleRestart() {
  // Several changes within the delay lead to one restart. applyNow reads config_ when it runs, so
  // the latest settings win.
  if (restartPending_) return;
  restartPending_ = true;
  spawnLogged(executor_, restartLater(), "Fernzugriff");
}

asio::awaitable<void> RemoteAccess::restartLater() {
  // Copied before the wait, since afterwards alive_ itself may be gone; only this local may be
  // asked first.
  std::weak_ptr<RemoteAccess*> alive = alive_;
  asio::steady_timer timer(executor_, options_.restartDelay);
  // as_tuple delivers a cancelled wait as a value instead of an exception, so the check below is
  // reached either way.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (alive.expired()) co_return;
  restartPending_ = false;
  co_await apply();
}

asio::awaitable<void> RemoteAccess::apply() {
  std::weak_ptr<RemoteAccess*> alive = alive_;
  // Applications queue up, because applyNow suspends while the certificate is prepared and two of
  // them could otherwise stop and start servers in between each other.
  if (applying_) {
    // Woken by the application before it, when that one has run.
    auto turn =
        std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
    // The queue and this coroutine share the timer, so it survives being taken out of the queue.
    // It never expires by itself; cancel is the signal.
    waitingApplications_.push_back(turn);
    co_await turn->async_wait(asio::as_tuple(asio::use_awaitable));
    if (alive.expired()) co_return;
  }
  applying_ = true;
  try {
    co_await applyNow();
  } catch (...) {
    // Logged and not passed on, so that the turn is still handed over below; otherwise the waiting
    // applications would never wake.
    logUnexpected("Fernzugriff", std::current_exception());
  }
  if (alive.expired()) co_return;
  if (waitingApplications_.empty()) {
    applying_ = false;
  } else {
    // applying_ stays true during the handover, so a newcomer queues behind the one just woken
    // instead of overtaking it.
    std::shared_ptr<asio::steady_timer> next = std::move(waitingApplications_.front());
    waitingApplications_.pop_front();
    next->cancel();
  }
}

asio::awaitable<void> RemoteAccess::applyNow() {
  std::weak_ptr<RemoteAccess*> alive = alive_;
  // A copy, because config_ may change during the co_await below; port, paths and key must come
  // from the same settings.
  const RemoteAccessConfig config = config_;
  const std::optional<std::string> key = wantedKey(config);
  // Nothing relevant changed, so the server and its open connections are left alone. Two empty
  // keys do not count as a match and go on to the cleanup.
  if (key && key == runningKey_ && running()) {
    _publish();
    co_return;
  }
  // The old server goes first because the new one may need the same port. If the start then fails,
  // none is running.
  stopServer();
  startError_.reset();
  if (key) {
    try {
      const bool own = !config.usesTls();
      const std::filesystem::path certificate =
          own ? certificateFile() : std::filesystem::path(*config.tlsCertPath);
      const std::filesystem::path privateKey =
          own ? keyFile() : std::filesystem::path(*config.tlsKeyPath);
      // Read before the work moves to the pool, which gets only copies and no access to this
      // object.
      const std::string hostName = localName();
      // Named before the co_await (see the README's notes on g++ 12).
      auto prepare = [certificate, privateKey, own, hostName] {
        return prepareTls(certificate, privateKey, own, hostName);
      };
      const asio::any_io_executor poolExecutor = pool().get_executor();
      std::shared_ptr<TlsContext> tls = co_await onPool(poolExecutor, std::move(prepare));
      // The object may have been destroyed while the pool worked; no member may be used before
      // this check.
      if (alive.expired()) co_return;

      auto weak = std::weak_ptr<RemoteAccess*>(alive_);
      // The first callback also renews the session's last use, the second only looks. Both test
      // weak first, as this may be gone by then.
      ApiAuth auth(
          [this, weak](std::string_view token) { return !weak.expired() && _checkSession(token); },
          [this, weak](std::string_view token) {
            return !weak.expired() && _sessionStands(token);
          });
      ApiServerOptions options;
      options.webRoot = webRoot_;
      // The browser's user agent becomes the session's label.
      options.login = [this, weak](std::string password, std::string client,
                                   std::optional<std::string> userAgent) {
        if (weak.expired()) throw std::runtime_error("Fernzugriff ist beendet.");
        return _login(std::move(password), std::move(client), std::move(userAgent));
      };
      options.logout = [this, weak](std::string token) {
        if (weak.expired()) throw std::runtime_error("Fernzugriff ist beendet.");
        return _logout(std::move(token));
      };
      options.downloads = parts_.downloads;
      options.remote = true;
      options.limits = options_.serverLimits;
      auto server = std::make_unique<ApiServer>(executor_, parts_.router, parts_.events,
                                                std::move(auth), parts_.mcp, std::move(options));
      // Started while still a local, so if start throws, server_ stays empty and the unfinished
      // server is destroyed.
      server->start(bindAddress, static_cast<uint16_t>(config.port), tls);
      server_ = std::move(server);
      // With the files as they are now, a certificate made just now included.
      runningKey_ = wantedKey(config);
      fingerprint_ = tls->fingerprint();
      startSessionSweep();
    } catch (const boost::system::system_error& error) {
      // system_error derives from runtime_error, so it has to be caught before the general case;
      // only the text of its code is shown.
      startError_ = std::string(kStartFailed) + error.code().message();
    } catch (const std::exception& error) {
      startError_ = std::string(kStartFailed) + error.what();
    }
  }
  if (alive.expired()) co_return;
  _publish();
}

void RemoteAccess::stopServer() {
  // Comes before server_ is reset. A sweep already due may still run, but finds no server and does
  // not set the timer again.
  if (sweepTimer_) sweepTimer_->cancel();
  if (server_) {
    server_->stop();
    server_.reset();
  }
  // With no key recorded, the next application cannot take the server for a running one.
  runningKey_.reset();
  fingerprint_.reset();
}

void RemoteAccess::startSessionSweep() {
  if (!sweepTimer_) sweepTimer_ = std::make_unique<asio::steady_timer>(executor_);
  // Setting a new expiry cancels a wait still pending, so a restart does not leave two sweeps
  // running side by side.
  sweepTimer_->expires_after(options_.sessionSweepInterval);
  sweepTimer_->async_wait(
      [weak = std::weak_ptr<RemoteAccess*>(alive_)](const boost::system::error_code& error) {
        if (error) return;
        std::shared_ptr<RemoteAccess*> self = weak.lock();
        if (!self) return;
        RemoteAccess& access = **self;
        access.sweepSessions();
        // Sets the timer for the next round, but only while there is a server.
        if (access.server_) access.startSessionSweep();
      });
}

void RemoteAccess::sweepSessions() {
  // The file is written only when a session was dropped.
  if (!_pruneSessions()) return;
  _publish();
  try {
    _save();
  } catch (const std::exception& error) {
    logUnexpected("Fernzugriff", error.what());
  }
}

std::string RemoteAccess::localName() const {
  std::string name = options_.hostName ? options_.hostName() : systemHostName();
  if (name.empty()) return "localhost";
  // "studio" becomes "studio.local", while "Studio.LOCAL" stays as it is because the ending is
  // compared in lower case.
  if (!toLowerAscii(name).ends_with(".local")) name += ".local";
  return name;
}

std::optional<std::string> RemoteAccess::wantedKey(const RemoteAccessConfig& config) const {
  // No key means that no server should run: switched off, or no password set yet.
  if (!config.enabled || !password_) return std::nullopt;
  const bool own = !config.usesTls();
  const std::filesystem::path certificate =
      own ? certificateFile() : std::filesystem::path(*config.tlsCertPath);
  const std::filesystem::path privateKey =
      own ? keyFile() : std::filesystem::path(*config.tlsKeyPath);
  // For example "8443|/a/c.pem@5250|/a/k.pem@5250". A renewed file changes its stamp, and the next
  // apply then restarts the server.
  return std::to_string(config.port) + "|" + stampedPath(certificate) + "|" +
         stampedPath(privateKey);
}

std::optional<std::string> RemoteAccess::_wantedKey() const { return wantedKey(config_); }

bool RemoteAccess::running() const { return server_ && server_->port().has_value(); }

std::optional<uint16_t> RemoteAccess::port() const {
  return server_ ? server_->port() : std::nullopt;
}

RemoteAccessState RemoteAccess::state() const {
  RemoteAccessState state;
  state.config = config_;
  state.passwordSet = password_.has_value();
  state.running = running();
  state.webAvailable = webRoot_.has_value();
  // Address and fingerprint appear only while a port is bound.
  if (std::optional<uint16_t> bound = port()) {
    state.urls.push_back("https://" + localName() + ":" + std::to_string(*bound));
    state.fingerprint = fingerprint_;
  }
  state.sessions = static_cast<int64_t>(sessions_.size());
  state.error = lastError();
  return state;
}

std::optional<std::string> RemoteAccess::lastError() const {
  // Both messages may hold at once; the failed start comes first, each on its own line.
  if (startError_ && loadError_) return *startError_ + "\n" + *loadError_;
  return startError_ ? startError_ : loadError_;
}

// Sends the full state each time, so a listener needs no earlier event to understand it.
void RemoteAccess::_publish() { parts_.events.publish("remote-access", state().toJson()); }

std::optional<std::filesystem::path> RemoteAccess::defaultWebRoot() {
  return defaultWebRoot(SelfUpdate::runningExecutable());
}

std::optional<std::filesystem::path> RemoteAccess::defaultWebRoot(
    const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> candidates;
  // A variable that is set but empty counts as not set.
  if (const char* configured = std::getenv("ANVILO_WEB_ROOT");
      configured != nullptr && *configured != '\0') {
    candidates.emplace_back(configured);
  }
  // In the bundle: Contents/MacOS/<executable> and Contents/Resources/web.
  if (!executable.empty()) {
    // Going up twice from Contents/MacOS/app gives Contents, hence Contents/Resources/web.
    candidates.push_back(executable.parent_path().parent_path() / "Resources" / "web");
  }
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    // The first candidate with an index.html wins, so a configured folder without one falls back
    // to the bundle.
    if (std::filesystem::is_regular_file(candidate / "index.html", error)) return candidate;
  }
  return std::nullopt;
}

std::string RemoteAccess::systemHostName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name ends with a zero even if it was
  // cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string RemoteAccess::_hashToken(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Without a salt, unlike the password hash: the same token must give the same text, or
  // findSession could not find it.
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 fehlgeschlagen.");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte AF becomes "af", and 32 bytes become 64 characters.
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0F]);
  }
  return hex;
}

bool RemoteAccess::_pruneSessions() {
  const size_t before = sessions_.size();
  TimePoint at = now();
  std::erase_if(sessions_, [&](const RemoteSession& session) {
    return at - session.lastUsedAt > sessionLifetime;
  });
  // Sorted only when over the limit; the list then runs from most to least recently used, and the
  // tail is cut off.
  if (sessions_.size() > maxSessions) {
    std::stable_sort(
        sessions_.begin(), sessions_.end(),
        [](const RemoteSession& a, const RemoteSession& b) { return a.lastUsedAt > b.lastUsedAt; });
    sessions_.resize(maxSessions);
  }
  // Sessions only leave in this function, so an equal size means an unchanged list, and the caller
  // need not publish or save.
  if (sessions_.size() == before) return false;
  closeRevoked();
  return true;
}

Json RemoteAccess::document() const {
  Json document = Json::object();
  document["config"] = config_.toJson();
  // Left out when no password is set, which load reads back as none.
  if (password_) document["password"] = password_->toJson();
  Json sessions = Json::array();
  for (const RemoteSession& session : sessions_) sessions.push_back(session.toJson());
  document["sessions"] = std::move(sessions);
  return document;
}

void RemoteAccess::_save() {
  auto written = store_.write(document());
  // Turns the store's error result into an exception, so each caller decides whether a failed save
  // matters.
  if (written.isErr()) throw std::runtime_error(written.error().display());
}

void RemoteAccess::closeRevoked() {
  if (server_) server_->closeRevoked();
}

asio::awaitable<void> RemoteAccess::delayWrongPassword() {
  if (options_.wrongPasswordDelay <= std::chrono::milliseconds::zero()) co_return;
  // Waits on the calling coroutine's executor without blocking its thread, so other requests go on
  // meanwhile.
  asio::steady_timer timer(co_await asio::this_coro::executor, options_.wrongPasswordDelay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> RemoteAccess::verifyPassword(std::string password) {
  while (password_) {
    uint64_t generation = passwordGeneration_;
    PasswordHash stored = *password_;
    // The password is copied for each round because a change during the check makes the loop run
    // again.
    bool accepted = co_await asio::co_spawn(pool(), verifyAway(std::move(stored), password),
                                            asio::use_awaitable);
    // A password change while the check ran: check against the new one.
    if (generation == passwordGeneration_) co_return accepted;
  }
  // Reached when no password is set, at the start or after a check; nothing is accepted then.
  co_return false;
}

asio::awaitable<PasswordHash> RemoteAccess::createPassword(std::string password) {
  // The derivation runs on the pool, but the caller resumes on its own executor and may touch the
  // members again.
  co_return co_await asio::co_spawn(pool(), createAway(std::move(password)), asio::use_awaitable);
}

}  // namespace anvilo
