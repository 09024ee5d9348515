/*
 * Pins the JSON form of one requirement and the enum names it is stored under. fullRequirement()
 * gives the record with every key, the empty record shows the four that are written without a
 * value, and the table of odd inputs covers what must fall back. The member order of the enums is
 * checked as well, because one test pairs enumValues() with a list of names by index.
 */
#include "models/secret_requirement.h"

#include <gtest/gtest.h>

#include <functional>

namespace anvilo {
namespace {

SecretRequirement fullRequirement() {
  SecretRequirement r;
  r.kind = RequirementKind::storeSecret;
  r.title = "App-Store-Connect-Schlüssel";
  r.detail = "Fehlt im Schlüsselbund.";
  r.status = RequirementStatus::missing;
  r.storeSecret = StoreSecret::ascPrivateKey;
  r.omitted = "defaultEnv.API_KEY";
  r.path = "~/.appstoreconnect/private_keys/AuthKey_ABC.p8";
  return r;
}

TEST(SecretRequirement, FullRecordWritesEveryKeyInOrderAndReadsBack) {
  const char* text =
      R"({"kind":"storeSecret","title":"App-Store-Connect-Schlüssel",)"
      R"("detail":"Fehlt im Schlüsselbund.","status":"missing","storeSecret":"ascPrivateKey",)"
      R"("omitted":"defaultEnv.API_KEY","path":"~/.appstoreconnect/private_keys/AuthKey_ABC.p8"})";
  // Compared as text, which fixes the key order and also that umlauts are written as they are, not
  // as escapes.
  EXPECT_EQ(fullRequirement().toJson().dump(), text);
  EXPECT_EQ(SecretRequirement::fromJson(Json::parse(text)), fullRequirement());
}

TEST(SecretRequirement, EmptyRecord) {
  EXPECT_EQ(SecretRequirement{}.toJson().dump(),
            R"({"kind":"keyFile","title":"","detail":"","status":"unknown"})");
  // An empty requirement reads as a keyFile of unknown status; a list in place of an object gives
  // the same.
  EXPECT_EQ(SecretRequirement::fromJson(Json::object()), SecretRequirement{});
  EXPECT_EQ(SecretRequirement::fromJson(Json::array()), SecretRequirement{});
}

TEST(SecretRequirement, EveryStoreSecretTravelsByMemberName) {
  const char* names[] = {"playServiceAccount",   "ascPrivateKey", "msClientSecret",
                         "sparkleKey",           "webhookSecret", "artifactToken",
                         "artifactBucketAccount"};
  const std::vector<StoreSecret> secrets = enumValues<StoreSecret>();
  // Must stop here on a difference, since the loop uses one index for both lists. A new member
  // needs its name in names, at its place in the enum.
  ASSERT_EQ(secrets.size(), std::size(names));
  for (size_t i = 0; i < secrets.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(storeSecretMemberName(secrets[i]), names[i]);
    SecretRequirement r;
    r.storeSecret = secrets[i];
    EXPECT_EQ(r.toJson()["storeSecret"], names[i]);
    EXPECT_EQ(SecretRequirement::fromJson(r.toJson()), r);
  }
}

TEST(SecretRequirement, LenientReading) {
  struct Case {
    const char* json;
    std::function<void(SecretRequirement&)> expect;
  };
  // Names match by exact spelling: "AscPrivateKey" and "asc-private-key" leave the secret unset,
  // and "KeyFile" and "OK" give the defaults keyFile and unknown. Blank or wrongly typed texts
  // count as absent, so title stays empty, and omitted and path stay unset.
  const Case cases[] = {
      {R"({"storeSecret":"asc-private-key"})", [](SecretRequirement&) {}},
      {R"({"storeSecret":"AscPrivateKey"})", [](SecretRequirement&) {}},
      {R"({"storeSecret":3})", [](SecretRequirement&) {}},
      {R"({"kind":"KeyFile","status":"OK"})", [](SecretRequirement&) {}},
      {R"({"kind":"iosSigning","status":"ok"})",
       [](SecretRequirement& r) {
         r.kind = RequirementKind::iosSigning;
         r.status = RequirementStatus::ok;
       }},
      {R"({"kind":"omittedValue","omitted":"presets.beta.env.TOKEN"})",
       [](SecretRequirement& r) {
         r.kind = RequirementKind::omittedValue;
         r.omitted = "presets.beta.env.TOKEN";
       }},
      {R"({"title":"  ","detail":7,"omitted":" ","path":""})", [](SecretRequirement&) {}},
      {R"({"title":null,"path":["a"]})", [](SecretRequirement&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    SecretRequirement expected;
    c.expect(expected);
    EXPECT_EQ(SecretRequirement::fromJson(Json::parse(c.json)), expected);
  }
}

TEST(RequirementEnums, MembersInOrder) {
  // Compared as lists, so adding, removing or moving a member fails here.
  EXPECT_EQ(
      enumValues<RequirementKind>(),
      (std::vector<RequirementKind>{RequirementKind::codemagicToken, RequirementKind::storeSecret,
                                    RequirementKind::keyFile, RequirementKind::androidSigning,
                                    RequirementKind::iosSigning, RequirementKind::omittedValue}));
  EXPECT_EQ(enumValues<RequirementStatus>(),
            (std::vector<RequirementStatus>{RequirementStatus::ok, RequirementStatus::missing,
                                            RequirementStatus::unknown}));
  EXPECT_EQ(Json(RequirementKind::codemagicToken).dump(), R"("codemagicToken")");
  EXPECT_EQ(storeSecretFromMemberName("sparkleKey"), StoreSecret::sparkleKey);
  // An unmatched name gives nullopt instead of some default secret.
  EXPECT_EQ(storeSecretFromMemberName("sparkle-ed-key"), std::nullopt);
}

}  // namespace
}  // namespace anvilo
