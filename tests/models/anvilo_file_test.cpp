/*
 * Checks the JSON form of a folder listing and its entries in both directions. Writing has a fixed
 * key order and spells out a missing parent as null. Reading takes damaged input and falls back to
 * defaults, field by field.
 */
#include "models/anvilo_file.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(AnviloDirectory, WritesEveryKeyInOrder) {
  const AnviloDirectory listing{"/Users/qv/apps",
                                "/Users/qv",
                                {{"kunde-a", "/Users/qv/apps/kunde-a", true},
                                 {"notes.txt", "/Users/qv/apps/notes.txt", false}}};
  const char* text =
      R"({"path":"/Users/qv/apps","parent":"/Users/qv","entries":[)"
      R"({"name":"kunde-a","path":"/Users/qv/apps/kunde-a","directory":true},)"
      R"({"name":"notes.txt","path":"/Users/qv/apps/notes.txt","directory":false}]})";
  EXPECT_EQ(listing.toJson().dump(), text);
  EXPECT_EQ(AnviloDirectory::fromJson(Json::parse(text)), listing);
}

TEST(AnviloDirectory, RootWritesNullParent) {
  // The root has no folder above it, so its parent is none rather than an empty path.
  const AnviloDirectory root{"/", std::nullopt, {}};
  EXPECT_EQ(root.toJson().dump(), R"({"path":"/","parent":null,"entries":[]})");
  EXPECT_EQ(AnviloDirectory::fromJson(root.toJson()), root);
  EXPECT_EQ(AnviloDirectory{}.toJson().dump(), R"({"path":"","parent":null,"entries":[]})");
  EXPECT_EQ(AnviloFileEntry{}.toJson().dump(), R"({"name":"","path":"","directory":false})");
}

TEST(AnviloDirectory, LenientReading) {
  struct Case {
    const char* json;
    AnviloDirectory expected;
  };
  // A blank parent counts as none. In the entry list the number 1 is dropped, but an empty object
  // stays as an entry with default fields. The text "TRUE" is accepted as a truth value here.
  const Case cases[] = {
      {R"([])", {}},
      {R"({"path":5,"parent":"  ","entries":"x"})", {}},
      {R"({"path":"/a","entries":[1,{"name":"b","path":"/a/b","directory":"TRUE"},{}]})",
       {"/a", std::nullopt, {{"b", "/a/b", true}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(AnviloDirectory::fromJson(Json::parse(c.json)), c.expected);
  }
}

}  // namespace
}  // namespace anvilo
