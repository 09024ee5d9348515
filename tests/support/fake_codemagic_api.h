#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "support/fake_http_server.h"

namespace anvilo::test {

// A stand-in for the Codemagic REST API on 127.0.0.1, in the shape of the real
// one: every API request must carry "x-auth-token" with kToken (else 403);
//
//   GET  /apps                  {"applications": [...]}
//   GET  /apps/<id>             {"application": {...}} or 404
//   POST /apps, /apps/new       {"_id", "appName"}: a new app (the body kept)
//   GET  /builds?appId=&skip=   {"builds": 30 at most, "nextPageUrl"} newest first
//   GET  /builds/<id>           {"build": {...}} or 404
//   POST /builds                {"buildId"}: a queued build (the body kept)
//   POST /builds/<id>/cancel    {} and the build canceled
//   GET  /logs/<name>           a step log (text; the token required too)
//   GET  /artefacts/<name>      302 to the storage server on "localhost"
//
// The storage server answers the artefact's bytes in pieces and refuses
// (400) any request that carries the token. failWith() makes one method and
// path answer a given status from then on. holdStorage() keeps storage
// answers back until releaseStorage(), so a test can act while a download is
// in progress.
class FakeCodemagicApi {
 public:
  static constexpr std::string_view kToken = "cm-test-token-4711";

  FakeCodemagicApi();
  ~FakeCodemagicApi();
  FakeCodemagicApi(const FakeCodemagicApi&) = delete;
  FakeCodemagicApi& operator=(const FakeCodemagicApi&) = delete;

  // "http://127.0.0.1:<port>": the API's base URL.
  std::string baseUrl() const;

  // An app object as the service writes it ("_id", "appName", "repository").
  void addApp(Json app);
  // A build object as the service writes it; the newest is added last.
  void addBuild(Json build);
  // The URL of a step log with the text.
  std::string addLog(const std::string& name, std::string text);
  // The API URL of an artefact whose bytes come in `pieces` pieces.
  std::string addArtefact(const std::string& name, std::string bytes, int pieces = 1);
  void failWith(std::string method, std::string path, int status, std::string body);

  void holdStorage();
  // Waits until a storage request is held back; false when none came in
  // 30 s (the download went wrong before it).
  bool awaitHeldStorage();
  void releaseStorage();

  // The API requests so far, the storage requests so far.
  std::vector<FakeHttpRequest> requests() const;
  std::vector<FakeHttpRequest> storageRequests() const;
  // The JSON body of the last API request with that method and path (no
  // query); null when there is none.
  Json lastBody(std::string_view method, std::string_view path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeHttpServer> storage_;
  std::unique_ptr<FakeHttpServer> api_;
};

}  // namespace anvilo::test
