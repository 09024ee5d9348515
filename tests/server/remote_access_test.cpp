/*
 * Exercises the password hashing, sessions, login limit, stored settings and web root lookup
 * behind remote access. The plain tests check records and helpers by themselves, while the fixture
 * tests drive a whole RemoteAccess instance with a real file in a temporary folder. Operations are
 * coroutines: the fixture spawns them on its own event loop, runs that loop until it has no work
 * left, and then looks at the return value, the in-memory state, the saved text and the published
 * events. Time for sessions and limits comes from a clock variable that tests move by hand, while
 * answer delays are measured on the real steady clock. State builds up within a test, so the order
 * of logins, clock steps and checks matters.
 */
#include "server/remote_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <set>

#include "api/api.h"
#include "server/api_auth.h"
#include "server/api_router.h"
#include "server/event_hub.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "richtig-geheim";
// A refused login is a 401, a refused current password in a password or configuration change a
// 403. Both carry the code "wrong_password", so the tests compare the text of toString() with the
// matching constant instead of looking at the code.
const ApiException kWrongPassword(401, "Passwort falsch.", "wrong_password");
const ApiException kRateLimited(
    429, "Zu viele Fehlversuche. Bitte in ein paar Minuten erneut versuchen.", "rate_limited");
const ApiException kWrongCurrent(403, "Das bisherige Passwort stimmt nicht.", "wrong_password");
const ApiException kTooShort(400, "Das Passwort braucht mindestens 10 Zeichen.", "bad_request");

// ---- PasswordHash ----

TEST(PasswordHash, DerivesPbkdf2HmacSha256AsBase64UrlWithPadding) {
  // Known answers of PBKDF2-HMAC-SHA-256 (RFC 7914 and common test vectors).
  struct Case {
    const char* password;
    const char* salt;
    int64_t iterations;
    const char* hash;
  };
  const Case cases[] = {
      {"passwd", "salt", 1, "VanIzbadCA_uWcJICEX9VmoEhFPx2vGm3qzuZ5QUrGr="},
      {"password", "salt", 4096, "xeZ48MZIeMNxIi55fReUpKYnf3IDyr3DgTC3o0nTS4s="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordHash::_derive(c.password, c.salt, c.iterations), c.hash) << c.password;
  }
  // Zero and negative counts are refused, and so is 2147483648, which is one more than a signed
  // 32-bit integer can hold. _derive() has to throw here instead of narrowing the count to some
  // other number.
  for (int64_t iterations : {int64_t{0}, int64_t{-5}, int64_t{1} << 31}) {
    EXPECT_THROW(PasswordHash::_derive("x", "y", iterations), std::invalid_argument);
  }
}

TEST(PasswordHash, CreatesASaltedHashThatVerifiesOnlyThePassword) {
  PasswordHash first = PasswordHash::create(kPassword);
  // 22 characters are what 16 bytes take in Base64 without padding. The hash below has 44, which
  // is 32 bytes with the padding kept, so the two fields follow different padding rules.
  EXPECT_EQ(first.salt.size(), 22u);
  EXPECT_EQ(first.salt.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(first.iterations, 120000);
  EXPECT_EQ(first.hash.size(), 44u);
  // Deriving again from the stored salt and count must give the stored hash. This ties create() to
  // _derive(), so a record holds all that a later verify() needs besides the password.
  EXPECT_EQ(first.hash, PasswordHash::_derive(kPassword, first.salt, 120000));
  EXPECT_TRUE(first.verify(kPassword));
  EXPECT_FALSE(first.verify("richtig-geheiM"));
  EXPECT_FALSE(first.verify(""));

  // The same password hashed twice must differ in salt and therefore in hash, so equal passwords
  // can't be recognised by comparing records.
  PasswordHash second = PasswordHash::create(kPassword);
  EXPECT_NE(second.salt, first.salt);
  EXPECT_NE(second.hash, first.hash);
}

// verify() has to answer false for a record it can't use, not throw. That matters most for the
// count of 0, which makes _derive() throw when it is called directly.
TEST(PasswordHash, VerifyRefusesDamagedRecords) {
  // Three iterations keep the test quick. The undamaged record is verified first, so each later
  // refusal is due to the one change made to its copy.
  PasswordHash good{
      .salt = "salz", .iterations = 3, .hash = PasswordHash::_derive("pw", "salz", 3)};
  ASSERT_TRUE(good.verify("pw"));
  std::vector<PasswordHash> damaged(5, good);
  damaged[0].hash.pop_back();  // shorter
  damaged[1].hash += "=";      // longer
  // Flipping the lowest bit swaps the first character for its neighbour, so the length still
  // matches and the contents alone have to make the difference.
  damaged[2].hash[0] ^= 1;     // same length, other text
  damaged[3].iterations = 0;   // unusable count
  // The hash was derived with 3 rounds, so deriving with 4 gives another result although the count
  // itself is usable.
  damaged[4].iterations = 4;   // other count
  for (const PasswordHash& record : damaged) {
    EXPECT_FALSE(record.verify("pw")) << record.toJson().dump();
  }
}

TEST(PasswordHash, JsonKeepsEveryKeyInOrder) {
  PasswordHash record{.salt = "abc", .iterations = 7, .hash = "h="};
  EXPECT_EQ(record.toJson().dump(), R"({"salt":"abc","iterations":7,"hash":"h="})");
  // A default record carries the current count of 120000 but empty salt and hash, and both empty
  // strings are still written out instead of being left out.
  EXPECT_EQ(PasswordHash().toJson().dump(), R"({"salt":"","iterations":120000,"hash":""})");
  EXPECT_EQ(PasswordHash::fromJson(record.toJson()), record);

  struct Case {
    const char* json;
    PasswordHash expected;
  };
  // Reading never fails on wrong types; a field that can't be used falls back to its default. A
  // number in a string is accepted, so "12" becomes 12, while true is no count and leaves 120000.
  // A blank salt reads as empty, and a document that isn't an object gives a default record.
  const Case cases[] = {
      {R"({})", PasswordHash{}},
      {R"({"salt":null,"iterations":null,"hash":null})", PasswordHash{}},
      {R"({"salt":5,"iterations":"12","hash":["x"]})", PasswordHash{.iterations = 12}},
      {R"({"salt":"  ","iterations":true,"hash":""})", PasswordHash{}},
      {R"([1,2])", PasswordHash{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordHash::fromJson(Json::parse(c.json)), c.expected) << c.json;
  }
}

// ---- RemoteSession ----

TEST(RemoteSession, JsonWritesLocalTimesAndLeavesOutAMissingLabel) {
  // Times are written in local time without an offset, so the zone has to be fixed for the
  // expected text to hold. In this zone 10:00 UTC on a May day is written as 12:00.
  ScopedTimeZone zone;
  RemoteSession session{.hash = std::string(64, 'a'),
                        .createdAt = utcTime(2024, 5, 1, 10, 0, 0, 5),
                        .lastUsedAt = utcTime(2024, 5, 2, 8, 30),
                        .label = "Firefox"};
  EXPECT_EQ(
      session.toJson().dump(),
      R"({"hash":")" + std::string(64, 'a') +
          R"(","createdAt":"2024-05-01T12:00:00.005","lastUsedAt":"2024-05-02T10:30:00.000","label":"Firefox"})");
  // Reading back must give the same instants, which means that a time without an offset is taken
  // as local time again. The 5 milliseconds of createdAt have to survive as well.
  EXPECT_EQ(RemoteSession::fromJson(session.toJson()), session);

  // An absent label drops its key from the JSON, whereas an empty hash stays as an empty string.
  session.label.reset();
  session.hash.clear();
  EXPECT_EQ(
      session.toJson().dump(),
      R"({"hash":"","createdAt":"2024-05-01T12:00:00.005","lastUsedAt":"2024-05-02T10:30:00.000"})");
  EXPECT_EQ(RemoteSession::fromJson(session.toJson()), session);
}

