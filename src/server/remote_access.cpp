#include "server/remote_access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <climits>
#include <stdexcept>

#include "api/api.h"
#include "core/strings.h"
#include "server/api_auth.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

// Equal length, then every byte compared without stopping early.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Characters as users count them: UTF-8 lead bytes (and stray bytes).
size_t characterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string firstCharacters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

// PBKDF2 with 120000 iterations takes about 50 ms; these run on the pool and
// touch nothing of the backend.
asio::awaitable<bool> verifyAway(PasswordHash stored, std::string password) {
  co_return stored.verify(password);
}

asio::awaitable<PasswordHash> createAway(std::string password) {
  co_return PasswordHash::create(password);
}

}  // namespace

// ---- PasswordHash ----

PasswordHash PasswordHash::create(std::string_view password) {
  PasswordHash result;
  result.salt = ApiAuth::randomToken(16);
  result.iterations = defaultIterations;
  result.hash = _derive(password, result.salt, result.iterations);
  return result;
}

bool PasswordHash::verify(std::string_view password) const {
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
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        sizeof key, key) != 1) {
    throw std::runtime_error("PBKDF2 fehlgeschlagen.");
  }
  std::string encoded(4 * ((sizeof key + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), key, sizeof key);
  encoded.resize(static_cast<size_t>(written));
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

RemoteAccess::RemoteAccess(asio::any_io_executor executor, std::filesystem::path file,
                           std::optional<std::filesystem::path> webRoot,
                           RemoteAccessOptions options)
    : executor_(std::move(executor)),
      file_(std::move(file)),
      webRoot_(std::move(webRoot)),
      options_(std::move(options)),
      store_(file_, {.finalNewline = false, .ownerOnly = true}),
      alive_(std::make_shared<RemoteAccess*>(this)) {}

RemoteAccess::~RemoteAccess() {
  // Joins a derivation still running; it holds only its own copies.
  pool_.reset();
}

TimePoint RemoteAccess::now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

asio::thread_pool& RemoteAccess::pool() {
  if (!pool_) pool_ = std::make_unique<asio::thread_pool>(2);
  return *pool_;
}

void RemoteAccess::load() {
  auto read = store_.read();
  if (read.isErr()) {
    lastError_ = std::string(fileName) + " ist unlesbar: " + read.error().display();
  } else if (const std::optional<Json>& document = read.value()) {
    TimePoint readAt = now();
    config_ = RemoteAccessConfig::fromJson(asJsonMap(jsonAt(*document, "config")));
    const Json& password = jsonAt(*document, "password");
    password_ =
        password.is_object() ? std::optional(PasswordHash::fromJson(password)) : std::nullopt;
    ++passwordGeneration_;
    sessions_.clear();
    for (const Json& session : jsonObjectList(jsonAt(*document, "sessions"))) {
      sessions_.push_back(RemoteSession::fromJson(session, readAt));
    }
  }
  _pruneSessions();
}

asio::awaitable<std::string> RemoteAccess::_login(std::string password, std::string client,
                                                  std::optional<std::string> label) {
  TimePoint started = now();
  auto stale = [&](TimePoint attempt) { return started - attempt >= failedLoginWindow; };
  // Forget clients whose failures have all aged out, so the record stays small.
  for (auto it = failedLogins_.begin(); it != failedLogins_.end();) {
    std::erase_if(it->second, stale);
    it = it->second.empty() ? failedLogins_.erase(it) : std::next(it);
  }
  std::vector<TimePoint>& attempts = failedLogins_[client];
  if (attempts.size() >= maxFailedLogins) {
    throw ApiException(429, "Zu viele Fehlversuche. Bitte in ein paar Minuten erneut versuchen.",
                       "rate_limited");
  }
  // Counted before the (slow) check, so guesses sent in parallel cannot all
  // slip under the limit; a success drops the record again.
  attempts.push_back(started);

  bool accepted = co_await verifyPassword(password);
  if (!accepted) {
    co_await delayWrongPassword();
    throw ApiException(401, "Passwort falsch.", "wrong_password");
  }

  failedLogins_.erase(client);
  std::string token = ApiAuth::randomToken();
  if (label && characterCount(*label) > maxLabelLength) {
    label = firstCharacters(*label, maxLabelLength);
  }
  TimePoint at = now();
  sessions_.push_back(RemoteSession{
      .hash = _hashToken(token), .createdAt = at, .lastUsedAt = at, .label = std::move(label)});
  _pruneSessions();
  _save();
  publish();
  co_return token;
}

bool RemoteAccess::_checkSession(std::string_view token) {
  std::string hashed = _hashToken(token);
  RemoteSession* found = nullptr;
  for (RemoteSession& session : sessions_) {
    if (sameText(session.hash, hashed)) {
      found = &session;
      break;
    }
  }
  if (!found) return false;
  TimePoint at = now();
  if (at - found->lastUsedAt > sessionLifetime) return false;
  if (at - found->lastUsedAt > touchInterval) {
    found->lastUsedAt = at;
    // The answer does not wait for the file; one pending save covers all
    // touches until it runs, and its failure only costs the new time.
    if (!touchSavePending_) {
      touchSavePending_ = true;
      asio::post(executor_, [weak = std::weak_ptr<RemoteAccess*>(alive_)] {
        std::shared_ptr<RemoteAccess*> self = weak.lock();
        if (!self) return;
        (*self)->touchSavePending_ = false;
        try {
          (*self)->_save();
        } catch (const std::exception&) {
        }
      });
    }
  }
  return true;
}

asio::awaitable<void> RemoteAccess::_logout(std::string token) {
  std::string hashed = _hashToken(token);
  std::erase_if(sessions_, [&](const RemoteSession& session) { return session.hash == hashed; });
  _save();
  closeRevoked();
  publish();
  co_return;
}

asio::awaitable<void> RemoteAccess::logoutAll() {
  sessions_.clear();
  _save();
  closeRevoked();
  publish();
  co_return;
}

asio::awaitable<void> RemoteAccess::setPassword(std::string password,
                                                std::optional<std::string> currentPassword,
                                                bool remote) {
  if (remote && password_) {
    bool accepted = false;
    if (currentPassword) accepted = co_await verifyPassword(std::move(*currentPassword));
    if (!accepted) {
      co_await delayWrongPassword();
      throw ApiException(403, "Das bisherige Passwort stimmt nicht.", "wrong_password");
    }
  }
  if (characterCount(password) < minPasswordLength) {
    throw ApiException::badRequest("Das Passwort braucht mindestens 10 Zeichen.");
  }
  PasswordHash created = co_await createPassword(std::move(password));
  password_ = std::move(created);
  ++passwordGeneration_;
  sessions_.clear();
  _save();
  closeRevoked();
  if (options_.hooks.apply) {
    co_await options_.hooks.apply();
  } else {
    publish();
  }
}

std::string RemoteAccess::_hashToken(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 fehlgeschlagen.");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0F]);
  }
  return hex;
}

