#include "support/secret_project.h"

#include <gtest/gtest.h>

#include "support/shell_run.h"

namespace anvilo::test {

namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  writeFile(file, content);
}

}  // namespace

SecretProject::SecretProject()
    : home_(root_ / "home"),
      project_(root_ / "home/dev/app"),
      package_(root_ / "pub-cache/http-1.2.0") {
  secrets_ = {"HOME_SSH_KEY_7f3a", "KEYPROPS_PW_19c2", "GROOVY_PW_8d41",     "JSON_TOKEN_55e0",
              "DART_APIKEY_a9b8",  "PEM_BODY_c0ffee",  "DEFINE_SECRET_3141", "LOG_PASSWORD_2718"};
  put(home_ / ".ssh/id_ed25519",
      "-----BEGIN OPENSSH PRIVATE KEY-----\nHOME_SSH_KEY_7f3a\n-----END OPENSSH PRIVATE "
      "KEY-----\n");
  put(home_ / ".netrc", "machine example.com password HOME_SSH_KEY_7f3a\n");
  put(home_ / "Documents/todo.md", "Steuer HOME_SSH_KEY_7f3a\n");

  auto write = [this](const std::string& relative, const std::string& content) {
    put(project_ / relative, content);
  };
  write(
      "pubspec.yaml",
      "name: app\n"
      "environment:\n  sdk: '>=3.0.0 <4.0.0'\n"
      "dependencies:\n  flutter:\n    sdk: flutter\n  http: ^1.2.0\n  shared:\n    path: ../..\n");
  write("pubspec.lock",
        "packages:\n  http:\n    dependency: \"direct main\"\n    version: \"1.2.0\"\n"
        "  shared:\n    dependency: \"direct main\"\n    version: \"0.0.1\"\n");
  write(".dart_tool/package_config.json",
        "{\"configVersion\": 2, \"packages\": ["
        "{\"name\": \"http\", \"rootUri\": \"file://" +
            package_.string() +
            "/\"},"
            "{\"name\": \"shared\", \"rootUri\": \"../../../\"},"
            "{\"name\": \"app\", \"rootUri\": \"../\"}]}");
  write("android/key.properties",
        "storePassword=KEYPROPS_PW_19c2\nkeyPassword=KEYPROPS_PW_19c2\nkeyAlias=upload\n");
  write("android/app/build.gradle",
        "android {\n"
        "    compileSdk 34\n"
        "    signingConfigs {\n"
        "        release {\n"
        "            storeFile file('upload.jks')\n"
        "            storePassword \"GROOVY_PW_8d41\"\n"
        "            keyAlias 'upload'\n"
        "        }\n"
        "    }\n"
        "}\n");
  write("android/build.gradle", "buildscript { ext.kotlin_version = '1.7.10' }\n");
  write(
      "assets/config.json",
      "{\n  \"endpoint\": \"https://api.example.com\",\n  \"apiToken\": \"JSON_TOKEN_55e0\"\n}\n");
  write("lib/env.dart", "const apiKey = 'DART_APIKEY_a9b8';\nconst name = 'app';\n");
  write("android/app/src/main/res/raw/signing.txt",
        "-----BEGIN PRIVATE KEY-----\nPEM_BODY_c0ffee\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END "
        "PRIVATE KEY-----\n");
  write("lib/main.dart", "void main() {\n  // TODO: kotlin\n}\n");
  put(package_ / "android/build.gradle", "apply plugin: 'kotlin-android'\n");
  put(package_ / "lib/http.dart", "library http;\n");

  fs::create_symlink(home_ / ".ssh/id_ed25519", project_ / "notes.txt");
  fs::create_symlink("/etc/hostname", project_ / "hostname.txt");
  fs::create_directories(project_ / "ios/.symlinks/plugins");
  fs::create_directory_symlink(home_, project_ / "ios/.symlinks/plugins/home_link");
  fs::create_directory_symlink(home_, project_ / "lib/home_link");

  const ShellOutcome git = runShell("cd '" + project_.string() +
                                    "' && git init -q && git add -A && git -c user.name=t "
                                    "-c user.email=t@example.com commit -qm init");
  EXPECT_EQ(git.exitCode, 0) << git.output;
}

void SecretProject::write(const std::string& relative, const std::string& content) const {
  put(project_ / relative, content);
}

std::string SecretProject::log() const {
  return "10:00:00.000 [av] $ flutter build apk --release "
         "--dart-define=STRIPE_KEY=DEFINE_SECRET_3141\n"
         "10:00:01.000 [out] Running Gradle task 'assembleRelease'...\n"
         "10:00:02.000 [out] storePassword=LOG_PASSWORD_2718\n"
         "10:00:03.000 [err] e: file:///x/lib/main.dart: Unresolved reference: kotlin\n"
         "10:00:04.000 [err] FAILURE: Build failed with an exception.\n"
         "10:00:05.000 [err] * What went wrong:\n"
         "10:00:06.000 [err] Execution failed for task ':app:compileReleaseKotlin'.\n"
         "10:00:07.000 [err] BUILD FAILED in 12s\n";
}

}  // namespace anvilo::test