// fromJson() takes the time of reading as a parameter. A session without a usable last use
// therefore counts as just used and gets the full lifetime, instead of looking infinitely old and
// being dropped.
TEST(RemoteSession, MissingOrUnreadableTimesAreTheTimeOfReading) {
  TimePoint readAt = utcTime(2030, 1, 2, 3, 4, 5);
  struct Case {
    const char* json;
    RemoteSession expected;
  };
  // "gestern" is text but no time, and 17 is no text at all; both fall back to readAt. A blank
  // label becomes a missing one. In the last row the trailing Z marks UTC, so that time is not
  // shifted by the local zone.
  const Case cases[] = {
      {R"({})", {.createdAt = readAt, .lastUsedAt = readAt}},
      {R"({"hash":"ab","createdAt":"gestern","lastUsedAt":17,"label":" "})",
       {.hash = "ab", .createdAt = readAt, .lastUsedAt = readAt}},
      {R"({"createdAt":"2024-05-01T10:00:00Z","label":"Safari"})",
       {.createdAt = utcTime(2024, 5, 1, 10), .lastUsedAt = readAt, .label = "Safari"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoteSession::fromJson(Json::parse(c.json), readAt), c.expected) << c.json;
  }
}

TEST(RemoteAccess, HashesTokensAsLowerCaseSha256Hex) {
  EXPECT_EQ(RemoteAccess::_hashToken("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length doesn't depend on the input: a SHA-256 digest is 32 bytes, which makes 64 hex
  // digits.
  EXPECT_EQ(RemoteAccess::_hashToken(ApiAuth::randomToken()).size(), 64u);
}

// ---- RemoteAccess ----

class RemoteAccessTest : public ::testing::Test {
 protected:
  // Builds an instance on the fixture's loop, router, hub and file, so a second instance can read
  // what the first one saved. It does not call load(), so a test that prepares a file has to do
  // that itself. The delay is zero by default to keep the many wrong passwords in these tests from
  // costing real time.
  std::unique_ptr<RemoteAccess> make(std::chrono::milliseconds delay = 0ms) {
    // The lambda reads the fixture's clock at each call and does not copy its value, so assigning
    // to clock moves the time for instances that already exist.
    RemoteAccessOptions options{.clock = [this] { return clock; },
                                .wrongPasswordDelay = delay,
                                .hostName = [] { return std::string("studio"); }};
    return std::make_unique<RemoteAccess>(loop.get_executor(),
                                          RemoteServerParts{.router = router, .events = hub},
                                          file(), std::nullopt, options);
  }

  std::filesystem::path file() const { return dir / "support/remote_access.json"; }

  EventHub::Subscription countPublished() {
    // Other topics on the shared hub are ignored, so the counter moves for remote access events
    // alone. Tests compare it with a value taken earlier because setPassword() and each login
    // publish too.
    return hub.subscribe([this](const ApiEvent& event) {
      if (event.topic != "remote-access") return;
      ++published;
      lastPublished = event.data;
    });
  }

  // Runs the task (and everything it posts) to its end on the test's loop.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(loop, std::move(task), asio::use_future);
    // An io_context that ran out of work is stopped, and run() would return at once without doing
    // anything. restart() clears that state, which is why it comes before each run() in these
    // tests.
    loop.restart();
    loop.run();
    // Rethrows what the coroutine threw. The loop has been drained by then, so saves and events
    // posted along the way are done even when the operation failed.
    return future.get();
  }

  template <typename T>
  std::string failure(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const ApiException& e) {
      // Only an ApiException becomes text. Another exception, such as one from a failed save,
      // passes through and fails the test unless the test expects it.
      return e.toString();
    }
    return "no failure";
  }

  std::string login(std::string_view password = kPassword, std::string client = "10.0.0.2",
                    std::optional<std::string> label = "Browser") {
    return run(access->_login(std::string(password), std::move(client), std::move(label)));
  }
  std::string loginFailure(std::string_view password, std::string client = "10.0.0.2") {
    return failure(access->_login(std::string(password), std::move(client), std::nullopt));
  }
  // Sets the password as the local window does, with remote false and no current password, so it
  // works whatever password was set before.
  void setPassword(std::string_view password = kPassword) {
    run(access->setPassword(std::string(password), std::nullopt, false));
  }
  std::string changeFailure(std::optional<std::string> current, std::string client = "10.0.0.2") {
    // The change is marked as remote, so the current password is checked and wrong ones count
    // against the given client address. The new password is long enough, which rules out a refusal
    // because of its length.
    return failure(access->setPassword("ein-ganz-neues", std::move(current), true, client));
  }
  std::string fileText() const { return readFile(file()); }

  // Members are destroyed in reverse order. The loop, router, hub, folder and clock stand before
  // the RemoteAccess that uses them and so outlive it; moving access further up would leave it
  // with references to destroyed objects.
  asio::io_context loop;
  EventHub hub{loop.get_executor()};
  ApiRouter router;
  TempDir dir;
  TimePoint clock = utcTime(2024, 5, 1, 10);
  // "remote-access" events delivered so far, and the last one's data.
  int published = 0;
  Json lastPublished;
  // Must come after hub, published and lastPublished: the subscription is taken while the fixture
  // is being built, and its callback writes to the two fields.
  EventHub::Subscription subscription = countPublished();
  // Built after the subscription, so no event of this instance can be missed. An instance assigned
  // later replaces it and publishes to the same hub.
  std::unique_ptr<RemoteAccess> access = make();
};

TEST_F(RemoteAccessTest, SettingThePasswordFromTheUiNeedsNoCurrentPassword) {
  setPassword();
  ASSERT_TRUE(access->password());
  EXPECT_TRUE(access->password()->verify(kPassword));
  // Applied: remote access is off, so no server, and the state went out.
  EXPECT_EQ(published, 1);
  // The event carries the complete state as JSON, not just a hint that something changed, so a
  // listener needs no second request.
  EXPECT_EQ(lastPublished, access->state().toJson());
  EXPECT_EQ(lastPublished["passwordSet"], true);
  EXPECT_FALSE(access->running());

  run(access->setPassword("ein-ganz-neues", std::nullopt, false));
  EXPECT_TRUE(access->password()->verify("ein-ganz-neues"));
  EXPECT_FALSE(access->password()->verify(kPassword));
}

TEST_F(RemoteAccessTest, NewPasswordsNeedTenCharacters) {
  struct Case {
    std::string password;
    bool accepted;
  };
  // The limit counts characters, not bytes: five umlauts take 10 bytes and are refused, while ten
  // of them take 20 bytes and pass. Ten spaces pass too, so the password must not be trimmed
  // before counting or hashing.
  const Case cases[] = {
      {"", false},          {"123456789", false}, {"äöüäö", false},  // 10 bytes but 5 characters
      {"1234567890", true}, {"ääääääääää", true}, {"          ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    if (c.accepted) {
      // Set as local, so each accepted password can replace the one before it without a current
      // password.
      run(access->setPassword(c.password, std::nullopt, false));
      EXPECT_TRUE(access->password()->verify(c.password));
    } else {
      EXPECT_EQ(failure(access->setPassword(c.password, std::nullopt, false)),
                kTooShort.toString());
    }
  }
}

TEST_F(RemoteAccessTest, ABrowserMustGiveTheCurrentPassword) {
  // No password yet: nothing to confirm.
  run(access->setPassword(std::string(kPassword), std::nullopt, true));
  ASSERT_TRUE(access->password());
  // A copy, not a reference, because it is compared after several refused changes to show that
  // neither hash nor salt was touched.
  PasswordHash before = *access->password();

  EXPECT_EQ(failure(access->setPassword("ein-ganz-neues", std::nullopt, true)),
            kWrongCurrent.toString());
  EXPECT_EQ(failure(access->setPassword("ein-ganz-neues", "falsches-passwort", true)),
            kWrongCurrent.toString());
  // The current password is checked before the length of the new one.
  EXPECT_EQ(failure(access->setPassword("kurz", "falsch", true)), kWrongCurrent.toString());
  EXPECT_EQ(access->password(), before);

  // With the right current password the same short one now fails for its length, which shows that
  // both checks exist and run in that order.
  EXPECT_EQ(failure(access->setPassword("kurz", std::string(kPassword), true)),
            kTooShort.toString());
  run(access->setPassword("ein-ganz-neues", std::string(kPassword), true));
  EXPECT_TRUE(access->password()->verify("ein-ganz-neues"));
}

TEST_F(RemoteAccessTest, ChangingThePasswordEndsAllSessions) {
  setPassword();
  std::string first = login();
  std::string second = login();
  ASSERT_EQ(access->sessions().size(), 2u);
  run(access->setPassword("ein-ganz-neues", std::nullopt, false));
  EXPECT_TRUE(access->sessions().empty());
  EXPECT_FALSE(access->_checkSession(first));
  EXPECT_FALSE(access->_checkSession(second));
  // An empty session list is still written as an array. Checking the end of the text also shows
  // that the sessions are the last key and that the file has no final newline.
  EXPECT_TRUE(fileText().ends_with("\"sessions\": []\n}")) << fileText();
}

TEST_F(RemoteAccessTest, LoginWithTheRightPasswordOpensASession) {
  setPassword();
  int publishedBefore = published;
  std::string token = login(kPassword, "10.0.0.2", "Mozilla/5.0");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(published, publishedBefore + 1);
  ASSERT_EQ(access->sessions().size(), 1u);
  // Bound to an element of the session list. The extra login at the end of the test can change
  // that list, so it comes after the last use of this reference.
  const RemoteSession& session = access->sessions()[0];
  EXPECT_EQ(session.hash, RemoteAccess::_hashToken(token));
  EXPECT_EQ(session.createdAt, clock);
  EXPECT_EQ(session.lastUsedAt, clock);
  EXPECT_EQ(session.label, "Mozilla/5.0");

  EXPECT_TRUE(access->_checkSession(token));
  // Neither a shortened token nor an empty one matches. The stored hash doesn't either: the value
  // presented is hashed before the comparison, so what stands in the file can't be used in place
  // of the token.
  EXPECT_FALSE(access->_checkSession(token.substr(1)));
  EXPECT_FALSE(access->_checkSession(""));
  EXPECT_FALSE(access->_checkSession(session.hash));
  EXPECT_NE(login(), token);
}

TEST_F(RemoteAccessTest, WrongPasswordsAndAMissingPasswordAreRefused) {
  // Without a password a login is refused with the same answer as for a wrong one, so the caller
  // doesn't learn that none is set.
  EXPECT_EQ(loginFailure(kPassword), kWrongPassword.toString());  // no password set
  setPassword();
  EXPECT_EQ(loginFailure("richtig-geheiM"), kWrongPassword.toString());
  EXPECT_EQ(loginFailure(""), kWrongPassword.toString());
  EXPECT_TRUE(access->sessions().empty());
}

TEST_F(RemoteAccessTest, LabelsAreCutTo120Characters) {
  setPassword();
  struct Case {
    std::optional<std::string> label;
    std::optional<std::string> stored;
  };
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "ü";
  // The cut is at 120 characters, and exactly 120 stay whole. An umlaut takes two bytes in UTF-8,
  // so 130 of them are cut to 120, or 240 bytes; cutting by bytes would leave 60.
  const Case cases[] = {
      {std::string(300, 'x'), std::string(120, 'x')},
      {std::string(120, 'y'), std::string(120, 'y')},
      {umlauts, umlauts.substr(0, 240)},
      // Only a missing User-Agent leaves the label out; an empty one is kept.
      {"  ", "  "},
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    login(kPassword, "10.0.0.2", c.label);
    // Each login appends its session, so the newest one is at the back as long as the list hasn't
    // been cut to its limit.
    EXPECT_EQ(access->sessions().back().label, c.stored);
  }
  EXPECT_NE(fileText().find(R"("label": "")"), std::string::npos) << fileText();
}

TEST_F(RemoteAccessTest, TenFailuresWithinTenMinutesBlockTheAddress) {
  setPassword();
  TimePoint first = clock;
  // The failures fall at 0, 30, 60 and so on up to 270 seconds, and the clock stands at 300
  // seconds afterwards. They leave the ten-minute window one by one, not all at once.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(loginFailure("falsch"), kWrongPassword.toString()) << i;
    clock += 30s;
  }
  EXPECT_EQ(loginFailure(kPassword), kRateLimited.toString());
  EXPECT_EQ(loginFailure("falsch"), kRateLimited.toString());
  // Other addresses are not affected.
  EXPECT_FALSE(login(kPassword, "10.0.0.3").empty());

  // Refused attempts are not counted: once the oldest failure is 10 minutes
  // old, one attempt is free again.
  clock = first + 600s - 1ms;
  EXPECT_EQ(loginFailure(kPassword), kRateLimited.toString());
  // An age of exactly 600 seconds no longer counts. That leaves nine failures, so the attempt is
  // allowed, while one millisecond earlier there were still ten.
  clock = first + 600s;
  EXPECT_FALSE(login(kPassword).empty());
  EXPECT_EQ(access->sessions().size(), 2u);
}

