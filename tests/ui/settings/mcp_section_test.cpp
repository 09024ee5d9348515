// The MCP section against the real backend: the endpoint on the port actually
// bound, the snippets with the token, a new token that locks out the old one,
// and the remote addresses while remote access runs.
#include "ui/settings/mcp_section.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/live_backend.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/message_banner.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/settings/live_section_window.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// The loops below look for the address and the token in each of these blocks. The endpoint block
// is left out, since it holds the bare address without a token.
const std::vector<const char*> kSnippets{"mcpClaudeCode", "mcpClaudeDesktop", "mcpJsonConfig"};

// What an agent gets from the endpoint for a trivial request with `token`.
int statusFor(uint16_t port, const std::string& token) {
  // The tests compare the status with 401 and ignore the answer's body, so a well-formed request
  // of the smallest kind is enough.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return httpRequest(port, ClientRequest::post("/mcp", body)
                               .header("Content-Type", "application/json")
                               .bearer(token))
      .status;
}

// The backend, the client state and the window come from the base class. The helpers here read the
// section the way a user does, through the clipboard, the banners and the visible dialog, so the
// tests can compare that with the backend and the client state.
class McpSectionTest : public LiveSectionWindow<McpSection> {
 protected:
  McpSectionTest() : LiveSectionWindow(900) {}

  // Returns without waiting, so a test can still see the state before the first answer.
  // showLoaded() is the variant that waits.
  void makeSection() { place(new McpSection(state->mcpInfo())); }
  // Makes the section and waits until it shows a loaded value.
  void showLoaded() {
    makeSection();
    ASSERT_TRUE(waitUntil([&] { return shown("mcpContent"); }, 15000));
  }

