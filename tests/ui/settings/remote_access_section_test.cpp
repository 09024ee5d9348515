// The remote access section against the real backend: switched on and off,
// password and sign-out, the remote server reached by a TLS client as a
// browser reaches it.
#include "ui/settings/remote_access_section.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/remote_access.h"
#include "core/json_utils.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/live_backend.h"
#include "ui/common/message_banner.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/settings/live_section_window.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

const QString kOff = QStringLiteral("Aus – die Anvilo ist nur an diesem Mac bedienbar.");
const QString kNotReachable = QStringLiteral("Eingeschaltet, aber nicht erreichbar");
// Has 14 characters and so passes the minimum of 10 that the password test checks.
constexpr char kPassword[] = "richtig-geheim";

// Every message Qt's logging writes while it lives.
class LogCapture {
 public:
  // The handler is a plain function pointer, so the lambda cannot capture the object and the lines
  // live in static storage. Two captures at the same time would therefore share and clear the same
  // list.
  LogCapture() {
    // Emptied before the handler is installed, so lines from an earlier capture cannot satisfy or
    // spoil a later check.
    lines().clear();
    previous_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
          // Qt calls the handler on the thread that logs, which need not be the test's thread.
          std::lock_guard lock(mutex());
          lines().push_back(message);
        });
  }
  // Puts the earlier handler back. Until then messages are collected and not passed on to it.
  ~LogCapture() { qInstallMessageHandler(previous_); }
  bool contains(const QString& text) const {
    std::lock_guard lock(mutex());
    for (const QString& line : lines()) {
      if (line.contains(text)) return true;
    }
    return false;
  }

 private:
  // A static inside a function is created on first use, so the list exists before the handler can
  // write to it.
  static std::vector<QString>& lines() {
    static std::vector<QString> captured;
    return captured;
  }
  static std::mutex& mutex() {
    static std::mutex guard;
    return guard;
  }
  QtMessageHandler previous_ = nullptr;
};

// The tests press the section's controls and then compare three views: what the section shows,
// what the client state holds and what the backend has stored.
class RemoteAccessSectionTest : public LiveSectionWindow<RemoteAccessSection> {
 protected:
  RemoteAccessSectionTest() : LiveSectionWindow(560) {}

  void makeSection() { place(new RemoteAccessSection(state->remoteAccess())); }

  QString text(const char* name) const { return control<QLabel>(name)->text(); }
  QString status() const { return text("remoteStatus"); }
  // Joins the non-empty labels with a bar, so a comparison with one message also fails when a
  // second one stands beside it. A missing banner reads as empty.
  QString banner() const {
    auto* box = section->findChild<MessageBanner*>(QStringLiteral("remoteBanner"));
    if (box == nullptr) return {};
    QStringList texts;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) texts << label->text();
    }
    return texts.join(QLatin1Char('|'));
  }
  // Replaces the whole content at once. No key events are sent, so QLineEdit does not emit
  // textEdited.
  void type(const char* field, const QString& value) { control<QLineEdit>(field)->setText(value); }
  // Clicks `name` and waits until its action answered; the toast then.
  QString act(const char* name) {
    control<QAbstractButton>(name)->click();
    // Tested right after the click, before the event loop runs: the section must become busy
    // within the click itself, and the pressed control must be locked against a second one.
    EXPECT_TRUE(section->busy()) << name;
    EXPECT_FALSE(control(name)->isEnabled()) << name;
    EXPECT_TRUE(waitUntil([&] { return !section->busy(); }, 15000)) << name;
    // Read once the section is idle again, so the toast is expected to belong to this action.
    return toast();
  }
  // Asks the backend directly, so a value that was changed in the window but not stored does not
  // pass.
  RemoteAccessConfig storedConfig() {
    return RemoteAccessState::fromJson(live->request("GET", "/remote-access").json()).config;
  }
  // Sets the password through the section and switches access on at `port`.
  void switchOn(uint16_t port) {
    // The password goes first, because access that is switched on without one does not become
    // reachable.
    type("remotePassword", QString::fromLatin1(kPassword));
    EXPECT_EQ(act("remoteSetPassword"), QStringLiteral("Passwort gesetzt"));
    type("remotePort", QString::number(port));
    // The click toggles the box, so access must be off beforehand. The port typed above is sent
    // along with the switch, without a separate save.
    EXPECT_EQ(act("remoteEnabled"), QStringLiteral("Fernzugriff eingeschaltet"));
  }
};