TEST_F(RemoteAccessTest, ASuccessfulLoginClearsTheFailures) {
  setPassword();
  // Nine failures stay one below the limit. If the login in between didn't clear them, the first
  // failure of the second round would be the tenth and the next attempt would already be refused
  // as rate limited.
  for (int i = 0; i < 9; ++i) loginFailure("falsch");
  login();
  for (int i = 0; i < 9; ++i) loginFailure("falsch");
  EXPECT_FALSE(login().empty());
  for (int i = 0; i < 10; ++i) loginFailure("falsch");
  EXPECT_EQ(loginFailure(kPassword), kRateLimited.toString());
}

TEST_F(RemoteAccessTest, ParallelGuessesCannotPassTheLimit) {
  setPassword();
  std::vector<std::future<std::string>> attempts;
  // All 15 attempts are spawned before the loop runs, so they are under way together. The limit
  // must hold even when no attempt has been answered yet; a failure noted only after a slow check
  // would let more than ten through.
  for (int i = 0; i < 15; ++i) {
    attempts.push_back(
        asio::co_spawn(loop, access->_login("falsch", "10.0.0.9", std::nullopt), asio::use_future));
  }
  loop.restart();
  loop.run();
  // The order in which parallel attempts finish isn't part of the contract, so the answers are
  // only counted: 10 wrong passwords and 5 refusals, and no token.
  std::multiset<std::string> outcomes;
  for (auto& attempt : attempts) {
    try {
      attempt.get();
      outcomes.insert("token");
    } catch (const ApiException& e) {
      outcomes.insert(e.toString());
    }
  }
  EXPECT_EQ(outcomes.count(kWrongPassword.toString()), 10u);
  EXPECT_EQ(outcomes.count(kRateLimited.toString()), 5u);
}

