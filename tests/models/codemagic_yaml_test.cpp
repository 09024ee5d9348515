/*
 * Checks how an AutoBuildPlan is written to JSON and read back. Unset optional members leave no
 * key behind, while a value of the wrong kind is read as absent rather than raising an error.
 */
#include "models/codemagic_yaml.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(AutoBuildPlanJson, WritesOnlyWhatIsThereAndAlwaysTheTriggerFlag) {
  AutoBuildPlan plan;
  plan.path = "/repo/codemagic.yaml";
  EXPECT_EQ(plan.toJson(),
            Json::parse(R"({"path":"/repo/codemagic.yaml","alreadyTriggered":false})"));

  plan.workflowId = "release";
  plan.fix = YamlFix{.line = 2, .before = "  release:", .after = "  release:\n    x", .label = "L"};
  plan.note = "Hinweis";
  plan.alreadyTriggered = true;
  const Json json = plan.toJson();
  EXPECT_EQ(json["workflowId"], "release");
  EXPECT_EQ(json["fix"]["line"], 2);
  EXPECT_EQ(json["note"], "Hinweis");
  EXPECT_EQ(json["alreadyTriggered"], true);
  // create was never set, so its key has to be missing, not null.
  EXPECT_FALSE(json.contains("create"));

  const AutoBuildPlan back = AutoBuildPlan::fromJson(json);
  EXPECT_EQ(back.path, plan.path);
  EXPECT_EQ(back.workflowId, plan.workflowId);
  ASSERT_TRUE(back.fix);
  EXPECT_EQ(back.fix->after, "  release:\n    x");
  EXPECT_EQ(back.note, plan.note);
  EXPECT_TRUE(back.alreadyTriggered);
}

TEST(AutoBuildPlanJson, ReadsLenientlyByTheRecordsRules) {
  // The text "true" does not count as a boolean, and blank texts count as missing for workflowId
  // and note.
  const AutoBuildPlan plan = AutoBuildPlan::fromJson(Json::parse(
      R"({"path":"  ","workflowId":" ","create":"","fix":"line 3","note":"","alreadyTriggered":"true"})"));
  EXPECT_EQ(plan.path, "");
  EXPECT_FALSE(plan.workflowId);
  // A new file's content is taken as it is, even empty.
  EXPECT_EQ(plan.create, "");
  EXPECT_FALSE(plan.fix);
  EXPECT_FALSE(plan.note);
  EXPECT_FALSE(plan.alreadyTriggered);

  // A document that is not an object gives the default plan; no exception is expected here.
  const AutoBuildPlan empty = AutoBuildPlan::fromJson(Json::parse("[1]"));
  EXPECT_EQ(empty.path, "");
  EXPECT_FALSE(empty.create);
  EXPECT_FALSE(empty.alreadyTriggered);
}

}  // namespace
}  // namespace anvilo
