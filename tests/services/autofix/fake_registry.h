#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_utils.h"
#include "support/fake_http_server.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// A tar.gz of the files, made by the system's tar; its entries are named
// "./…" when `dotSlash`, else by their paths alone.
inline std::string tarGzOf(const std::vector<std::pair<std::string, std::string>>& files,
                           bool dotSlash = true) {
  TempDir dir;
  dir.write("src/.keep", "");
  for (const auto& [path, content] : files) dir.write("src/" + path, content);
  const std::string archive = (dir / "out.tar.gz").string();
  const ShellOutcome made = runShell("cd '" + (dir / "src").string() + "' && tar czf '" + archive +
                                     "' " + (dotSlash ? "." : "*"));
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return readFile(archive);
}

// One published version of a fake package.
struct FakeVersion {
  std::string version;
  // The Android build script of the version (Groovy); none for a pure Dart package.
  std::optional<std::string> androidScript;
  std::optional<std::string> flutter;  // the toolkit constraint
  std::vector<std::pair<std::string, std::string>> dependencies;
};

// The package registry on 127.0.0.1: package documents and archives by
// target, everything else 404.
class FakeRegistry {
 public:
  FakeRegistry()
      : server_([this](const FakeHttpRequest& request) {
          std::lock_guard lock(mutex_);
          auto found = answers_.find(request.target);
          if (found == answers_.end()) return FakeHttpReply::answer(404, "{}");
          return FakeHttpReply::answer(found->second.first, found->second.second);
        }) {}

  void serve(const std::string& target, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    answers_[target] = {status, std::move(body)};
  }

  // The package document with its versions (in the given order) and an
  // archive for each.
  void publish(const std::string& name, const std::vector<FakeVersion>& versions,
               std::optional<std::string> latest = std::nullopt) {
    Json list = Json::array();
    for (const FakeVersion& v : versions) {
      Json pubspec = Json::object();
      if (v.flutter) pubspec["environment"] = Json{{"flutter", *v.flutter}};
      Json dependencies = Json::object();
      for (const auto& [dependency, constraint] : v.dependencies)
        dependencies[dependency] = constraint;
      pubspec["dependencies"] = dependencies;
      list.push_back(Json{{"version", v.version}, {"pubspec", pubspec}});
      std::vector<std::pair<std::string, std::string>> files{{"lib/" + name + ".dart", ""}};
      if (v.androidScript) files.emplace_back("android/build.gradle", *v.androidScript);
      serve("/api/archives/" + name + "-" + v.version + ".tar.gz", tarGzOf(files));
    }
    Json document{{"name", name}, {"versions", list}};
    if (latest) document["latest"] = Json{{"version", *latest}};
    serve("/api/packages/" + name, dumpJson(document));
  }

  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const FakeHttpRequest& request : server_.requests()) seen.push_back(request.target);
    return seen;
  }
  const FakeHttpServer& server() const { return server_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  FakeHttpServer server_;
};

}  // namespace anvilo::test