TEST_F(RemoteAccessTest, WrongPasswordsAreAnsweredLateWithoutBlockingTheLoop) {
  access = make(600ms);
  setPassword();
  auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> otherWorkDone;
  // A coroutine lambda keeps its captures in the lambda object and not in the coroutine frame. It
  // is therefore stored in a variable that lives until the coroutine has finished, instead of
  // being called as a temporary.
  auto other = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    co_await timer.async_wait(asio::use_awaitable);
    otherWorkDone = std::chrono::steady_clock::now() - started;
  };
  // Spawned but not yet running. The loop run inside loginFailure() carries both coroutines, so
  // this timer can fire at about 50 ms only if the 600 ms wait leaves the loop free.
  auto otherDone = asio::co_spawn(loop, other(), asio::use_future);
  EXPECT_EQ(loginFailure("falsch"), kWrongPassword.toString());
  auto elapsed = std::chrono::steady_clock::now() - started;
  otherDone.get();
  EXPECT_GE(elapsed, 600ms);
  ASSERT_TRUE(otherWorkDone);
  // The bound lies below the 600 ms delay, so meeting it shows that the other work finished while
  // the wrong password was still waiting, with room for a slow machine.
  EXPECT_LT(*otherWorkDone, 500ms);

  // The remote password change is slowed down the same way.
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(access->setPassword("ein-ganz-neues", "falsch", true)),
            kWrongCurrent.toString());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);

  // A blocked address is answered at once.
  started = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> attempts;
  // Ten failures from a new address fill its limit. They are started together so that their delays
  // can overlap instead of adding up to six seconds.
  for (int i = 0; i < 10; ++i) {
    attempts.push_back(
        asio::co_spawn(loop, access->_login("x", "10.0.0.7", std::nullopt), asio::use_future));
  }
  loop.restart();
  loop.run();
  for (auto& attempt : attempts) EXPECT_THROW(attempt.get(), ApiException);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(loginFailure(kPassword, "10.0.0.7"), kRateLimited.toString());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(RemoteAccessTest, SessionsExpireAfterThirtyDaysWithoutUse) {
  setPassword();
  std::string used = login();
  std::string unused = login();
  // Both sessions are now exactly 30 days old. The check of the first one also renews its last
  // use, so a day later it is 1 day old while the untouched one has reached 31 days.
  clock += 24h * 30;
  EXPECT_TRUE(access->_checkSession(used));  // exactly 30 days: still alive
  clock += 24h;
  EXPECT_FALSE(access->_checkSession(unused));
  EXPECT_TRUE(access->_checkSession(used));
  // Stored until the next pruning, which the next login does.
  EXPECT_EQ(access->sessions().size(), 2u);
  std::string other = login();
  ASSERT_EQ(access->sessions().size(), 2u);
  EXPECT_EQ(access->sessions()[0].hash, RemoteAccess::_hashToken(used));
  EXPECT_EQ(access->sessions()[1].hash, RemoteAccess::_hashToken(other));
}

