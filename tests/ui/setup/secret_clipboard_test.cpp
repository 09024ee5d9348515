/*
 * Checks how a secret travels through the clipboard: the copy carries formats that tell password
 * managers to leave it out, it goes away after the given delay, and a newer copy is not wiped with
 * it. Both tests work on the application's one clipboard, so the second empties it at its end.
 */
#include "ui/setup/secret_clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <chrono>

#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

TEST(SecretClipboard, MarksTheCopyForPasswordManagersAndClearsIt) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  copySecretToClipboard(QStringLiteral("geheim-1"), 100ms);
  const QMimeData* data = clipboard->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QStringLiteral("geheim-1"));
  for (const char* format :
       {"application/x-nspasteboard-concealed-type", "application/x-nspasteboard-transient-type"}) {
    EXPECT_TRUE(data->hasFormat(QLatin1String(format))) << format;
  }
  EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
  EXPECT_TRUE(waitUntil([&] { return clipboard->text().isEmpty(); }, 10000));
}

TEST(SecretClipboard, LeavesALaterCopyAlone) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  copySecretToClipboard(QStringLiteral("geheim-2"), 50ms);
  clipboard->setText(QStringLiteral("etwas anderes"));
  // Runs after the clearing, which finds another text.
  bool past = false;
  // The text is expected to stay as it is, so waiting on it would succeed at once. The flag
  // changes only after 80 ms, past the 50 ms delay.
  QTimer::singleShot(80ms, clipboard, [&past] { past = true; });
  ASSERT_TRUE(waitUntil([&] { return past; }, 10000));
  EXPECT_EQ(clipboard->text(), QStringLiteral("etwas anderes"));
  clipboard->clear();
}

}  // namespace
}  // namespace anvilo::test
