/*
 * Runs AppInbox against a real folder in a temporary directory and judges it by the files it
 * leaves there. A request starts as a file named after its id, which the tests write by hand;
 * pending() reads such files, claim() moves one out of its reach, and respond() writes the answer
 * before the request and its claim go. A request that can't be read never reaches the caller,
 * because pending() answers and deletes it itself. The remaining tests cover the heartbeat file
 * and the removal of old files by age.
 */
#include "mcp/app_inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppInboxTest : public ::testing::Test {
 protected:
  // Writes a request file as a client does (the test needs no rename: nobody
  // reads meanwhile).
  fs::path put(const std::string& fileId, std::string_view content) {
    // Needed because pending() doesn't create the folder, so a test that starts with a request has
    // to.
    fs::create_directories(inbox.folder());
    fs::path file = inbox.request(fileId);
    writeFile(file, content);
    return file;
  }

  InboxResponse answerOf(const std::string& id) {
    return InboxResponse::fromJson(Json::parse(readFile(inbox.response(id))));
  }

  // Keeps the order of pending(), so tests can compare the sequence as well as the content.
  std::vector<std::string> ids(const std::vector<InboxRequest>& requests) {
    std::vector<std::string> out;
    for (const InboxRequest& request : requests) out.push_back(request.id);
    return out;
  }

  // Declaration order matters: paths is built from dir and inbox from paths, and the directory is
  // destroyed last.
  TempDir dir;
  AppPaths paths{dir / "support"};
  AppInbox inbox{paths};
};

TEST_F(AppInboxTest, PathsLieInTheInboxFolderOfTheSupportFolder) {
  EXPECT_EQ(inbox.folder(), paths.supportDir() / "mcp-inbox");
  EXPECT_EQ(inbox.request("a1"), inbox.folder() / "a1.request.json");
  EXPECT_EQ(inbox.response("a1"), inbox.folder() / "a1.response.json");
  EXPECT_EQ(inbox.alive(), inbox.folder() / "app.alive");
}

TEST_F(AppInboxTest, WithoutAFolderNothingIsPending) {
  EXPECT_TRUE(inbox.pending().empty());
  EXPECT_FALSE(fs::exists(inbox.folder()));
  // Passes by not throwing: sweeping a missing folder is no error.
  inbox.sweep();
}

TEST_F(AppInboxTest, TheHeartbeatMakesTheFolderAndWritesTheLocalTime) {
  // The second of slack lets a written time with fewer fraction digits than the clock still count
  // as not earlier.
  const auto before = std::chrono::system_clock::now() - 1s;
  inbox.heartbeat();
  const std::string text = readFile(inbox.alive());
  // Date, "T", time with fractions, no zone.
  ASSERT_GE(text.size(), 23u) << text;
  // In 2024-05-02T10:00:00.123 the T has index 10 and the point index 19; 23 characters leave at
  // least three digits of fraction.
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[19], '.');
  // A trailing Z or an offset such as +02:00 would be found here.
  EXPECT_EQ(text.find_first_not_of("0123456789", 20), std::string::npos) << text;
  auto time = parseIsoDateTime(text);
  ASSERT_TRUE(time);
  EXPECT_GE(*time, before);
}

TEST_F(AppInboxTest, UnreadableRequestsAreAnsweredUnderTheFileIdAndRemoved) {
  struct Case {
    const char* name;
    std::string fileId;
    std::string content;
  };
  // One more than the 64 characters that the next test shows to be accepted.
  const std::string longId(65, 'a');
  // In the cases "-dash", "a b" and the 65 characters, the id equals the file's, so its form alone
  // makes the request unreadable. The last case carries 70 * 1024 = 71680 bytes of notes, above
  // the limit of 65536.
  const std::vector<Case> cases = {
      {"no JSON", "nojson", "{kind: build"},
      {"kind in other letter case", "case", R"({"id":"case","kind":"Build","project":"p"})"},
      {"build number as text", "num",
       R"({"id":"num","kind":"build","project":"p","buildNumber":"42"})"},
      {"not UTF-8", "bytes", "{\"id\":\"bytes\",\"kind\":\"build\",\"project\":\"p\xff\"}"},
      {"a list", "list", R"([{"id":"list","kind":"build","project":"p"}])"},
      {"id other than the file's", "file", R"({"id":"other","kind":"build","project":"p"})"},
      {"id with a path", "dots", R"({"id":"../dots","kind":"build","project":"p"})"},
      {"id starting with a dash", "-dash", R"({"id":"-dash","kind":"build","project":"p"})"},
      {"id with a blank", "a b", R"({"id":"a b","kind":"build","project":"p"})"},
      {"id of 65 characters", longId, R"({"id":")" + longId + R"(","kind":"build","project":"p"})"},
      {"file of more than 64 KiB", "big",
       R"({"id":"big","kind":"build","project":"p","releaseNotes":")" +
           std::string(70 * 1024, 'x') + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = put(c.fileId, c.content);
    // This call does the work: an empty result alone would also fit a skipped file, hence the
    // checks of the folder that follow.
    EXPECT_TRUE(inbox.pending().empty());
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(fs::exists(inbox.response(c.fileId)));
    // The text is compared byte for byte, which also fixes the order of the keys. The id comes
    // from the file name, since that is where the client looks for its answer.
    EXPECT_EQ(readFile(inbox.response(c.fileId)), R"({"id":")" + c.fileId +
                                                      R"(","accepted":false,"runIds":[],)" +
                                                      R"("message":"Auftrag nicht lesbar."})");
    // Nothing is written under the id inside the file.
    EXPECT_FALSE(fs::exists(inbox.response("other")));
    // Clears the answer so that the final check for an empty folder can reveal leftovers of any
    // case, temporary files included.
    fs::remove(inbox.response(c.fileId));
  }
  EXPECT_TRUE(fs::is_empty(inbox.folder()));
}