TEST_F(RemoteAccessTest, UseRefreshesTheLastUseAtMostHourly) {
  ScopedTimeZone zone;
  setPassword();
  std::string token = login();
  TimePoint loggedIn = clock;

  clock += 30min;
  EXPECT_TRUE(access->_checkSession(token));
  // 30 minutes are under an hour, so the last use stays as it was at login. This keeps frequent
  // requests from causing a save each time.
  EXPECT_EQ(access->sessions()[0].lastUsedAt, loggedIn);

  clock = loggedIn + 2h;
  EXPECT_TRUE(access->_checkSession(token));
  // The new time is in memory as soon as the check returns. The write to the file is only posted,
  // so it needs a turn of the loop, which the test withholds at first to see the old text.
  EXPECT_EQ(access->sessions()[0].lastUsedAt, clock);
  // The save runs after the check has answered.
  EXPECT_EQ(fileText().find(formatIsoDateTime(clock)), std::string::npos);
  loop.restart();
  loop.run();
  EXPECT_NE(fileText().find("\"lastUsedAt\": \"" + formatIsoDateTime(clock) + "\""),
            std::string::npos)
      << fileText();
}

TEST_F(RemoteAccessTest, KeepsTheFiftyMostRecentlyUsedSessions) {
  setPassword();
  std::vector<std::string> tokens;
  // The logins lie one minute apart, from minute 0 to minute 49, so each session has its own last
  // use and the order by age is clear.
  for (int i = 0; i < 50; ++i) {
    tokens.push_back(login());
    clock += 1min;
  }
  // The oldest login is used again, so the second oldest is now the least recent.
  clock += 2h;
  // More than an hour has passed, so this check really does renew the last use of the first login.
  // With a smaller clock step it would stay the oldest and be the one to go.
  ASSERT_TRUE(access->_checkSession(tokens[0]));
  clock += 1min;
  // The 51st session goes over the limit of 50. The one with the oldest last use is dropped, which
  // is now the login of minute 1, so the one of minute 2 has to survive.
  std::string newest = login();
  EXPECT_EQ(access->sessions().size(), 50u);
  EXPECT_TRUE(access->_checkSession(tokens[0]));
  EXPECT_FALSE(access->_checkSession(tokens[1]));
  EXPECT_TRUE(access->_checkSession(tokens[2]));
  EXPECT_TRUE(access->_checkSession(newest));
  // Kept newest first after the cut.
  EXPECT_EQ(access->sessions().front().hash, RemoteAccess::_hashToken(newest));
}

TEST_F(RemoteAccessTest, LogoutEndsOnlyTheOwnSession) {
  setPassword();
  std::string mine = login();
  std::string other = login();
  int publishedBefore = published;
  run(access->_logout(mine));
  EXPECT_FALSE(access->_checkSession(mine));
  EXPECT_TRUE(access->_checkSession(other));
  EXPECT_EQ(published, publishedBefore + 1);
  EXPECT_EQ(fileText().find(RemoteAccess::_hashToken(mine)), std::string::npos);
  EXPECT_NE(fileText().find(RemoteAccess::_hashToken(other)), std::string::npos);

  // Logging out with an unknown token is no error and ends nobody's session.
  run(access->_logout("unbekannt"));
  EXPECT_TRUE(access->_checkSession(other));

  run(access->logoutAll());
  EXPECT_TRUE(access->sessions().empty());
  EXPECT_FALSE(access->_checkSession(other));
  // The published state holds the number of sessions, not their hashes.
  EXPECT_EQ(lastPublished["sessions"], 0);
}

TEST_F(RemoteAccessTest, TheFileKeepsNoSecretsAndOnlyItsOwnerMayReadIt) {
  ScopedTimeZone zone;
  setPassword();
  std::string token = login(kPassword, "10.0.0.2", "Safari");

  // Neither the password nor the token may appear anywhere in the text; what is stored are hashes
  // of both.
  std::string text = fileText();
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const PasswordHash& hash = *access->password();
  std::string at = formatIsoDateTime(clock);
  // The whole text is compared, so the order of keys, the indentation of two spaces and the
  // missing final newline are all part of the format. Certificate paths that aren't set have no
  // key here.
  EXPECT_EQ(text,
            "{\n"
            "  \"config\": {\n"
            "    \"enabled\": false,\n"
            "    \"port\": 8787\n"
            "  },\n"
            "  \"password\": {\n"
            "    \"salt\": \"" +
                hash.salt +
                "\",\n"
                "    \"iterations\": 120000,\n"
                "    \"hash\": \"" +
                hash.hash +
                "\"\n"
                "  },\n"
                "  \"sessions\": [\n"
                "    {\n"
                "      \"hash\": \"" +
                RemoteAccess::_hashToken(token) +
                "\",\n"
                "      \"createdAt\": \"" +
                at +
                "\",\n"
                "      \"lastUsedAt\": \"" +
                at +
                "\",\n"
                "      \"label\": \"Safari\"\n"
                "    }\n"
                "  ]\n"
                "}");

  // A second instance reads it back: same password, same sessions.
  auto reloaded = make();
  reloaded->load();
  EXPECT_FALSE(reloaded->lastError());
  EXPECT_EQ(reloaded->password(), access->password());
  EXPECT_EQ(reloaded->sessions(), access->sessions());
  EXPECT_TRUE(reloaded->_checkSession(token));
  // The reloaded instance replaces the first one, and the login that follows shows that a password
  // read from the file can be used, not just compared.
  access = std::move(reloaded);
  EXPECT_FALSE(login().empty());
}

