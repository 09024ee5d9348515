/*
 * Pins down how inbox requests and responses are read from JSON and written back. fromJson gives
 * an empty optional for an unreadable request, and toJson is compared as dumped text, so key order
 * counts as well as content. A table separates wrong values that make the whole request unreadable
 * from wrong values that are merely dropped. Round trips check that reading a written object gives
 * an equal one. The tests share no state and can run in any order.
 */
#include "mcp/inbox_request.h"

#include <gtest/gtest.h>

#include <string>

namespace anvilo::test {
namespace {

// A readable build request with every field set, as a client writes it.
Json fullRequest() {
  return Json::parse(R"({"id":"r1","kind":"build","project":"app","preset":"release",
    "buildName":"1.2.3","buildNumber":42,"clean":true,"uploadAfter":true,"runId":"x",
    "artifact":"aab","releaseNotes":"Neu","createdAt":"2024-05-01T12:34:56.789"})");
}

// The name is neither trimmed nor folded to one letter case, and a number or null gives an empty
// result instead of an exception.
TEST(InboxKind, ReadsOnlyTheExactName) {
  EXPECT_EQ(inboxKindFromJson(Json("build")), InboxKind::build);
  EXPECT_EQ(inboxKindFromJson(Json("upload")), InboxKind::upload);
  EXPECT_EQ(inboxKindFromJson(Json("cancel")), InboxKind::cancel);
  EXPECT_FALSE(inboxKindFromJson(Json("Build")));
  EXPECT_FALSE(inboxKindFromJson(Json(" build")));
  EXPECT_FALSE(inboxKindFromJson(Json(1)));
  EXPECT_FALSE(inboxKindFromJson(Json()));
}

TEST(InboxRequest, ReadsEveryFieldAndWritesThemInOrder) {
  auto request = InboxRequest::fromJson(fullRequest());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, "r1");
  EXPECT_EQ(request->kind, InboxKind::build);
  EXPECT_EQ(request->buildNumber, 42);
  EXPECT_TRUE(request->clean);
  EXPECT_TRUE(request->uploadAfter);
  ASSERT_TRUE(request->createdAt);
  // Comparing the text also catches a changed key order and a lost fraction of a second, which the
  // field checks above would not notice.
  EXPECT_EQ(request->toJson().dump(),
            R"({"id":"r1","kind":"build","project":"app","preset":"release","buildName":"1.2.3",)"
            R"("buildNumber":42,"clean":true,"uploadAfter":true,"runId":"x","artifact":"aab",)"
            R"("releaseNotes":"Neu","createdAt":"2024-05-01T12:34:56.789"})");
  EXPECT_EQ(InboxRequest::fromJson(request->toJson()), request);
}

TEST(InboxRequest, WritesOnlyWhatIsPresentAndAlwaysATime) {
  // Only three fields are set. The fourth key expected below is createdAt, so unset texts, numbers
  // and flags must leave no key behind.
  const InboxRequest request{.id = "c", .kind = InboxKind::cancel, .project = "p"};
  const Json json = request.toJson();
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(json["kind"], "cancel");
  // The moment of writing, in the one written form of times.
  EXPECT_TRUE(parseIsoDateTime(json["createdAt"].get<std::string>()));
}

TEST(InboxRequest, ReadingRules) {
  struct Case {
    const char* name;
    const char* json;
    bool readable;
  };
  // id, kind and project are required and must be texts. A number or an optional text of the wrong
  // type spoils the whole request, while null counts as absent. Flags and createdAt are more
  // forgiving: a wrong value there leaves the request readable.
  const Case cases[] = {
      {"minimal", R"({"id":"a","kind":"cancel","project":"p"})", true},
      {"kind in other letter case", R"({"id":"a","kind":"Build","project":"p"})", false},
      {"kind missing", R"({"id":"a","project":"p"})", false},
      {"id a number", R"({"id":1,"kind":"build","project":"p"})", false},
      {"id missing", R"({"kind":"build","project":"p"})", false},
      {"project null", R"({"id":"a","kind":"build","project":null})", false},
      {"build number as text", R"({"id":"a","kind":"build","project":"p","buildNumber":"42"})",
       false},
      {"build number null", R"({"id":"a","kind":"build","project":"p","buildNumber":null})", true},
      {"preset a number", R"({"id":"a","kind":"build","project":"p","preset":3})", false},
      {"run id a list", R"({"id":"a","kind":"cancel","project":"p","runId":[]})", false},
      {"notes null", R"({"id":"a","kind":"upload","project":"p","releaseNotes":null})", true},
      {"clean a text", R"({"id":"a","kind":"build","project":"p","clean":"true"})", true},
      {"created at no date", R"({"id":"a","kind":"build","project":"p","createdAt":"bald"})", true},
      {"created at a number", R"({"id":"a","kind":"build","project":"p","createdAt":5})", true},
      {"a list", R"([{"id":"a","kind":"build","project":"p"}])", false},
      {"a text", R"("build")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is valid JSON, so an empty result comes from the reading rules and not from the
    // parser.
    EXPECT_EQ(InboxRequest::fromJson(Json::parse(c.json)).has_value(), c.readable);
  }
}

TEST(InboxRequest, LenientValues) {
  // A fraction is cut off, not rounded: 7.9 becomes 7, not 8.
  auto cut = InboxRequest::fromJson(
      Json::parse(R"({"id":"a","kind":"build","project":"p","buildNumber":7.9})"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->buildNumber, 7);

  // Only a JSON boolean sets a flag, so the text "true" and the number 1 both read as false. A
  // createdAt that is no date stays empty.
  auto flags = InboxRequest::fromJson(Json::parse(
      R"({"id":"a","kind":"build","project":"p","clean":"true","uploadAfter":1,"createdAt":"x"})"));
  ASSERT_TRUE(flags);
  EXPECT_FALSE(flags->clean);
  EXPECT_FALSE(flags->uploadAfter);
  EXPECT_FALSE(flags->createdAt);
}

TEST(InboxResponse, WritesKeysInOrderAndTheMessageOnlyWhenPresent) {
  const InboxResponse accepted{.id = "a", .accepted = true, .runIds = {"a"}};
  EXPECT_EQ(accepted.toJson().dump(), R"({"id":"a","accepted":true,"runIds":["a"]})");
  // A refusal has no runs, yet runIds is still written as an empty list; only the message key
  // depends on being present.
  const InboxResponse refused = InboxResponse::refusal("b", "Auftrag nicht lesbar.");
  EXPECT_EQ(refused.toJson().dump(),
            R"({"id":"b","accepted":false,"runIds":[],"message":"Auftrag nicht lesbar."})");
  EXPECT_EQ(InboxResponse::fromJson(refused.toJson()), refused);
}

}  // namespace
}  // namespace anvilo::test
