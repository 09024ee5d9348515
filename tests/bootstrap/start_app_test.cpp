#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

// The application as a user starts it: offscreen, with a home folder of its
// own. It must start its backend, report it ready, and end cleanly on SIGTERM.
TEST(StartApp, ApplicationStartsItsBackendAndQuitsCleanly) {
  TempDir home;
  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("ANVILO_WEB_ROOT"));
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::SeparateChannels);
  app.start(QStringLiteral(ANVILO_APP_EXECUTABLE), {});
  ASSERT_TRUE(app.waitForStarted(10000));

  QByteArray errors;
  QDeadlineTimer deadline(60000);
  // The backend's line comes first, the window's once its state is loaded.
  while (!errors.contains("qv Anvilo: bereit") && !deadline.hasExpired() &&
         app.state() == QProcess::Running) {
    app.waitForReadyRead(200);
    errors += app.readAllStandardError();
  }
  ASSERT_TRUE(errors.contains("Backend bereit auf 127.0.0.1:")) << errors.toStdString();
  ASSERT_TRUE(errors.contains("qv Anvilo: bereit")) << errors.toStdString();
  EXPECT_TRUE(std::filesystem::is_directory(home / "Library/Application Support/com.qv.anvilo"));

  app.terminate();
  ASSERT_TRUE(app.waitForFinished(20000));
  errors += app.readAllStandardError();
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
}

}  // namespace
}  // namespace anvilo::test