TEST_F(RemoteAccessTest, AnExistingWorldReadableFileBecomesOwnerOnly) {
  dir.write("support/remote_access.json", "{}");
  ::chmod(file().c_str(), 0644);
  access->load();
  // Any operation that saves would do; the point is that writing over an existing file must not
  // keep its old, wider permissions.
  run(access->logoutAll());
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Without a password the key is left out altogether. Loading relies on this, because a
  // "password" that is an object counts as set.
  EXPECT_EQ(fileText(),
            "{\n  \"config\": {\n    \"enabled\": false,\n    \"port\": 8787\n  },\n"
            "  \"sessions\": []\n}");
}

TEST_F(RemoteAccessTest, LoadsLenientlyAndPrunesOldSessions) {
  ScopedTimeZone zone;
  Json sessions = Json::array();
  // Ages are relative to the fixture's clock, which load() uses for pruning: one day stays, 31
  // days goes. The entry that is no object is skipped without spoiling the others.
  sessions.push_back(Json{{"hash", "fresh"}, {"lastUsedAt", formatIsoDateTime(clock - 24h)}});
  sessions.push_back("kein Objekt");
  sessions.push_back(Json{{"hash", "old"}, {"lastUsedAt", formatIsoDateTime(clock - 24h * 31)}});
  sessions.push_back(Json{{"hash", "undated"}});
  Json document = {{"config", {{"enabled", true}, {"port", 9000}, {"tlsCertPath", "/c.pem"}}},
                   {"sessions", sessions}};
  dir.write("support/remote_access.json", document.dump());
  access->load();
  EXPECT_FALSE(access->lastError());
  EXPECT_EQ(access->config(),
            (RemoteAccessConfig{.enabled = true, .port = 9000, .tlsCertPath = "/c.pem"}));
  EXPECT_FALSE(access->password());  // no "password": none set
  ASSERT_EQ(access->sessions().size(), 2u);
  EXPECT_EQ(access->sessions()[0].hash, "fresh");
  // The entry without a time is read as used at the moment of loading, so the pruning that follows
  // keeps it.
  EXPECT_EQ(access->sessions()[1].hash, "undated");
  EXPECT_EQ(access->sessions()[1].lastUsedAt, clock);

  struct Case {
    const char* json;
    RemoteAccessConfig config;
    bool passwordSet;
  };
  // A wrong type for a whole section is treated like a missing section, and a port in quotes is
  // still read. An empty object for the password counts as set, unlike a string, even though it
  // holds no usable hash.
  const Case cases[] = {
      {R"({})", {}, false},
      {R"({"config":5,"password":"x","sessions":{}})", {}, false},
      {R"({"config":{"port":"1234"},"password":{}})", {.port = 1234}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    dir.write("support/remote_access.json", c.json);
    auto loaded = make();
    loaded->load();
    EXPECT_FALSE(loaded->lastError());
    EXPECT_EQ(loaded->config(), c.config);
    EXPECT_EQ(loaded->password().has_value(), c.passwordSet);
    EXPECT_TRUE(loaded->sessions().empty());
  }
}

TEST_F(RemoteAccessTest, AnUnreadableFileKeepsTheDefaultsAndSetsTheLastError) {
  // The JSON stops in the middle. The setting that could still be made out must not be taken over,
  // so enabled stays at its default.
  dir.write("support/remote_access.json", "{\"config\": {\"enabled\": true},");
  access->load();
  ASSERT_TRUE(access->lastError());
  EXPECT_TRUE(
      access->lastError()->starts_with("remote_access.json ist unlesbar: JSON ist ungültig"))
      << *access->lastError();
  EXPECT_EQ(access->config(), RemoteAccessConfig());
  EXPECT_FALSE(access->password());

  auto missing = make();
  // No file at all is the normal state before the first save, so it isn't reported as an error,
  // unlike a file that can't be parsed.
  std::filesystem::remove(file());
  missing->load();
  EXPECT_FALSE(missing->lastError());
}

TEST_F(RemoteAccessTest, AFailedSaveFailsTheLoginButKeepsTheSession) {
  setPassword();
  // A plain file takes the place of the folder, so the folder can't be created again and the save
  // has to fail.
  std::filesystem::remove_all(dir / "support");
  dir.write("support", "a file where the folder should be");
  auto attempt = asio::co_spawn(loop, access->_login(std::string(kPassword), "1.2.3.4", "x"),
                                asio::use_future);
  loop.restart();
  loop.run();
  EXPECT_THROW(attempt.get(), std::runtime_error);
  // The session is entered in memory before the save, and a failed save doesn't take it back. The
  // caller gets the error instead of a token.
  EXPECT_EQ(access->sessions().size(), 1u);
}

TEST_F(RemoteAccessTest, WrongCurrentPasswordsCountTowardTheLoginLimit) {
  setPassword();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(changeFailure("falsch", "10.0.0.5"), kWrongCurrent.toString());
  }
  // Blocked for changes and logins alike, the right password included.
  EXPECT_EQ(changeFailure(std::string(kPassword), "10.0.0.5"), kRateLimited.toString());
  EXPECT_EQ(loginFailure(kPassword, "10.0.0.5"), kRateLimited.toString());
  EXPECT_TRUE(access->password()->verify(kPassword));

  // Wrong logins and wrong current passwords share one count.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(loginFailure("falsch", "10.0.0.6"), kWrongPassword.toString());
    EXPECT_EQ(changeFailure(std::nullopt, "10.0.0.6"), kWrongCurrent.toString());
  }
  EXPECT_EQ(changeFailure(std::string(kPassword), "10.0.0.6"), kRateLimited.toString());

  // Other addresses are not affected.
  run(access->setPassword("ein-ganz-neues", std::string(kPassword), true, "10.0.0.7"));
  EXPECT_TRUE(access->password()->verify("ein-ganz-neues"));
}

