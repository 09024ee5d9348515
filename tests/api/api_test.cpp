/*
 * Pins down the JSON form of API errors and events and the helpers that coerce any JSON to maps
 * and lists. Encoders are compared with exact strings, decoders are fed malformed input, and round
 * trips tie the two together. Everything runs on values in memory.
 */
#include "api/api.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(ApiException, FactoriesCarryStatusAndCode) {
  struct Case {
    ApiException exception;
    int status;
    const char* code;
  };
  for (const auto& c : {Case{ApiException::badRequest("a"), 400, "bad_request"},
                        Case{ApiException::notFound("b"), 404, "not_found"},
                        Case{ApiException::conflict("c"), 409, "conflict"}}) {
    EXPECT_EQ(c.exception.statusCode(), c.status);
    EXPECT_EQ(c.exception.code(), c.code);
  }
}

TEST(ApiException, WireFormLeavesOutAMissingCode) {
  // Whole strings are compared, so the order of the keys counts too: "error" comes before "code",
  // against the alphabet.
  EXPECT_EQ(ApiException(404, "Lauf x gibt es nicht.", "not_found").toJson().dump(),
            R"({"error":"Lauf x gibt es nicht.","code":"not_found"})");
  EXPECT_EQ(ApiException(500, "kaputt").toJson().dump(), R"({"error":"kaputt"})");
}

TEST(ApiException, TextForm) {
  EXPECT_EQ(ApiException(404, "weg", "not_found").toString(), "ApiException(404 not_found): weg");
  // Without a code the parentheses hold the status alone, with no space after it.
  EXPECT_EQ(ApiException(0, "offline").toString(), "ApiException(0): offline");
  EXPECT_STREQ(ApiException(500, "Nachricht").what(), "Nachricht");
}

TEST(ApiException, FromJsonNeverFails) {
  struct Case {
    const char* body;
    std::string message;
    // Optional, to tell a missing code from an empty one.
    std::optional<std::string> code;
  };
  // A body that is no object, or whose "error" is no string, yields "Fehler" and the status. An
  // empty "error" is a string and stays empty; a "code" that is no string is dropped.
  const Case cases[] = {
      {R"({"error":"Nicht angemeldet.","code":"unauthorized"})", "Nicht angemeldet.",
       "unauthorized"},
      {R"({"error":5})", "Fehler 500", std::nullopt},
      {R"({"error":"","code":"x"})", "", "x"},
      {R"({"code":7})", "Fehler 500", std::nullopt},
      {"null", "Fehler 500", std::nullopt},
      {R"([{"error":"x"}])", "Fehler 500", std::nullopt},
      {"42", "Fehler 500", std::nullopt},
      {R"("error")", "Fehler 500", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The status comes from the argument, as the wire form does not carry it.
    ApiException e = ApiException::fromJson(500, Json::parse(c.body));
    EXPECT_EQ(e.statusCode(), 500);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), c.code);
  }
}

TEST(ApiException, SurvivesTheRoundTripThroughItsWireForm) {
  // The umlaut and the plain quote inside the message must survive escaping and parsing.
  ApiException original(409, "Läuft schon „Build\".", "conflict");
  EXPECT_EQ(ApiException::fromJson(409, Json::parse(original.toJson().dump())), original);
}

TEST(ApiEvent, EncodesBothKeysAlways) {
  EXPECT_EQ(ApiEvent({"queue", Json()}).encode(), R"({"topic":"queue","data":null})");
  EXPECT_EQ(ApiEvent({"run", Json{{"id", "r1"}}}).encode(),
            R"({"topic":"run","data":{"id":"r1"}})");
  EXPECT_EQ(ApiEvent({"log", Json()}).toString(), "ApiEvent(log)");
}

TEST(ApiEvent, EncodingSurvivesInvalidUtf8InTheData) {
  // Neither byte can occur in UTF-8, and a strict dump would throw on them. Only the topic is
  // checked afterwards, so the replacement text is left open.
  std::string broken = "Ausgabe \xff\xfe";
  auto decoded = ApiEvent::decode(ApiEvent({"log", Json{{"t", broken}}}).encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->topic, "log");
}

TEST(ApiEvent, DecodeIgnoresFramesOfTheWrongShape) {
  // Broken JSON, an empty frame, values that are no object, and objects whose topic is missing or
  // no string.
  for (const char* frame : {"kein json", "", "[1,2]", R"({"topic":3})", R"({"data":{}})",
                            R"("run")", R"({"topic":null,"data":1})"}) {
    SCOPED_TRACE(frame);
    EXPECT_FALSE(ApiEvent::decode(frame));
  }
}

TEST(ApiEvent, DecodeTakesTopicAndData) {
  // Only the topic is required; missing data decodes as null.
  auto onlyTopic = ApiEvent::decode(R"({"topic":"run"})");
  ASSERT_TRUE(onlyTopic);
  EXPECT_EQ(*onlyTopic, (ApiEvent{"run", Json()}));

  ApiEvent event{"invalidate", Json{{"key", "codemagic/builds/p1"}, {"n", 2.5}}};
  EXPECT_EQ(ApiEvent::decode(event.encode()), event);
}

TEST(Coercions, MapsAndListsOfMaps) {
  EXPECT_EQ(asJsonMap(Json{{"a", 1}}), (Json{{"a", 1}}));
  for (const Json& other : {Json(), Json(3), Json("x"), Json::array({1})}) {
    EXPECT_EQ(asJsonMap(other), Json::object());
  }
  // Elements that are no maps become empty maps and are not dropped, so three elements stay three
  // and keep their places.
  EXPECT_EQ(asJsonList(Json::parse(R"([1, {"a": 2}, null])")),
            Json::parse(R"([{}, {"a": 2}, {}])"));
  // A single map is not wrapped into a list; it gives an empty one.
  EXPECT_EQ(asJsonList(Json{{"a", 1}}), Json::array());
  EXPECT_EQ(asJsonList(Json()), Json::array());
}

}  // namespace
}  // namespace anvilo
