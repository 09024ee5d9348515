/*
 * Pins how a request finds its route, what the handler receives and how a handler reads its
 * request. The router tests build a table, send a request through it with test::runAsync, which
 * drives the coroutine to its end, and compare the answer or the exception. The handlers in the
 * sample table report their own route name, so a wrong match shows in the answer. The ApiRequest
 * tests need no router: they fill the body or the parameters by hand and check the typed readers
 * and their errors.
 */
#include "server/api_router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/async.h"

namespace anvilo {
namespace {

// A handler that answers which route ran and with which parameters.
ApiHandler answering(std::string name) {
  // The coroutine reads `name` from the closure, not from its own frame, so the closure has to
  // stay alive until the run has finished.
  return [name](ApiRequest request) -> boost::asio::awaitable<std::optional<Json>> {
    Json params = Json::object();
    for (const auto& [key, value] : request.params) params[key] = value;
    // Key order matters here: the dispatch test compares dumped text, which has "route" before
    // "params".
    co_return Json{{"route", name}, {"params", params}};
  };
}

ApiRequest requestFor(std::string method, std::string path) {
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  return request;
}

std::optional<Json> dispatch(const ApiRouter& router, ApiRequest request) {
  // Capturing by reference holds because runAsync returns only once it has the result, while
  // `request` still exists.
  return test::runAsync([&](auto) { return router.dispatch(request); });
}

// Turns the expected exception into a value, so that tests can compare status, message and code in
// one step. When nothing is thrown the failure is recorded and the test goes on with a status of
// 0, which matches none of the expected errors. Exceptions of other types pass through to the
// caller.
ApiException dispatchFailure(const ApiRouter& router, ApiRequest request) {
  try {
    dispatch(router, std::move(request));
  } catch (const ApiException& error) {
    return error;
  }
  ADD_FAILURE() << "no ApiException";
  return ApiException(0, "");
}

// The order of registration is part of this table: with "/runs/:id" ahead of "/runs/latest", a GET
// for "/runs/latest" would run the "run" route with the id "latest".
ApiRouter sampleRouter() {
  ApiRouter router;
  router.get("/", answering("root"));
  router.get("/runs", answering("runs-get"));
  router.post("/runs", answering("runs-post"));
  router.get("/runs/latest", answering("latest"));
  router.get("/runs/:id", answering("run"));
  router.get("/runs/:id/log", answering("log"));
  router.del("/config/projects/:id/presets/:presetId", answering("preset-delete"));
  // The raw blank is there for the 404 case below, where a request for "a%20b" must not fit this
  // route.
  router.put("/files/a b", answering("literal-blank"));
  router.get("/nothing", [](ApiRequest) -> boost::asio::awaitable<std::optional<Json>> {
    co_return std::nullopt;
  });
  return router;
}

TEST(ApiRouter, DispatchesToTheFirstFittingRouteWithDecodedParameters) {
  const ApiRouter router = sampleRouter();
  struct Case {
    const char* method;
    const char* path;
    const char* expected;
  };
  // Empty segments don't count, so "" and "/" both reach the root and "/runs//x" has the two
  // segments "runs" and "x". Parameters are decoded after the path is split: "a%2Fb" stays one
  // segment and becomes "a/b". A plus sign remains a plus sign, since only percent escapes are
  // decoded.
  const Case cases[] = {
      {"GET", "/", R"({"route":"root","params":{}})"},
      {"GET", "", R"({"route":"root","params":{}})"},
      {"GET", "/runs", R"({"route":"runs-get","params":{}})"},
      {"GET", "/runs/", R"({"route":"runs-get","params":{}})"},
      {"GET", "//runs", R"({"route":"runs-get","params":{}})"},
      {"POST", "/runs", R"({"route":"runs-post","params":{}})"},
      // Registration order decides between a literal and a parameter.
      {"GET", "/runs/latest", R"({"route":"latest","params":{}})"},
      {"GET", "/runs//x", R"({"route":"run","params":{"id":"x"}})"},
      {"GET", "/runs/a%2Fb", R"({"route":"run","params":{"id":"a/b"}})"},
      {"GET", "/runs/a+b%20c", R"({"route":"run","params":{"id":"a+b c"}})"},
      {"GET", "/runs/%C3%A4/log", R"({"route":"log","params":{"id":"ä"}})"},
      {"DELETE", "/config/projects/p1/presets/r2",
       R"({"route":"preset-delete","params":{"id":"p1","presetId":"r2"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto result = dispatch(router, requestFor(c.method, c.path));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->dump(), c.expected);
  }
}

TEST(ApiRouter, AHandlerWithoutResultYieldsNothing) {
  EXPECT_EQ(dispatch(sampleRouter(), requestFor("GET", "/nothing")), std::nullopt);
  const ApiRouter router = sampleRouter();
  ApiReply reply =
      test::runAsync([&](auto) { return router.dispatchReply(requestFor("GET", "/nothing")); });
  // With neither form set, a handler without a result stays distinct from one that answers a JSON
  // null.
  EXPECT_EQ(reply.json, std::nullopt);
  EXPECT_EQ(reply.encoded, nullptr);
}

TEST(ApiRouter, UnknownPathsAndOtherMethodsFail) {
  const ApiRouter router = sampleRouter();
  struct Case {
    const char* method;
    const char* path;
    ApiException expected;
  };
  // A path that fits a route under another method gives 405, and a path that fits no route gives
  // 404. "/runs/7" fits "/runs/:id", so HEAD gets the 405. Methods and literal segments are
  // case-sensitive, and the message repeats the method or path as it was sent.
  const Case cases[] = {
      {"PUT", "/runs", ApiException(405, "Methode PUT nicht erlaubt.", "method")},
      // HEAD is not GET.
      {"HEAD", "/runs/7", ApiException(405, "Methode HEAD nicht erlaubt.", "method")},
      {"get", "/runs", ApiException(405, "Methode get nicht erlaubt.", "method")},
      {"GET", "/unknown", ApiException(404, "Unbekannter Pfad /unknown.", "not_found")},
      {"GET", "/runs/1/log/x", ApiException(404, "Unbekannter Pfad /runs/1/log/x.", "not_found")},
      // Literal segments compare in the encoded form.
      {"PUT", "/files/a%20b", ApiException(404, "Unbekannter Pfad /files/a%20b.", "not_found")},
      {"GET", "/Runs", ApiException(404, "Unbekannter Pfad /Runs.", "not_found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(dispatchFailure(router, requestFor(c.method, c.path)), c.expected);
  }
}

TEST(ApiRouter, BrokenPercentEncodingInAParameterIsAFormatError) {
  const ApiRouter router = sampleRouter();
  // Three ways to break: digits that are not hexadecimal, an escape cut off after one digit, and a
  // byte that decodes but can't occur in UTF-8.
  for (const char* path : {"/runs/%zz", "/runs/%4", "/runs/%FF"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(dispatch(router, requestFor("GET", path)), std::invalid_argument);
  }
}

TEST(ApiRouter, HandlerGetsACopyWithParametersAndEverythingElseKept) {
  ApiRouter router;
  std::optional<ApiRequest> seen;
  router.post("/items/:id", [&](ApiRequest request) -> boost::asio::awaitable<std::optional<Json>> {
    seen = request;
    co_return Json::array();
  });
  ApiRequest request = requestFor("POST", "/items/42");
  request.query.set("q", "1");
  request.body = Json{{"a", 1}};
  request.remote = true;
  dispatch(router, request);
  ASSERT_TRUE(seen.has_value());
  // Starting from the request that was sent means that a query, body or remote flag lost on the
  // way shows up as a difference; only the parameters may change.
  ApiRequest expected = request;
  expected.params = StringMap{{"id", "42"}};
  EXPECT_EQ(*seen, expected);
}

TEST(ApiRouter, HandlerFailuresPassThrough) {
  ApiRouter router;
  router.get("/fail", [](ApiRequest) -> boost::asio::awaitable<std::optional<Json>> {
    throw std::runtime_error("kaputt");
    // Never reached, but the keyword makes this lambda a coroutine. Without it the exception would
    // leave the plain call instead of surfacing when the result is awaited.
    co_return std::nullopt;
  });
  EXPECT_THROW(dispatch(router, requestFor("GET", "/fail")), std::runtime_error);
}

TEST(ApiRouter, AnEncodedRouteAnswersItsTextAsItIs) {
  ApiRouter router;
  // Held by shared pointer so that the test can compare addresses: the reply must carry this very
  // object, with the JSON side left empty.
  auto encoded = std::make_shared<const EncodedJson>(R"([{"id":"a"},{"id":"b"}])");
  std::optional<ApiRequest> seen;
  router.getEncoded(
      "/runs/:id",
      [&](ApiRequest request) -> boost::asio::awaitable<std::shared_ptr<const EncodedJson>> {
        seen = request;
        co_return encoded;
      });
  ApiReply reply =
      test::runAsync([&](auto) { return router.dispatchReply(requestFor("GET", "/runs/%C3%A4")); });
  EXPECT_EQ(reply.encoded, encoded) << "the same text, not a copy";
  EXPECT_EQ(reply.json, std::nullopt);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->param("id"), "ä");

  // Read back as JSON for callers that want the value.
  EXPECT_EQ(dispatch(router, requestFor("GET", "/runs/x")),
            Json::parse(R"([{"id":"a"},{"id":"b"}])"));
  // Encoded routes share the rules of the others: another method on a fitting path gives 405, and
  // the route is listed as a plain GET.
  EXPECT_EQ(dispatchFailure(router, requestFor("POST", "/runs/x")),
            ApiException(405, "Methode POST nicht erlaubt.", "method"));
  EXPECT_EQ(router.routes(), std::vector<std::string>{"GET /runs/:id"});
}

// The list follows registration across all methods, not grouped or sorted, and shows patterns as
// they were registered. A path used by two methods appears twice.
TEST(ApiRouter, ListsRoutesInTableOrder) {
  ApiRouter router;
  router.get("/runs/:id", answering("a"));
  router.post("/runs", answering("b"));
  router.put("/x", answering("c"));
  router.del("/x", answering("d"));
  EXPECT_EQ(router.routes(),
            (std::vector<std::string>{"GET /runs/:id", "POST /runs", "PUT /x", "DELETE /x"}));
}

TEST(SplitPath, DropsEmptyPieces) {
  EXPECT_EQ(splitPath("/runs/"), std::vector<std::string>{"runs"});
  EXPECT_EQ(splitPath("runs"), std::vector<std::string>{"runs"});
  EXPECT_EQ(splitPath("//runs"), std::vector<std::string>{"runs"});
  EXPECT_EQ(splitPath("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitPath("/").empty());
  EXPECT_TRUE(splitPath("").empty());
}

ApiRequest withBody(Json body) {
  ApiRequest request;
  request.body = std::move(body);
  return request;
}

// The opening quote is a typographic one and the closing quote plain ASCII; the comparison is
// exact, so both must stay as they are.
std::string fieldMessage(const char* name) {
  return std::string("Feld „") + name + "\" fehlt oder hat den falschen Typ.";
}

TEST(ApiRequest, JsonIsTheBodyObjectOrEmpty) {
  EXPECT_EQ(withBody(Json{{"a", 1}}).json(), (Json{{"a", 1}}));
  // Null, list, text, number and boolean each read as an empty object instead of failing, so a
  // caller can look up members without checking the kind first.
  for (const Json& body : {Json(), Json::array({1}), Json("text"), Json(3), Json(true)}) {
    EXPECT_EQ(withBody(body).json(), Json::object()) << body.dump();
  }
  // The body itself, not a copy of it.
  const ApiRequest request = withBody(Json{{"a", 1}});
  EXPECT_EQ(&request.json(), &request.body);
}

TEST(ApiRouter, HandsTheBodyToTheHandlerWithoutACopy) {
  // A text far beyond any short-string buffer: a copy would live elsewhere.
  ApiRequest request = requestFor("POST", "/files/7");
  request.body = Json{{"content", std::string(1 << 20, 'x')}};
  // Moving a long string hands over its heap buffer, so the address of the characters survives
  // moves and changes with a copy.
  const char* text = request.body["content"].get_ref<const std::string&>().data();
  ApiRouter router;
  const char* seen = nullptr;
  router.post("/files/:id",
              [&seen](ApiRequest request) -> boost::asio::awaitable<std::optional<Json>> {
                seen = request.body["content"].get_ref<const std::string&>().data();
                co_return Json{{"id", request.param("id")}};
              });
  // Calls runAsync directly because the dispatch helper passes its request on as an lvalue, which
  // would not let the body be moved through.
  const std::optional<Json> answer =
      test::runAsync([&](auto) { return router.dispatch(std::move(request)); });
  EXPECT_EQ(answer, (Json{{"id", "7"}}));
  // Only the addresses are compared; the buffer may already be gone by now, so neither pointer may
  // be read through.
  EXPECT_EQ(seen, text);
}

TEST(ApiRequest, FieldReadsMembersOfTheAskedType) {
  // The values sit on the edges of the types: 5.0 is parsed as a floating-point number although it
  // is whole, and 4294967296 is 2^32, which fits int64_t but not a 32-bit int.
  const ApiRequest request = withBody(Json::parse(
      R"({"text":"a","int":5,"real":2.5,"whole":5.0,"flag":false,"obj":{"k":1},"list":[1],
          "nothing":null,"big":4294967296,"negative":-1})"));
  EXPECT_EQ(request.field<std::string>("text"), "a");
  EXPECT_EQ(request.field<int64_t>("int"), 5);
  EXPECT_EQ(request.field<int>("int"), 5);
  EXPECT_EQ(request.field<double>("real"), 2.5);
  EXPECT_EQ(request.field<double>("int"), 5.0);
  EXPECT_EQ(request.field<bool>("flag"), false);
  EXPECT_EQ(request.field<JsonObject>("obj"), (Json{{"k", 1}}));
  EXPECT_EQ(request.field<JsonList>("list"), Json::array({1}));
  EXPECT_EQ(request.field<int64_t>("big"), 4294967296);

  // The name also builds the expected message, so it has to match the field that the lambda reads.
  struct Wrong {
    const char* name;
    std::function<void()> read;
  };
  // A whole number may be read as double, but 5.0 may not be read as an integer. Numbers that
  // don't fit the asked type are refused, not cut down: 2^32 as int, -1 as unsigned. A boolean is
  // no number, and null counts as wrong for text and objects alike.
  const Wrong wrong[] = {
      {"missing", [&] { request.field<std::string>("missing"); }},
      {"nothing", [&] { request.field<std::string>("nothing"); }},
      {"int", [&] { request.field<std::string>("int"); }},
      {"text", [&] { request.field<int64_t>("text"); }},
      {"whole", [&] { request.field<int64_t>("whole"); }},
      {"big", [&] { request.field<int>("big"); }},
      {"negative", [&] { request.field<uint32_t>("negative"); }},
      {"flag", [&] { request.field<int>("flag"); }},
      {"list", [&] { request.field<JsonObject>("list"); }},
      {"obj", [&] { request.field<JsonList>("obj"); }},
      {"nothing", [&] { request.field<JsonObject>("nothing"); }},
  };
  for (const Wrong& w : wrong) {
    SCOPED_TRACE(w.name);
    try {
      w.read();
      ADD_FAILURE() << "no failure";
    } catch (const ApiException& error) {
      EXPECT_EQ(error, ApiException(400, fieldMessage(w.name), "bad_request"));
    }
  }
}

// A wrong type, a null and a missing member all give nullopt, so the caller can't tell them apart;
// field() throws in these cases.
TEST(ApiRequest, OptionalTreatsOtherTypesAsAbsent) {
  const ApiRequest request = withBody(Json::parse(R"({"text":"a","int":5,"nothing":null})"));
  EXPECT_EQ(request.optional<std::string>("text"), "a");
  EXPECT_EQ(request.optional<int64_t>("int"), 5);
  EXPECT_EQ(request.optional<std::string>("int"), std::nullopt);
  EXPECT_EQ(request.optional<std::string>("nothing"), std::nullopt);
  EXPECT_EQ(request.optional<bool>("missing"), std::nullopt);
}

TEST(ApiRequest, BodiesThatAreNoObjectHaveNoFields) {
  // The list holds an object that does have an "a", which shows that the lookup doesn't reach into
  // list elements.
  for (const Json& body : {Json::array({Json{{"a", "x"}}}), Json("a"), Json()}) {
    const ApiRequest request = withBody(body);
    EXPECT_THROW(request.field<std::string>("a"), ApiException) << body.dump();
    EXPECT_EQ(request.optional<std::string>("a"), std::nullopt) << body.dump();
  }
}

TEST(ApiRequest, ParamMustBePresentAndNotEmpty) {
  ApiRequest request;
  // A parameter that is present but empty is refused with the same message as one that is absent.
  request.params = StringMap{{"id", "7"}, {"empty", ""}};
  EXPECT_EQ(request.param("id"), "7");
  for (const char* name : {"empty", "other"}) {
    try {
      request.param(name);
      ADD_FAILURE() << name;
    } catch (const ApiException& error) {
      EXPECT_EQ(error,
                ApiException(400, "Pfadparameter " + std::string(name) + " fehlt.", "bad_request"));
    }
  }
}

TEST(ApiRequest, TakeTextMovesTheTextOutAndRefusesOtherKinds) {
  ApiRequest request;
  request.body = Json{{"data", std::string(1000, 'a')}, {"n", 5}};
  EXPECT_EQ(request.takeText("data"), std::string(1000, 'a'));
  // The key stays in the body with an empty text, so anything reading it after the take sees ""
  // and not a missing member.
  EXPECT_EQ(request.body["data"], "");
  for (const char* name : {"n", "missing"}) {
    SCOPED_TRACE(name);
    try {
      request.takeText(name);
      // Unlike ADD_FAILURE, this leaves the test at once, so the remaining names are not tried.
      FAIL() << "no text, no answer";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.statusCode(), 400);
    }
  }
}

}  // namespace
}  // namespace anvilo