TEST_F(RemoteAccessTest, ABrowserNeedsTheCurrentPasswordToChangeTheConfiguration) {
  setPassword();
  const RemoteAccessConfig wanted{.enabled = false, .port = 9001};
  auto update = [&](std::optional<std::string> current, bool remote) {
    return failure(access->updateConfig(wanted, remote, std::move(current), "10.0.0.8"));
  };
  EXPECT_EQ(update(std::nullopt, true), kWrongCurrent.toString());
  EXPECT_EQ(update("falsch", true), kWrongCurrent.toString());
  // A refused update must leave the configuration untouched, so the password check comes before
  // anything is assigned.
  EXPECT_EQ(access->config(), RemoteAccessConfig());

  EXPECT_EQ(update(std::string(kPassword), true), "no failure");
  EXPECT_EQ(access->config(), wanted);
  EXPECT_NE(fileText().find("\"port\": 9001"), std::string::npos) << fileText();

  // The window on the Mac needs none.
  const RemoteAccessConfig local{.port = 9002};
  // Called as local, without a current password or client address.
  run(access->updateConfig(local, false));
  EXPECT_EQ(access->config(), local);

  // Wrong guesses count toward the limit (the right one above cleared it).
  for (int i = 0; i < 10; ++i) EXPECT_EQ(update("falsch", true), kWrongCurrent.toString());
  EXPECT_EQ(update(std::string(kPassword), true), kRateLimited.toString());
  EXPECT_EQ(access->config(), local);
}

TEST_F(RemoteAccessTest, ABrowserChangingTheConfigurationWaitsForTheDelayOnAWrongPassword) {
  access = make(600ms);
  setPassword();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(access->updateConfig({}, true, "falsch", "10.0.0.8")),
            kWrongCurrent.toString());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
}

