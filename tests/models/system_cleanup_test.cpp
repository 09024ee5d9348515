#include "models/system_cleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo {
namespace {

TEST(SystemCleanItemJson, WritesEveryKeyAndReadsItBack) {
  SystemCleanItem item;
  item.id = "ndk:26.1.10909125";
  item.group = SystemCleanGroup::android;
  item.title = "NDK 26.1.10909125";
  item.detail = "Ältere NDK.";
  item.paths = {"/Users/demo/Library/Android/sdk/ndk/26.1.10909125"};
  item.sizeBytes = 123456789012;
  item.recommended = true;
  const Json json = item.toJson();
  EXPECT_EQ(
      json.dump(),
      R"({"id":"ndk:26.1.10909125","group":"android","title":"NDK 26.1.10909125",)"
      R"("detail":"Ältere NDK.","paths":["/Users/demo/Library/Android/sdk/ndk/26.1.10909125"],)"
      R"("command":null,"sizeBytes":123456789012,"recommended":true})");
  EXPECT_EQ(SystemCleanItem::fromJson(json), item);

  item.command = "xcrun simctl delete unavailable";
  EXPECT_EQ(SystemCleanItem::fromJson(item.toJson()), item);
  EXPECT_EQ(item.withSize(5).sizeBytes, 5);
  EXPECT_EQ(item.withSize(5).withSize(item.sizeBytes), item);
}

TEST(SystemCleanItemJson, ReadsOtherValuesLeniently) {
  const SystemCleanItem item = SystemCleanItem::fromJson(Json::parse(R"({
    "id": 7, "group": "windows", "title": null, "detail": ["x"],
    "paths": ["/a", 3, null, "/b"], "command": 12, "sizeBytes": 99.9, "recommended": "true"
  })"));
  EXPECT_EQ(item, (SystemCleanItem{.id = "",
                                   .group = SystemCleanGroup::flutter,
                                   .title = "",
                                   .detail = "",
                                   .paths = {"/a", "/b"},
                                   .command = std::nullopt,
                                   .sizeBytes = 99,
                                   .recommended = false}));
  EXPECT_EQ(SystemCleanItem::fromJson(Json::parse(R"({"sizeBytes": "12", "id": " "})")),
            (SystemCleanItem{.id = " "}));
  EXPECT_EQ(SystemCleanItem::fromJson(Json::array()), SystemCleanItem{});
  EXPECT_EQ(SystemCleanItem::fromJson(Json::parse(R"({"group": "xcode", "sizeBytes": -3.5})")),
            (SystemCleanItem{.group = SystemCleanGroup::xcode, .sizeBytes = -3}));
}

TEST(SystemCleanGroupLabels, EveryGroupHasItsGermanHeadingInOrder) {
  EXPECT_EQ(enumValues<SystemCleanGroup>(),
            (std::vector<SystemCleanGroup>{SystemCleanGroup::xcode, SystemCleanGroup::android,
                                           SystemCleanGroup::flutter}));
  EXPECT_EQ(label(SystemCleanGroup::xcode), "Xcode & Simulatoren");
  EXPECT_EQ(label(SystemCleanGroup::android), "Android");
  EXPECT_EQ(label(SystemCleanGroup::flutter), "Flutter & Dart");
  EXPECT_EQ(wire(SystemCleanGroup::android), "android");
}

}  // namespace
}  // namespace anvilo
