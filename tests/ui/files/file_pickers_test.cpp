/*
 * Drives the open, folder and save pickers on a real QFileDialog and checks what each hands to its
 * callback. A test opens a picker over a shown window, steers the returned dialog by selecting and
 * accepting or by rejecting, and then waits until the callback has stored its answer. The fixture
 * switches to Qt's own widget dialog, because the tests work on the dialog object itself, and it
 * provides a temporary folder for the files they write.
 */
#include "ui/files/file_pickers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <optional>

#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

// QFileDialog hides accept() and done(); through QDialog they dispatch to the
// panel's own checks as a click on its button would.
class FilePickers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The save test picks a demo.json that already exists. Without DontConfirmOverwrite the panel
    // would ask before replacing it, and accept() would wait for that question.
    setFilePickerOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    ASSERT_TRUE(folder_.isValid());
    window_.resize(400, 300);
    window_.show();
  }
  // The options are set through a free function rather than on one dialog, so they are cleared
  // again for the next test.
  void TearDown() override { setFilePickerOptions({}); }

  QString path(const QString& name) const { return QDir(folder_.path()).filePath(name); }
  void write(const QString& name, const QByteArray& content) const {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // The marker text tells a file that cannot be opened from an empty one when a comparison fails.
  static QByteArray read(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir folder_;
  QWidget window_;
};

TEST_F(FilePickers, FilePickerReturnsTheChosenFileOfAnAllowedType) {
  write(QStringLiteral("service.json"), "{}");
  write(QStringLiteral("notes.txt"), "x");
  struct Case {
    const char* name;
    QString file;  // empty: cancel
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"json chosen", QStringLiteral("service.json"), path(QStringLiteral("service.json"))},
      {"other type refused", QStringLiteral("notes.txt"), std::nullopt},
      {"cancelled", QString(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancel and a refused type also leave `result` empty, so a separate flag has to show that
    // the callback has run.
    bool called = false;
    std::optional<QString> result;
    QFileDialog* dialog = pickAnviloFile(
        &window_, QStringLiteral("Service-Account-JSON wählen"),
        [&](std::optional<QString> picked) {
          called = true;
          result = std::move(picked);
        },
        {QStringLiteral("json")}, folder_.path());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("filePicker"));
    EXPECT_TRUE(dialog->isVisible());
    // Canonical paths on both sides keep a symbolic link in the temporary path from making one
    // folder look like two.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder_.path()).canonicalPath());
    if (c.file.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(c.file);
      static_cast<QDialog*>(dialog)->accept();
    }
    ASSERT_TRUE(waitUntil([&] { return called; }));
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(FilePickers, DirectoryPickerReturnsTheFolderOrNothing) {
  ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("app")));
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    bool called = false;
    std::optional<QString> result;
    QFileDialog* dialog = pickAnviloDirectory(
        &window_, QStringLiteral("Projektordner wählen"),
        [&](std::optional<QString> picked) {
          called = true;
          result = std::move(picked);
        },
        folder_.path());
    if (accept) {
      dialog->selectFile(path(QStringLiteral("app")));
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
    ASSERT_TRUE(waitUntil([&] { return called; }));
    if (accept) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(QDir(*result).canonicalPath(), QDir(path(QStringLiteral("app"))).canonicalPath());
    } else {
      EXPECT_EQ(result, std::nullopt);
    }
  }
}

TEST_F(FilePickers, SaveWritesUtf8ReplacesAndLeavesTheDiskAloneOnCancel) {
  write(QStringLiteral("demo.json"), "old");
  const QString text = QStringLiteral("{\"name\": \"Grüße\"}");
  struct Case {
    const char* name;
    bool accept;
    QByteArray onDisk;
  };
  // The order counts: the cancelled case must still find "old" on disk, and the saved case then
  // replaces it. The ü and ß take two bytes each in UTF-8, so a save in Latin-1 would not match.
  const Case cases[] = {
      {"cancelled", false, "old"},
      {"saved", true, text.toUtf8()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A SavedFile arrives on cancel too, with neither path nor error, so the optional itself can
    // mark the answer.
    std::optional<SavedFile> result;
    QFileDialog* dialog =
        saveTextFile(&window_, text, {QStringLiteral("json")}, QStringLiteral("demo.json"),
                     [&](SavedFile saved) { result = std::move(saved); });
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Projekt exportieren"));
    dialog->setDirectory(folder_.path());
    dialog->selectFile(QStringLiteral("demo.json"));
    if (c.accept)
      static_cast<QDialog*>(dialog)->accept();
    else
      dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->error.isEmpty());
    EXPECT_EQ(result->path.has_value(), c.accept);
    EXPECT_EQ(read(path(QStringLiteral("demo.json"))), c.onDisk);
  }
}

TEST_F(FilePickers, SaveReportsAWriteFailure) {
  std::optional<SavedFile> result;
  QFileDialog* dialog = saveTextFile(&window_, QStringLiteral("{}"), {QStringLiteral("json")},
                                     QStringLiteral("demo.json"),
                                     [&](SavedFile saved) { result = std::move(saved); });
  // The folder "missing" is not created, so the target cannot be opened for writing.
  dialog->selectFile(path(QStringLiteral("missing/demo.json")));
  // The Qt panel itself refuses a missing folder; the native one may not.
  static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->path, std::nullopt);
  // The error text is what sets a failure apart from a cancel, since both come without a path.
  EXPECT_FALSE(result->error.isEmpty());
}

}  // namespace
}  // namespace anvilo::test