TEST_F(RemoteAccessTest, AnUnreadableFileIsKeptAsideAndItsErrorStaysUntilTheUserActs) {
  const std::string broken = "{\"config\": {\"enabled\": true},";
  struct Case {
    const char* name;
    std::function<void(RemoteAccess&)> act;
  };
  const Case cases[] = {
      {"configuration change", [&](RemoteAccess& a) { run(a.updateConfig({}, false)); }},
      {"password change",
       [&](RemoteAccess& a) { run(a.setPassword(std::string(kPassword), std::nullopt, false)); }},
      {"logout of all sessions", [&](RemoteAccess& a) { run(a.logoutAll()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts with a fresh folder, so the one copy counted below belongs to this round.
    // The case has to start from the same broken file because the action of the round before has
    // saved over it.
    std::filesystem::remove_all(dir / "support");
    dir.write("support/remote_access.json", broken);
    access = make();
    access->load();
    ASSERT_TRUE(access->lastError());

    // Copied aside before anything could overwrite it.
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "support")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("remote_access.corrupt-")) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    // "remote_access.corrupt-2024-05-01T12-00-00.json": local time to the second.
    EXPECT_EQ(name.size(), std::string("remote_access.corrupt-2024-05-01T12-00-00.json").size())
        << name;
    EXPECT_TRUE(name.ends_with(".json")) << name;
    EXPECT_EQ(name.find(':'), std::string::npos) << name;
    EXPECT_EQ(readFile(copies[0]), broken);

    // The start of the background services applies the settings: the error
    // stays shown.
    run(access->apply());
    ASSERT_TRUE(access->state().error);
    EXPECT_TRUE(access->state().error->starts_with("remote_access.json ist unlesbar: "));

    c.act(*access);
    EXPECT_FALSE(access->state().error);
    EXPECT_FALSE(access->lastError());
    // The copy survives the save that follows, so the old settings can still be recovered by hand.
    EXPECT_EQ(readFile(copies[0]), broken);
  }
}

TEST_F(RemoteAccessTest, APasswordOfFewerIterationsIsStoredAnewAtTheNextLogin) {
  // A record as it would stand in the file with a lower count: it is consistent in itself, so it
  // still verifies, but has 1000 rounds where new hashes get 120000.
  const PasswordHash old{.salt = "alter-salz",
                         .iterations = 1000,
                         .hash = PasswordHash::_derive(kPassword, "alter-salz", 1000)};
  dir.write("support/remote_access.json",
            Json{{"config", Json::object()}, {"password", old.toJson()}}.dump());
  access->load();
  ASSERT_EQ(access->password(), old);

  EXPECT_EQ(loginFailure("falsch"), kWrongPassword.toString());
  // A failed login must leave the record alone. The new hash can only be made from the right
  // password, which is known at the moment of a successful login.
  EXPECT_EQ(access->password(), old);

  std::string token = login();
  ASSERT_TRUE(access->password());
  const PasswordHash renewed = *access->password();
  EXPECT_EQ(renewed.iterations, 120000);
  EXPECT_NE(renewed.salt, old.salt);
  EXPECT_EQ(renewed.salt.size(), 22u);
  EXPECT_TRUE(renewed.verify(kPassword));
  // Renewing the hash is not a password change: it must not end sessions as setPassword() does, or
  // the login would lose its own.
  EXPECT_TRUE(access->_checkSession(token));
  EXPECT_NE(fileText().find("\"iterations\": 120000"), std::string::npos) << fileText();
  EXPECT_NE(fileText().find(renewed.salt), std::string::npos) << fileText();

  // A current hash is left as it is.
  login();
  // PasswordHash compares the salt too, so equality shows that nothing was derived anew. Otherwise
  // each login would replace the record.
  EXPECT_EQ(access->password(), renewed);
}

TEST_F(RemoteAccessTest, AFailedSaveAfterALogoutStillEndsTheSessionAndIsReported) {
  setPassword();
  std::string mine = login();
  std::string other = login();
  std::filesystem::remove(file());
  // A directory that isn't empty stands where the file belongs, so the save can't put a file
  // there, while the folder around it remains usable.
  std::filesystem::create_directories(file() / "in-the-way");
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> act;
    bool otherEnds;
  };
  // The rows build on each other. The first ends one session and leaves the other, the second ends
  // that one as well, and the third starts with none and shows that the password change reports
  // its failed save too.
  const Case cases[] = {
      {"logout", [&] { return access->_logout(mine); }, false},
      {"logout of all", [&] { return access->logoutAll(); }, true},
      {"password change",
       [&] { return access->setPassword("ein-ganz-neues", std::nullopt, false); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int publishedBefore = published;
    EXPECT_THROW(run(c.act()), std::runtime_error);
    EXPECT_FALSE(access->_sessionStands(mine));
    EXPECT_EQ(access->_sessionStands(other), !c.otherEnds);
    // The event goes out although the save failed, because the sessions in memory have changed and
    // listeners must see that. run() drains the loop before it rethrows, so the event has arrived
    // by now.
    EXPECT_EQ(published, publishedBefore + 1);
  }
}

TEST_F(RemoteAccessTest, SessionsStandWithoutBeingTouched) {
  setPassword();
  std::string token = login();
  TimePoint loggedIn = clock;
  // Two hours are enough for _checkSession() to renew the last use, so an unchanged time shows
  // that _sessionStands() only looks.
  clock += 2h;
  // Standing is no use: the last use stays.
  EXPECT_TRUE(access->_sessionStands(token));
  EXPECT_EQ(access->sessions()[0].lastUsedAt, loggedIn);
  EXPECT_FALSE(access->_sessionStands("unbekannt"));
  // One millisecond past 30 days since the login is too old. Had the earlier look counted as use,
  // the session would still stand here.
  clock = loggedIn + 24h * 30 + 1ms;
  EXPECT_FALSE(access->_sessionStands(token));
}

TEST_F(RemoteAccessTest, TheWantedKeyNamesPortAndCertificateFiles) {
  const std::string support = (dir / "support").string();
  // Sets access and modification time to a given millisecond: 1700000000123 becomes 1700000000
  // seconds and 123000000 nanoseconds. It returns nothing because ASSERT_EQ can only be used in a
  // function returning void, and a failure leaves just this lambda.
  auto stamp = [](const std::filesystem::path& path, int64_t milliseconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(milliseconds / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  EXPECT_FALSE(access->_wantedKey());  // off, no password
  run(access->updateConfig({.enabled = true, .port = 9100}, false));
  EXPECT_FALSE(access->_wantedKey());  // no password yet
  EXPECT_FALSE(access->running());

  // On with a password, and no files of the user's: our own certificate.
  PasswordHash hash = PasswordHash::create(kPassword);
  dir.write(
      "support/remote_access.json",
      Json{{"config", {{"enabled", true}, {"port", 9100}}}, {"password", hash.toJson()}}.dump());
  auto loaded = make();
  loaded->load();
  // The key joins port, certificate and key file with "|". A file that exists adds "@" and its
  // modification time in milliseconds; these two don't exist yet, so their bare paths stand here.
  EXPECT_EQ(loaded->_wantedKey(),
            "9100|" + support + "/remote_access_cert.pem|" + support + "/remote_access_key.pem");
  dir.write("support/remote_access_cert.pem", "x");
  dir.write("support/remote_access_key.pem", "y");
  stamp(dir / "support/remote_access_cert.pem", 1700000000123);
  stamp(dir / "support/remote_access_key.pem", 1700000000999);
  EXPECT_EQ(loaded->_wantedKey(), "9100|" + support + "/remote_access_cert.pem@1700000000123|" +
                                      support + "/remote_access_key.pem@1700000000999");

  // The user's files; a renewed certificate changes the key.
  const std::filesystem::path certificate = dir.write("mine/chain.pem", "c");
  stamp(certificate, 1600000000000);
  // The certificate exists and the key file doesn't, so just the first path gets a time. A missing
  // file is no error here, neither for the update nor for the key.
  run(loaded->updateConfig({.enabled = true,
                            .port = 9100,
                            .tlsCertPath = certificate.string(),
                            .tlsKeyPath = (dir / "mine/missing.pem").string()},
                           false));
  EXPECT_EQ(loaded->_wantedKey(), "9100|" + certificate.string() + "@1600000000000|" +
                                      (dir / "mine/missing.pem").string());
  // Same path, one minute later: the time alone makes the key differ, which is how a certificate
  // renewed in place can be noticed.
  stamp(certificate, 1600000060000);
  EXPECT_EQ(loaded->_wantedKey(), "9100|" + certificate.string() + "@1600000060000|" +
                                      (dir / "mine/missing.pem").string());
}

// A folder named by the environment counts only if it holds an index.html. Otherwise the lookup
// goes on to Contents/Resources/web of the bundle around the executable, and gives nothing if that
// isn't there either.
TEST(RemoteAccessWebRoot, TheEnvironmentComesBeforeTheBundle) {
  TempDir dir;
  dir.write("configured/index.html", "<html>");
  dir.write("empty/main.js", "");
  dir.write("App.app/Contents/Resources/web/index.html", "<html>");
  // Only the path matters. The executable itself is never created, so the lookup can't depend on
  // it being there.
  const std::filesystem::path executable = dir / "App.app/Contents/MacOS/Runner";
  const std::filesystem::path bundleWeb = dir / "App.app/Contents/Resources/web";
  struct Case {
    const char* name;
    const char* environment;  // nullptr: unset
    std::filesystem::path executable;
    std::optional<std::filesystem::path> expected;
  };
  // Kept in variables because the table stores plain pointers into them; the c_str() of a
  // temporary would be gone before the loop reads it.
  const std::string configured = (dir / "configured").string();
  const std::string empty = (dir / "empty").string();
  const Case cases[] = {
      {"configured", configured.c_str(), executable, dir / "configured"},
      {"configured without index", empty.c_str(), executable, bundleWeb},
      {"set but empty", "", executable, bundleWeb},
      {"bundle", nullptr, executable, bundleWeb},
      {"outside a bundle", nullptr, dir / "bin/anvilo", std::nullopt},
      {"nothing known", nullptr, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so a value set for one row doesn't reach the next or other tests.
    ScopedEnv env;
    env.set("ANVILO_WEB_ROOT", c.environment);
    EXPECT_EQ(RemoteAccess::defaultWebRoot(c.executable), c.expected);
  }
}

TEST_F(RemoteAccessTest, AStateWithoutServerHasNoAddressAndNoFingerprint) {
  setPassword();
  login();
  RemoteAccessState state = access->state();
  // Having a password and a session doesn't start a server, since remote access is off by default.
  // Addresses, fingerprint and port belong to a running server and stay empty, while the session
  // count is reported regardless.
  EXPECT_TRUE(state.passwordSet);
  EXPECT_FALSE(state.running);
  EXPECT_FALSE(state.webAvailable);
  EXPECT_TRUE(state.urls.empty());
  EXPECT_FALSE(state.fingerprint);
  EXPECT_EQ(state.sessions, 1);
  EXPECT_FALSE(access->port());
}

}  // namespace
}  // namespace anvilo::test