TEST_F(AppInboxTest, ReadsLenientValuesAndTheLongestId) {
  // 1 + 62 + 1 = 64 characters, the longest id allowed; dashes are accepted after the first
  // character.
  const std::string longest = "Z" + std::string(62, '-') + "9";
  put(longest, R"({"id":")" + longest +
                   R"(","kind":"build","project":"p","buildNumber":7.9,"clean":"true"})");
  auto requests = inbox.pending();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, longest);
  // The fraction is cut off, not rounded to 8. A number given as text, by contrast, makes the
  // whole request unreadable.
  EXPECT_EQ(requests[0].buildNumber, 7);
  // The text "true" is no boolean and counts as false, without the request being refused.
  EXPECT_FALSE(requests[0].clean);
  // A readable request stays until it is answered.
  EXPECT_TRUE(fs::exists(inbox.request(longest)));
}

TEST_F(AppInboxTest, RequestsWithoutATimeComeFirstThenTheEarliest) {
  // Neither the order of writing nor that of the names (early, junk, late, none) gives the
  // expected result, so only sorting by time passes.
  put("late", R"({"id":"late","kind":"cancel","project":"p","createdAt":"2024-05-02T10:00:00"})");
  put("early", R"({"id":"early","kind":"cancel","project":"p","createdAt":"2024-05-01T10:00:00"})");
  put("none", R"({"id":"none","kind":"cancel","project":"p"})");
  // A time that can't be parsed doesn't make the request unreadable; it is treated like a missing
  // one.
  put("junk", R"({"id":"junk","kind":"cancel","project":"p","createdAt":"morgen"})");
  auto order = ids(inbox.pending());
  ASSERT_EQ(order.size(), 4u);
  // The two without a readable time come first, in either order.
  EXPECT_EQ((std::vector<std::string>{order[2], order[3]}),
            (std::vector<std::string>{"early", "late"}));
}

TEST_F(AppInboxTest, OnlyRegularRequestFilesAreRead) {
  fs::create_directories(inbox.folder() / "folder.request.json");
  put("x", R"({"id":"x","kind":"cancel","project":"p"})");
  writeFile(inbox.folder() / "x.request.json.part", "{");
  // The content is a valid request, so the name alone keeps it out.
  writeFile(inbox.folder() / "y.request.claimed", R"({"id":"y","kind":"cancel","project":"p"})");
  EXPECT_EQ(ids(inbox.pending()), (std::vector<std::string>{"x"}));
  // Neither answered nor removed.
  EXPECT_TRUE(fs::is_directory(inbox.folder() / "folder.request.json"));
  EXPECT_FALSE(fs::exists(inbox.response("folder")));
  EXPECT_TRUE(fs::exists(inbox.folder() / "x.request.json.part"));
}