TEST_F(RemoteAccessSectionTest, ShowsTheAccessOffWithItsFields) {
  makeSection();
  EXPECT_EQ(status(), kOff);
  EXPECT_TRUE(banner().isEmpty());
  EXPECT_FALSE(shown("remoteFingerprintRow"));
  // Compared with the state and not with a fixed value, so the test holds whether or not the
  // backend has the web interface at hand.
  EXPECT_EQ(shown("remoteWebMissing"), !state->remoteAccess().state().webAvailable);
  EXPECT_FALSE(control<QCheckBox>("remoteEnabled")->isChecked());
  EXPECT_TRUE(control("remoteEnabled")->isEnabled());
  EXPECT_EQ(control<QLineEdit>("remotePort")->text(), QStringLiteral("8787"));
  EXPECT_TRUE(control<QLineEdit>("remoteCert")->text().isEmpty());
  EXPECT_TRUE(control<QLineEdit>("remoteKey")->text().isEmpty());
  EXPECT_EQ(text("remotePasswordLabel"), QStringLiteral("Passwort"));
  EXPECT_EQ(text("remotePasswordHelp"), QStringLiteral("Mindestens 10 Zeichen"));
  EXPECT_FALSE(shown("remoteLogoutAll"));
  EXPECT_EQ(text("remoteControlWarning"),
            QStringLiteral("Wer das Passwort kennt, steuert alle Builds und "
                           "Befehle dieses Macs."));
  // The server always speaks TLS, with a certificate of its own when the user
  // gives none; no text may say otherwise.
  EXPECT_EQ(text("remoteTlsHint"),
            QStringLiteral("Dieselbe Oberfläche im Browser, geschützt mit Passwort und immer über "
                           "HTTPS. Ohne eigene Zertifikatsdateien mit einem selbst erstellten "
                           "Zertifikat: Der Browser warnt beim ersten Aufruf – seinen "
                           "Fingerabdruck mit dem hier angezeigten vergleichen."));

  // The password is never readable on screen, each character a bullet.
  auto* password = control<QLineEdit>("remotePassword");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  password->setText(QStringLiteral("abc"));
  // Three typed characters must appear as three bullets, U+2022.
  EXPECT_EQ(password->displayText(), QString(3, QChar(0x2022)));

  // The section is made anew for each scheme, so the pictures show the stored values and not the
  // text typed above.
  inEachScheme([&](const QString& suffix) {
    makeSection();
    saveSnapshot(*window, QStringLiteral("remote_access_off_") + suffix);
  });
}