  // What the copy button of the block `name` puts on the clipboard.
  std::string copied(const char* name) {
    auto* block = control<CopyableCodeBlock>(name);
    // A missing block gives a text that no snippet equals, so the comparison fails with a readable
    // value instead of a crash.
    if (block == nullptr) return "<none>";
    // Without the clearing, a button that copies nothing would pass with the text of the block
    // copied before it.
    QApplication::clipboard()->clear();
    block->findChild<QAbstractButton*>(QStringLiteral("codeCopy"))->click();
    // Lets the event loop run before the clipboard is read back.
    spinFor(20);
    return QApplication::clipboard()->text().toStdString();
  }
  QString bannerText(const char* name) const {
    auto* banner = control<MessageBanner>(name);
    if (banner == nullptr) return {};
    return banner->findChild<QLabel*>(QStringLiteral("bannerMessage"))->text();
  }
  // Hidden dialogs are skipped: one closed in an earlier round may still be a child of the window,
  // and the token test opens the dialog twice.
  QDialog* confirmDialog() const {
    for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
  // Reads the client state anew on each call and returns a copy, so a value kept from before a
  // change stays comparable with the current one.
  std::string token() const { return state->mcpInfo().info()->token; }
  std::string localUrl() const {
    return "http://127.0.0.1:" + std::to_string(live->port()) + "/mcp";
  }
};

TEST_F(McpSectionTest, ShowsTheBoundPortAndSnippetsWithTheToken) {
  makeSection();
  // Checked before the event loop runs again: the request must be under way and the progress
  // visible as soon as the section exists.
  EXPECT_TRUE(state->mcpInfo().started());
  EXPECT_TRUE(shown("mcpProgress"));
  ASSERT_TRUE(waitUntil([&] { return shown("mcpContent"); }, 15000));
  EXPECT_FALSE(shown("mcpProgress"));

  // The test backend binds any free port, never the preferred 8788.
  ASSERT_NE(live->port(), 8788);
  // Dereferenced only after mcpContent is shown, because before the answer there may be no value
  // to read.
  const McpInfo& info = *state->mcpInfo().info();
  EXPECT_EQ(copied("mcpEndpoint"), localUrl());
  EXPECT_EQ(bannerText("mcpPortWarning"),
            QStringLiteral("Port 8788 war belegt – die App läuft diesmal auf %1. Diese Adresse "
                           "gilt nur bis zum nächsten Start.")
                .arg(live->port()));
  // The expected texts come from McpInfo itself, so these three lines check which text sits in
  // which block. The loop after them checks the port and the token inside the text.
  EXPECT_EQ(copied("mcpClaudeCode"), info.claudeCodeCommand(localUrl()));
  EXPECT_EQ(copied("mcpClaudeDesktop"), info.claudeDesktopConfig(localUrl()));
  EXPECT_EQ(copied("mcpJsonConfig"), info.mcpJsonConfig(localUrl()));
  for (const char* name : kSnippets) {
    const std::string text = copied(name);
    // The colon and the path enclose the number, so port 5100 would not be found inside an address
    // with port 51000.
    EXPECT_NE(text.find(":" + std::to_string(live->port()) + "/mcp"), std::string::npos) << name;
    EXPECT_NE(text.find("Bearer " + token()), std::string::npos) << name;
  }
  EXPECT_FALSE(shown("mcpRemote"));
  EXPECT_FALSE(shown("mcpNoServer"));
  EXPECT_TRUE(shown("mcpNote"));
  EXPECT_TRUE(control("mcpRegenerate")->isEnabled());
  EXPECT_EQ(control<QPushButton>("mcpRegenerate")->text(), QStringLiteral("Neues Token"));
}

TEST_F(McpSectionTest, NewTokenOnlyWhenConfirmed) {
  showLoaded();
  // Cancelling comes first, so the confirmed round starts from a token that is known to be
  // unchanged.
  for (bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
    const std::string before = token();
    control<QAbstractButton>("mcpRegenerate")->click();
    QDialog* dialog = nullptr;
    // The assignment inside the condition leaves the dialog in the variable once the wait
    // succeeds.
    ASSERT_TRUE(waitUntil([&] { return (dialog = confirmDialog()) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
              QStringLiteral("Neues Token erzeugen?"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(),
              QStringLiteral("Das bisherige Token gilt sofort nicht mehr. Eingetragene "
                             "KI-Clients müssen danach mit dem neuen Befehl erneut eingerichtet "
                             "werden."));
    auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("confirmAccept"));
    EXPECT_EQ(accept->text(), QStringLiteral("Neues Token"));
    dialog
        ->findChild<QPushButton*>(confirmed ? QStringLiteral("confirmAccept")
                                            : QStringLiteral("confirmCancel"))
        ->click();

    if (!confirmed) {
      // A cancelled dialog gives no event to wait for, so a wrongly sent request gets 300 ms to
      // show its effect.
      spinFor(300);
      EXPECT_EQ(token(), before);
      EXPECT_TRUE(toast().isEmpty());
      EXPECT_NE(copied("mcpClaudeCode").find(before), std::string::npos);
      // What counts is that the token is accepted, so any status other than 401 will do.
      EXPECT_NE(statusFor(live->port(), before), 401);
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return token() != before; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Neues Token erzeugt."); }))
        << toast().toStdString();
    for (const char* name : kSnippets) {
      const std::string text = copied(name);
      EXPECT_NE(text.find("Bearer " + token()), std::string::npos) << name;
      // Finding the new token is not enough; a block that still showed the old one as well would
      // mislead the user.
      EXPECT_EQ(text.find(before), std::string::npos) << name;
    }
    // Both tokens go to the same endpoint, so the 401 comes from the old token and not from a
    // server that no longer answers.
    EXPECT_EQ(statusFor(live->port(), before), 401);
    EXPECT_NE(statusFor(live->port(), token()), 401);
  }
}

TEST_F(McpSectionTest, RemoteAddressesComeAndGoWithRemoteAccess) {
  showLoaded();
  EXPECT_FALSE(shown("mcpRemote"));

  // Another client switches remote access on and off; the section follows.
  ASSERT_EQ(
      live->request("PUT", "/remote-access/password", R"({"password":"richtig-geheim"})").status,
      200);
  // Chosen beforehand because the requests and the expected address need the same number.
  const uint16_t port = freeLoopbackPort();
  const std::string on = R"({"enabled":true,"port":)" + std::to_string(port) + "}";
  ASSERT_EQ(live->request("PUT", "/remote-access", on).status, 200);
  ASSERT_TRUE(waitUntil([&] { return shown("mcpRemote"); }, 15000));
  QStringList remote;
  for (const std::string& url : state->mcpInfo().info()->remoteUrls) {
    EXPECT_TRUE(url.ends_with("/mcp")) << url;
    remote << QString::fromStdString(url);
  }
  // Requires this one address and allows others beside it; the label below must then list them in
  // the order of the state.
  EXPECT_TRUE(remote.contains(QStringLiteral("https://studio.local:%1/mcp").arg(port)));
  EXPECT_EQ(control<QLabel>("mcpRemote")->text(),
            QStringLiteral("Über den Fernzugriff auch unter ") + remote.join(QStringLiteral(", ")) +
                QStringLiteral(" – mit demselben Token. Der Client muss dem Zertifikat des "
                               "Fernzugriffs vertrauen (Fingerabdruck unter „Fernzugriff\")."));
  // The loopback address stays the one the snippets use.
  EXPECT_EQ(copied("mcpEndpoint"), localUrl());

  const std::string off = R"({"enabled":false,"port":)" + std::to_string(port) + "}";
  ASSERT_EQ(live->request("PUT", "/remote-access", off).status, 200);
  // The content must be visible too, otherwise a section that hides everything while it reloads
  // would count as having dropped the addresses.
  ASSERT_TRUE(waitUntil([&] { return !shown("mcpRemote") && shown("mcpContent"); }, 15000));
}

TEST_F(McpSectionTest, AnUnreachableBackendShowsTheErrorWithoutButton) {
  // Stopped before the section is made, so its very first request already fails.
  live->stop();
  stopped = true;
  makeSection();
  ASSERT_TRUE(waitUntil([&] { return shown("mcpError"); }, 15000));
  EXPECT_TRUE(bannerText("mcpError").startsWith(QStringLiteral("MCP-Endpunkt nicht abrufbar: ")))
      << bannerText("mcpError").toStdString();
  // The text must be longer than its fixed beginning, which means that a reason follows the colon.
  EXPECT_GT(bannerText("mcpError").size(), QStringLiteral("MCP-Endpunkt nicht abrufbar: ").size());
  // The button must not exist at all here, not merely be hidden or disabled.
  EXPECT_EQ(control("mcpRegenerate"), nullptr);
  EXPECT_FALSE(shown("mcpContent"));
}

}  // namespace
}  // namespace anvilo::test
