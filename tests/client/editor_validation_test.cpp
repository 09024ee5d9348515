// The editor rules of the window: file and folder questions answered from
// what "/fs/exists" said, against a transport that records the questions.
#include "client/editor_validation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "mirror_transport.h"

namespace anvilo::test::mirrors {
namespace {

using client::EditorValidation;

// The tests keep the transport as a shared pointer, so they can still change its answers and read
// its record after handing it on. The members build on each other in the order they are declared:
// transport, then api, then validation.
class EditorValidationTest : public ::testing::Test {
 protected:
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  EditorValidation validation{api};
};

TEST_F(EditorValidationTest, AnUnknownPathCountsAsThereAndIsAskedOnceWithinTheInterval) {
  // Held answers keep the path unknown through both calls below, so both true results are the
  // guess and not an answer.
  transport->holding = true;
  SignalCount changes(&validation, &EditorValidation::changed);
  EXPECT_TRUE(validation.fileExists("/work/app/lib/main.dart"));
  EXPECT_TRUE(validation.fileExists("/work/app/lib/main.dart"));
  ASSERT_EQ(transport->heldCount(), 1u);
  // The answer reverses the guess for the file, so the change to false further down can only come
  // from it.
  transport->release(Json{{"file", false}, {"directory", true}});
  ASSERT_TRUE(waitUntil([&] { return changes.count() == 1; }, 2000));
  EXPECT_EQ(transport->count("POST /fs/exists"), 1u);
  EXPECT_EQ(transport->sent[0].body, (Json{{"path", "/work/app/lib/main.dart"}}));

  // One answer settles both questions: the folder check reads the stored result, and the count
  // stays at 1.
  EXPECT_FALSE(validation.fileExists("/work/app/lib/main.dart"));
  EXPECT_TRUE(validation.directoryExists("/work/app/lib/main.dart"));
  EXPECT_EQ(transport->count("POST /fs/exists"), 1u);
}

TEST_F(EditorValidationTest, AFailedQuestionIsAskedAgainAtOnce) {
  // The lambda only throws, so its return type has to be written out.
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException(503, "Backend nicht erreichbar.");
  };
  EXPECT_TRUE(validation.fileExists("/work/app/pubspec.yaml"));
  ASSERT_EQ(transport->count("POST /fs/exists"), 1u);

  // Within the interval, as soon as the failure has arrived.
  transport->respond = [](const SentRequest&) { return Json{{"file", true}}; };
  // The question is repeated inside the poll because the failure arrives later: until then a call
  // sends nothing new, and the first call after it brings the count to 2.
  EXPECT_TRUE(waitUntil(
      [&] {
        validation.fileExists("/work/app/pubspec.yaml");
        return transport->count("POST /fs/exists") == 2;
      },
      2000));
  EXPECT_TRUE(validation.fileExists("/work/app/pubspec.yaml"));
  EXPECT_EQ(transport->count("POST /fs/exists"), 2u);
}

TEST_F(EditorValidationTest, OnlyTheValueTrueMakesAFileOrAFolder) {
  transport->respond = [](const SentRequest&) { return Json{{"file", "true"}, {"directory", 1}}; };
  SignalCount changes(&validation, &EditorValidation::changed);
  validation.fileExists("/work/app/odd");
  // Without this wait the path would still be unknown and count as there, and the checks below
  // would see true.
  ASSERT_TRUE(waitUntil([&] { return changes.count() == 1; }, 2000));
  EXPECT_FALSE(validation.fileExists("/work/app/odd"));
  EXPECT_FALSE(validation.directoryExists("/work/app/odd"));
}

}  // namespace
}  // namespace anvilo::test::mirrors