TEST_F(RemoteAccessSectionTest, SetsThePasswordAndKeepsARefusedOne) {
  makeSection();
  LogCapture log;
  struct Case {
    QString password;
    QString toast;
    bool accepted;
  };
  // The two cases sit on either side of the limit: "neun-9999" has 9 characters and is refused,
  // "zehn-10000" has 10 and is accepted.
  const std::vector<Case> cases{
      {QStringLiteral("neun-9999"), QStringLiteral("Das Passwort braucht mindestens 10 Zeichen."),
       false},
      {QStringLiteral("zehn-10000"), QStringLiteral("Passwort gesetzt"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.toStdString());
    type("remotePassword", c.password);
    EXPECT_EQ(act("remoteSetPassword"), c.toast);
    // An accepted password leaves the field; a refused one stays there so the user can correct it.
    EXPECT_EQ(control<QLineEdit>("remotePassword")->text(), c.accepted ? QString() : c.password);
    EXPECT_EQ(state->remoteAccess().state().passwordSet, c.accepted);
    // Checked after the answer is in, so messages written while the request was sent and answered
    // are covered too.
    EXPECT_FALSE(log.contains(c.password));
  }
  EXPECT_EQ(text("remotePasswordLabel"), QStringLiteral("Neues Passwort"));
  EXPECT_EQ(text("remotePasswordHelp"),
            QStringLiteral("Ein neues Passwort meldet alle Browser ab"));

  // What is typed while the request runs stays in the field.
  type("remotePassword", QStringLiteral("noch-ein-passwort"));
  // Clicked directly and not through act(), which would wait for the answer. The next line has to
  // change the field while the request is still open.
  control<QAbstractButton>("remoteSetPassword")->click();
  type("remotePassword", QStringLiteral("schon-wieder-anders"));
  ASSERT_TRUE(waitUntil([&] { return !section->busy(); }, 15000));
  EXPECT_EQ(toast(), QStringLiteral("Passwort gesetzt"));
  // The success must not clear the field here, since it no longer holds the password that was
  // sent.
  EXPECT_EQ(control<QLineEdit>("remotePassword")->text(), QStringLiteral("schon-wieder-anders"));
}

TEST_F(RemoteAccessSectionTest, OnWithoutPasswordAsksForOne) {
  makeSection();
  // Switching on succeeds as a setting even though the server cannot run yet, which is why the
  // toast reports success and the status below does not.
  EXPECT_EQ(act("remoteEnabled"), QStringLiteral("Fernzugriff eingeschaltet"));
  EXPECT_TRUE(control<QCheckBox>("remoteEnabled")->isChecked());
  EXPECT_TRUE(storedConfig().enabled);
  EXPECT_EQ(status(), kNotReachable);
  EXPECT_EQ(banner(), QStringLiteral("Zuerst ein Passwort setzen."));

  // The same control is pressed again, and this click switches access off; the request for a
  // password must go with it.
  EXPECT_EQ(act("remoteEnabled"), QStringLiteral("Fernzugriff ausgeschaltet"));
  EXPECT_FALSE(control<QCheckBox>("remoteEnabled")->isChecked());
  EXPECT_EQ(status(), kOff);
  EXPECT_TRUE(banner().isEmpty());
}

TEST_F(RemoteAccessSectionTest, RunsTheServerABrowserSignsInAndIsSignedOut) {
  makeSection();
  const uint16_t port = freeLoopbackPort();
  switchOn(port);
  // Fatal, because the TLS steps below need a running server. The status text goes into the
  // failure message.
  ASSERT_TRUE(state->remoteAccess().state().running) << status().toStdString();
  const QString url = QStringLiteral("https://studio.local:%1").arg(port);
  EXPECT_EQ(status(), QStringLiteral("Erreichbar unter ") + url);
  EXPECT_TRUE(banner().isEmpty());
  EXPECT_FALSE(shown("remoteLogoutAll"));

  // The fingerprint shown is the one of the certificate a browser receives.
  ASSERT_TRUE(shown("remoteFingerprintRow"));
  // The certificate comes from a real handshake on the remote port, so the shown value is measured
  // against what is served and not against another stored copy.
  EXPECT_EQ(text("remoteFingerprint").toStdString(),
            certificateFingerprint(tlsHandshake(port).certificateDer));

  // A browser signs in over TLS; the section counts it.
  ClientRequest login =
      ClientRequest::post("/api/v1/auth/login", Json{{"password", std::string(kPassword)}}.dump());
  login.header("Content-Type", "application/json");
  const ClientResponse signedIn = httpsRequest(port, login);
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  // A missing token becomes an empty string, which the next line reports before it could be used
  // as a credential.
  const std::string token = jsonStringOr(jsonAt(signedIn.json(), "token"), "");
  ASSERT_FALSE(token.empty());
  // Nothing was pressed in the section, so the sign-in has to reach it from the backend and needs
  // a wait.
  ASSERT_TRUE(waitUntil([&] { return shown("remoteLogoutAll"); }));
  EXPECT_EQ(status(),
            QStringLiteral("Erreichbar unter ") + url + QStringLiteral(" · 1 Browser angemeldet"));
  inEachScheme([&](const QString& suffix) {
    makeSection();
    saveSnapshot(*window, QStringLiteral("remote_access_running_") + suffix);
  });

  EXPECT_EQ(act("remoteLogoutAll"), QStringLiteral("Alle Browser abgemeldet"));
  EXPECT_FALSE(shown("remoteLogoutAll"));
  EXPECT_EQ(status(), QStringLiteral("Erreichbar unter ") + url);
  // The server still runs at this point, so the 401 shows that signing out made the token itself
  // invalid.
  EXPECT_EQ(httpsRequest(port, ClientRequest::get("/api/v1/remote-access").bearer(token)).status,
            401);

  EXPECT_EQ(act("remoteEnabled"), QStringLiteral("Fernzugriff ausgeschaltet"));
  EXPECT_EQ(status(), kOff);
  EXPECT_FALSE(shown("remoteFingerprintRow"));
  // Expects an exception, so even an error status would fail: nothing may answer on the port any
  // more. The two seconds limit how long the attempt may take.
  EXPECT_THROW(httpsRequest(port, ClientRequest::get("/api/v1/remote-access"), 2s),
               std::runtime_error);
}

TEST_F(RemoteAccessSectionTest, AServerThatCannotStartShowsTheBackendsReason) {
  makeSection();
  // The port is held by another listener.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The setup steps are fatal, because without an occupied port the server would start and the
  // test would check nothing.
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binds the port on all IPv4 interfaces, so the clash does not depend on which local address the
  // server chooses.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free one; getsockname() below reads back which one it was.
  address.sin_port = 0;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // Goes in as the size of the buffer and comes back as the size of the address written.
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);

  // The holder stays open until the section has its answer; closed earlier, the port would be free
  // and the start could succeed.
  switchOn(port);
  ::close(holder);
  EXPECT_FALSE(state->remoteAccess().state().running);
  EXPECT_EQ(status(), kNotReachable);
  // Checks the beginning alone, since the reason after it comes from the backend.
  EXPECT_TRUE(banner().startsWith(QStringLiteral("Fernzugriff konnte nicht starten: ")))
      << banner().toStdString();
  // The box shows the stored wish, which stays on although the server is not running.
  EXPECT_TRUE(control<QCheckBox>("remoteEnabled")->isChecked());
}

