#include "models/token_source.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(TokenSource, MembersAndLabels) {
  EXPECT_EQ(enumValues<TokenSource>(),
            (std::vector<TokenSource>{TokenSource::environment, TokenSource::keychain,
                                      TokenSource::none}));
  EXPECT_EQ(label(TokenSource::environment), "Umgebungsvariable CM_API_TOKEN");
  EXPECT_EQ(label(TokenSource::keychain), "macOS-Schlüsselbund");
  EXPECT_EQ(label(TokenSource::none), "nicht hinterlegt");
}

TEST(TokenSource, TravelsByMemberNameAndFallsBackToNone) {
  for (TokenSource source : enumValues<TokenSource>()) {
    EXPECT_EQ(enumFromJson<TokenSource>(Json(source)), source);
  }
  EXPECT_EQ((Json{{"source", TokenSource::keychain}}.dump()), R"({"source":"keychain"})");
  for (const char* text : {R"(null)", R"("Keychain")", R"("env")", R"(1)", R"({})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(enumFromJson<TokenSource>(Json::parse(text)), TokenSource::none);
  }
}

}  // namespace
}  // namespace anvilo