TEST_F(AppInboxTest, AnUnreadableRequestWhoseAnswerCannotBeWrittenStaysAndTheOthersGoOn) {
  put("bad", "nicht JSON");
  // A file can't replace a folder, so writing this answer fails while the rest of the inbox still
  // works.
  fs::create_directories(inbox.response("bad"));  // a folder in the way of the answer
  put("good", R"({"id":"good","kind":"cancel","project":"p"})");
  EXPECT_EQ(ids(inbox.pending()), (std::vector<std::string>{"good"}));
  // The request is deleted only after its answer is written; otherwise the client would wait for
  // an answer that never comes.
  EXPECT_TRUE(fs::exists(inbox.request("bad")));
  EXPECT_FALSE(fs::exists(inbox.folder() / "bad.response.tmp"));

  fs::remove(inbox.response("bad"));
  // The second call retries "bad", now with success, and returns "good" again because nobody has
  // answered it yet.
  EXPECT_EQ(ids(inbox.pending()), (std::vector<std::string>{"good"}));
  EXPECT_FALSE(fs::exists(inbox.request("bad")));
  EXPECT_EQ(answerOf("bad").message, "Auftrag nicht lesbar.");
}

TEST_F(AppInboxTest, RespondReplacesTheAnswerAndRemovesTheRequestAndItsClaim) {
  put("r1", R"({"id":"r1","kind":"cancel","project":"p"})");
  ASSERT_TRUE(inbox.claim("r1"));
  EXPECT_FALSE(fs::exists(inbox.request("r1")));
  EXPECT_TRUE(fs::exists(inbox.claimed("r1")));
  EXPECT_TRUE(inbox.pending().empty());
  // The first claim moved the request file away, so a second one finds nothing and returns false.
  // This keeps a request from being taken twice.
  EXPECT_FALSE(inbox.claim("r1"));

  writeFile(inbox.response("r1"), "alt");
  inbox.respond(InboxResponse{.id = "r1", .accepted = true, .runIds = {"r1"}});
  // Without a message the key is left out altogether, unlike in a refusal.
  EXPECT_EQ(readFile(inbox.response("r1")), R"({"id":"r1","accepted":true,"runIds":["r1"]})");
  EXPECT_FALSE(fs::exists(inbox.claimed("r1")));
  EXPECT_FALSE(fs::exists(inbox.folder() / "r1.response.tmp"));

  // Without a folder the answer makes one.
  fs::remove_all(inbox.folder());
  inbox.respond(InboxResponse::refusal("r2", "nein"));
  EXPECT_EQ(answerOf("r2").message, "nein");
}

TEST_F(AppInboxTest, AFailedAnswerThrowsAndLeavesTheRequest) {
  put("r1", R"({"id":"r1","kind":"cancel","project":"p"})");
  fs::create_directories(inbox.response("r1") / "inside");
  // Unlike pending(), which carries on after a failed answer, respond() passes the error to its
  // caller.
  EXPECT_THROW(inbox.respond(InboxResponse::refusal("r1", "x")), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(inbox.request("r1")));
  EXPECT_FALSE(fs::exists(inbox.folder() / "r1.response.tmp"));
}

TEST_F(AppInboxTest, SweepRemovesOldFilesButNeverTheHeartbeat) {
  inbox.heartbeat();
  // One reading serves both the ages of the files and sweep(), so a slow run can't push the
  // 59-minute file over the limit.
  const auto now = fs::file_time_type::clock::now();
  const auto twoHoursAgo = now - 2h;
  auto aged = [&](const fs::path& file, fs::file_time_type time) {
    writeFile(file, "{}");
    // Must follow the writing, which sets the time to the present.
    fs::last_write_time(file, time);
    return file;
  };
  fs::last_write_time(inbox.alive(), now - 48h);
  const fs::path oldAnswer = aged(inbox.response("old"), twoHoursAgo);
  const fs::path oldClaim = aged(inbox.claimed("crashed"), twoHoursAgo);
  const fs::path oldTemporary = aged(inbox.folder() / "t.response.tmp", twoHoursAgo);
  // Together with the files of two hours, this places the age limit between 59 minutes and two
  // hours.
  const fs::path freshAnswer = aged(inbox.response("fresh"), now - 59min);
  // Old, yet kept: its name is neither an answer, a claim nor a temporary file.
  const fs::path otherAlive = aged(inbox.folder() / "old.app.alive", twoHoursAgo);
  fs::create_directories(inbox.folder() / "old-folder");
  fs::last_write_time(inbox.folder() / "old-folder", twoHoursAgo);

  inbox.sweep(now);
  EXPECT_TRUE(fs::exists(inbox.alive()));
  EXPECT_FALSE(fs::exists(oldAnswer));
  EXPECT_FALSE(fs::exists(oldClaim));
  EXPECT_FALSE(fs::exists(oldTemporary));
  EXPECT_TRUE(fs::exists(freshAnswer));
  EXPECT_TRUE(fs::exists(otherAlive));
  EXPECT_TRUE(fs::exists(inbox.folder() / "old-folder"));
}

}  // namespace
}  // namespace anvilo::test
