/*
 * Tests a checklist entry that is written to JSON, read back leniently and toggled between open
 * and done. Two helpers build the expected values, so comparisons cover whole items instead of
 * single fields. Toggling takes the time as an argument, which lets most checks use a fixed
 * moment; one check uses the real clock.
 */
#include "models/checklist_item.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

// Text without a zone suffix is read as local time and written in the same form, so the expected
// strings do not depend on the machine's time zone.
TimePoint localTime(const char* text) { return parseIsoDateTime(text).value(); }

ChecklistItem item(std::string key, std::string label, bool done = false,
                   std::optional<TimePoint> doneAt = std::nullopt) {
  ChecklistItem result;
  result.key = std::move(key);
  result.label = std::move(label);
  result.done = done;
  result.doneAt = doneAt;
  return result;
}

TEST(ChecklistItem, WritesAllKeysInOrder) {
  const ChecklistItem full =
      item("screenshots", "Screenshots prüfen", true, localTime("2024-05-01T12:34:56.789"));
  const char* text = R"({"key":"screenshots","label":"Screenshots prüfen","done":true,)"
                     R"("doneAt":"2024-05-01T12:34:56.789"})";
  EXPECT_EQ(full.toJson().dump(), text);
  EXPECT_EQ(ChecklistItem::fromJson(Json::parse(text)), full);
}

TEST(ChecklistItem, OpenItemWritesNeitherDoneNorTime) {
  // Key and label are written even when empty, done only when true and doneAt only when set.
  EXPECT_EQ(ChecklistItem().toJson().dump(), R"({"key":"","label":""})");
  EXPECT_EQ(item("k", "L").toJson().dump(), R"({"key":"k","label":"L"})");
  EXPECT_EQ(ChecklistItem::fromJson(item("k", "L").toJson()), item("k", "L"));
}

TEST(ChecklistItem, ReadsLeniently) {
  struct Case {
    const char* json;
    ChecklistItem expected;
  };
  // A key that is blank or not a string is replaced by the label, but a missing label is not
  // filled from the key. A usable key keeps its spaces, as in " k ". The string "TRUE" counts as
  // true, "ja" does not. done and doneAt are read independently, so either can be present without
  // the other.
  const Case cases[] = {
      {"null", ChecklistItem()},
      {R"(["key"])", ChecklistItem()},
      {"{}", ChecklistItem()},
      // Only a label: the label is the key.
      {R"({"label": "Release Notes"})", item("Release Notes", "Release Notes")},
      {R"({"key": "  ", "label": "Release Notes"})", item("Release Notes", "Release Notes")},
      {R"({"key": 7, "label": "L"})", item("L", "L")},
      {R"({"key": "k", "label": null})", item("k", "")},
      {R"({"key": " k ", "label": "  "})", item(" k ", "")},
      {R"({"key": "k", "done": "TRUE"})", item("k", "", true)},
      {R"({"key": "k", "done": "ja"})", item("k", "")},
      {R"({"key": "k", "done": true, "doneAt": "gestern"})", item("k", "", true)},
      {R"({"key": "k", "doneAt": "2024-05-01T08:00:00"})",
       item("k", "", false, localTime("2024-05-01T08:00:00"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ChecklistItem::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(ChecklistItem, ToggledStampsOrClearsTheTime) {
  const TimePoint now = localTime("2024-05-01T12:00:00");
  const ChecklistItem open = item("k", "L");

  const ChecklistItem done = open.toggled(now);
  EXPECT_EQ(done, item("k", "L", true, now));
  // Toggling back clears the time as well, so two toggles restore an item equal to the first.
  EXPECT_EQ(done.toggled(now), open);
  EXPECT_EQ(open, item("k", "L"));  // toggling makes a copy

  // Without an argument the current time is used; its exact value is unknown here, so it is
  // bracketed between two clock readings.
  const TimePoint before = std::chrono::system_clock::now();
  const ChecklistItem doneNow = open.toggled();
  ASSERT_TRUE(doneNow.doneAt.has_value());
  EXPECT_GE(*doneNow.doneAt, before);
  EXPECT_LE(*doneNow.doneAt, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace anvilo