void RemoteAccess::_pruneSessions() {
  TimePoint at = now();
  std::erase_if(sessions_, [&](const RemoteSession& session) {
    return at - session.lastUsedAt > sessionLifetime;
  });
  if (sessions_.size() > maxSessions) {
    std::stable_sort(
        sessions_.begin(), sessions_.end(),
        [](const RemoteSession& a, const RemoteSession& b) { return a.lastUsedAt > b.lastUsedAt; });
    sessions_.resize(maxSessions);
  }
}

Json RemoteAccess::document() const {
  Json document = Json::object();
  document["config"] = config_.toJson();
  if (password_) document["password"] = password_->toJson();
  Json sessions = Json::array();
  for (const RemoteSession& session : sessions_) sessions.push_back(session.toJson());
  document["sessions"] = std::move(sessions);
  return document;
}

void RemoteAccess::_save() {
  auto written = store_.write(document());
  if (written.isErr()) throw std::runtime_error(written.error().display());
}

void RemoteAccess::publish() {
  if (options_.hooks.publish) options_.hooks.publish();
}

void RemoteAccess::closeRevoked() {
  if (options_.hooks.closeRevoked) options_.hooks.closeRevoked();
}

asio::awaitable<void> RemoteAccess::delayWrongPassword() {
  if (options_.wrongPasswordDelay <= std::chrono::milliseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, options_.wrongPasswordDelay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> RemoteAccess::verifyPassword(std::string password) {
  while (password_) {
    uint64_t generation = passwordGeneration_;
    PasswordHash stored = *password_;
    bool accepted = co_await asio::co_spawn(pool(), verifyAway(std::move(stored), password),
                                            asio::use_awaitable);
    // A password change while the check ran: check against the new one.
    if (generation == passwordGeneration_) co_return accepted;
  }
  co_return false;
}

asio::awaitable<PasswordHash> RemoteAccess::createPassword(std::string password) {
  co_return co_await asio::co_spawn(pool(), createAway(std::move(password)), asio::use_awaitable);
}

}  // namespace anvilo