TEST_F(RemoteAccessSectionTest, SavesPortAndTlsPathsFromTheFields) {
  makeSection();
  struct Case {
    const char* name;
    QString port;
    QString cert;
    QString key;
    int64_t storedPort;
    // No value means that no path is stored, which is different from an empty path.
    std::optional<std::string> storedCert;
    std::optional<std::string> storedKey;
  };
  // The cases build on each other: "neun" is not a number, so the second one keeps the 9443 that
  // the first has stored. Paths are trimmed, and three blanks count as no path.
  const std::vector<Case> cases{
      {"port and both paths", QStringLiteral(" 9443 "), QStringLiteral("  /tls/cert.pem "),
       QStringLiteral("/tls/key.pem"), 9443, "/tls/cert.pem", "/tls/key.pem"},
      {"letters keep the shown port",
       QStringLiteral("neun"),
       QStringLiteral("/tls/cert.pem"),
       {},
       9443,
       "/tls/cert.pem",
       std::nullopt},
      {"both paths cleared",
       QStringLiteral("9444"),
       QStringLiteral("   "),
       {},
       9444,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type("remotePort", c.port);
    type("remoteCert", c.cert);
    type("remoteKey", c.key);
    EXPECT_EQ(act("remoteSave"), QStringLiteral("Gespeichert"));
    const RemoteAccessConfig stored = storedConfig();
    EXPECT_EQ(stored.port, c.storedPort);
    EXPECT_EQ(stored.tlsCertPath, c.storedCert);
    EXPECT_EQ(stored.tlsKeyPath, c.storedKey);
    // Saving the fields must not switch access on as a side effect.
    EXPECT_FALSE(stored.enabled);
    // The fields keep the text as typed.
    EXPECT_EQ(control<QLineEdit>("remotePort")->text(), c.port);
  }
}

TEST_F(RemoteAccessSectionTest, FollowsAnotherClientButKeepsTheTypedFields) {
  makeSection();
  // Typed but not saved, so the field now differs from the stored port.
  type("remotePort", QStringLiteral("9555"));
  // Changes the switch and the port in one request: the section has to follow the first and leave
  // the typed text of the second alone.
  const ClientResponse changed =
      live->request("PUT", "/remote-access", R"({"enabled":true,"port":9556})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  ASSERT_TRUE(waitUntil([&] { return control<QCheckBox>("remoteEnabled")->isChecked(); }));
  // No password was set in this test, so the access is on without being reachable.
  EXPECT_EQ(status(), kNotReachable);
  EXPECT_EQ(control<QLineEdit>("remotePort")->text(), QStringLiteral("9555"));

  // A section made anew takes the stored values.
  makeSection();
  EXPECT_EQ(control<QLineEdit>("remotePort")->text(), QStringLiteral("9556"));
}

TEST_F(RemoteAccessSectionTest, AnUnreachableBackendEndsTheBusyStateWithItsMessage) {
  makeSection();
  // Stopped after the section was made, so it holds a valid state and it is the save that fails.
  live->stop();
  stopped = true;
  const QString message = act("remoteSave");
  // The wording is left open; what matters is that the user gets a message and that it is not the
  // one for success.
  EXPECT_FALSE(message.isEmpty());
  EXPECT_NE(message, QStringLiteral("Gespeichert"));
  EXPECT_TRUE(control("remoteSave")->isEnabled());
  EXPECT_TRUE(control("remoteEnabled")->isEnabled());
  // The failed request leaves the last known state on screen.
  EXPECT_EQ(status(), kOff);
}

}  // namespace
}  // namespace anvilo::test
