/*
 * Runs the folder listing and upload routes in a started backend over HTTP and checks both the
 * JSON answers and what ends up on disk. Every test gets a fresh home folder and a PATH headed by
 * fake tools, both set before the backend starts. The listing tests build a small tree and compare
 * names in their exact order. The upload tests send Base64 and then look at the stored file, its
 * mode bits and the folders under "uploads". Refused names and contents must also leave no upload
 * folder behind.
 */
#include "server/routes/fs_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "server/backend_fixture.h"
#include "support/environment.h"
#include "support/fake_tools.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits: a private folder's 040700 compares equal to 0700. If lstat fails, the failure is
// recorded and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Compared with the whole body, so an extra or missing key fails a test as well as a wrong
// message.
Json badRequest(const std::string& message) {
  return Json{{"error", message}, {"code", "bad_request"}};
}

// The backend with HOME in a folder of the test's and a fake "chmod" first on
// PATH, so a test can tell that none ran.
class FsRoutesTest : public ::testing::Test {
 protected:
  FsRoutesTest() {
    tools.add("chmod", "exit 0");
    env.set("HOME", home.path().c_str());
    env.set("PATH", tools.pathWithSystem().c_str());
    fixture.start();
  }

  ClientResponse list(const Json& body) { return fixture.send("POST", "/fs/list", body); }
  // The names of a listing, folders marked with a final "/".
  std::vector<std::string> namesOf(const Json& body) {
    // Checked with EXPECT because the fatal ASSERT macros only work in functions that return void.
    // The test carries on with whatever the body holds.
    ClientResponse response = list(body);
    EXPECT_EQ(response.status, 200) << response.body;
    std::vector<std::string> names;
    const Json listing = response.json();
    for (const Json& entry : listing["entries"]) {
      // Compares with the JSON boolean, so a text "true" would not be marked as a folder.
      names.push_back(entry["name"].get<std::string>() + (entry["directory"] == true ? "/" : ""));
    }
    return names;
  }
  ClientResponse upload(const std::string& name, const std::string& data) {
    return fixture.send("POST", "/fs/upload", Json{{"name", name}, {"data", data}});
  }
  // The folders made for uploads so far.
  std::set<std::string> uploadFolders() const {
    std::set<std::string> folders;
    const fs::path uploads = fixture.paths.supportDir() / "uploads";
    // A directory_iterator on a missing folder throws, and "uploads" need not exist before the
    // first accepted upload. No folder therefore counts as no uploads.
    if (!fs::exists(uploads)) return folders;
    for (const auto& entry : fs::directory_iterator(uploads)) folders.insert(entry.path().string());
    return folders;
  }

  // Members are destroyed in reverse order: the backend goes first, while the environment and the
  // folders it was started with are still in place.
  TempDir home;
  FakeTools tools;
  ScopedEnv env;
  BackendFixture fixture;
};

TEST_F(FsRoutesTest, ListingWithoutPathListsTheHomeFolder) {
  home.write("notes.txt", "n");
  // A missing key, an empty text and "~" must all mean the home folder.
  for (const Json& body : {Json::object(), Json{{"path", ""}}, Json{{"path", "~"}}}) {
    SCOPED_TRACE(body.dump());
    ClientResponse response = list(body);
    ASSERT_EQ(response.status, 200) << response.body;
    const Json listing = response.json();
    EXPECT_EQ(listing["path"], home.path().string());
    EXPECT_EQ(listing["parent"], home.path().parent_path().string());
    // The array is compared as a whole, so anything else written into this home folder would break
    // the test.
    EXPECT_EQ(listing["entries"], Json::array({Json{{"name", "notes.txt"},
                                                    {"path", (home / "notes.txt").string()},
                                                    {"directory", false}}}));
  }
}

TEST_F(FsRoutesTest, FoldersComeFirstAndHiddenEntriesOnlyWhenAsked) {
  fs::create_directories(home / "d/.hidden");
  fs::create_directories(home / "d/Beta");
  fs::create_directories(home / "d/alpha");
  home.write("d/zeta.txt", "z");
  home.write("d/Gamma.txt", "g");
  home.write("d/.env", "e");
  const std::string folder = (home / "d").string();
  // Within folders and within files the order ignores case: by byte value "Beta" would come before
  // "alpha".
  EXPECT_EQ(namesOf({{"path", folder}}),
            (std::vector<std::string>{"alpha/", "Beta/", "Gamma.txt", "zeta.txt"}));
  EXPECT_EQ(
      namesOf({{"path", folder}, {"showHidden", true}}),
      (std::vector<std::string>{".hidden/", "alpha/", "Beta/", ".env", "Gamma.txt", "zeta.txt"}));
}

TEST_F(FsRoutesTest, ExtensionsFilterFilesButKeepFolders) {
  fs::create_directories(home / "d/keys.json.d");
  fs::create_directories(home / "d/plain");
  home.write("d/a.json", "{}");
  home.write("d/B.JSON", "{}");
  home.write("d/c.txt", "c");
  home.write("d/.json", "{}");  // its only point is the first character: no extension
  home.write("d/json", "{}");
  home.write("d/x.tar.Json", "{}");
  const std::string folder = (home / "d").string();
  // The 5 in the filter is ignored, and "JSON" matches in any case. Only the part after the last
  // point counts, so "x.tar.Json" stays while "json", which has no point, goes. "keys.json.d"
  // stays because it is a folder, not because of its name.
  EXPECT_EQ(namesOf({{"path", folder}, {"showHidden", true}, {"extensions", {"JSON", 5}}}),
            (std::vector<std::string>{"keys.json.d/", "plain/", "a.json", "B.JSON", "x.tar.Json"}));
  // An empty list means no filter, not "match nothing". Without showHidden that leaves two folders
  // and five files, as ".json" is hidden.
  EXPECT_EQ(namesOf({{"path", folder}, {"extensions", Json::array()}}).size(), 7u);
}

TEST_F(FsRoutesTest, LinksToFoldersCountAsFolders) {
  fs::create_directories(home / "d/real");
  fs::create_directory_symlink(home / "d/real", home / "d/link");
  // The target is never made. Such a link must still be listed, as a file, and must not make the
  // whole listing fail.
  fs::create_symlink(home / "d/nowhere", home / "d/broken");
  EXPECT_EQ(namesOf({{"path", (home / "d").string()}}),
            (std::vector<std::string>{"link/", "real/", "broken"}));
}

TEST_F(FsRoutesTest, PathIsNormalisedAndTheRootHasNoParent) {
  fs::create_directories(home / "d/sub");
  // The "~" is expanded, "sub/.." cancels out and the final slash goes, leaving "d" in the home
  // folder. With the slash kept, parent_path() would give "d" itself and not the home folder.
  ClientResponse response = list({{"path", "~/d/sub/../"}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["path"], (home / "d").string());
  EXPECT_EQ(response.json()["parent"], home.path().string());

  response = list({{"path", "/"}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["path"], "/");
  // The parent has to be null here, since parent_path() of "/" is "/" again and a client going
  // upwards would never reach an end.
  EXPECT_EQ(response.json()["parent"], nullptr);
  EXPECT_FALSE(response.json()["entries"].empty());
}

TEST_F(FsRoutesTest, MissingFolderAnswers404) {
  home.write("file.txt", "f");
  // An existing file is answered just like a missing folder, and the message repeats the path that
  // was sent.
  for (const std::string& path : {(home / "nope").string(), (home / "file.txt").string()}) {
    SCOPED_TRACE(path);
    ClientResponse response = list({{"path", path}});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json()["code"], "not_found");
    EXPECT_EQ(response.json()["error"], "Ordner " + path + " gibt es nicht.");
  }
  // Cut short at the NUL byte, the path would list the home folder.
  ClientResponse response = list({{"path", home.path().string() + std::string("\0/nope", 6)}});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json()["error"], "Feld „path\" enthält ein NUL-Zeichen.");
}

TEST_F(FsRoutesTest, UnreadableFolderAnswers403) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(home / "closed");
  fs::permissions(home / "closed", fs::perms::none);
  ClientResponse response = list({{"path", (home / "closed").string()}});
  // Access is restored before anything is checked, so the temporary folder can be cleaned up
  // whatever the outcome.
  fs::permissions(home / "closed", fs::perms::owner_all);
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.json(),
            (Json{{"error", "Ordner nicht lesbar: Permission denied"}, {"code", "io"}}));
}

TEST_F(FsRoutesTest, UploadIsPrivateFromItsCreationOnAndNeedsNoChmod) {
  // With nothing masked out, only the modes given at creation keep others out.
  const mode_t previous = ::umask(0);
  // The length 9 is explicit because the text holds a NUL byte, at which the plain constructor
  // would stop. The last byte, 0xff, is not valid UTF-8, so this also shows that binary content
  // survives.
  const std::string content("key\0data\xff", 9);
  // The umask belongs to the whole process and so applies to the backend running inside it. It is
  // put back before the first ASSERT, which could leave the test early.
  ClientResponse response = upload("../../etc/keys/upload.p8", encodeBase64(content));
  ::umask(previous);
  ASSERT_EQ(response.status, 200) << response.body;
  const fs::path file = response.json()["path"].get<std::string>();
  EXPECT_EQ(response.json(), (Json{{"path", file.string()}}));
  EXPECT_EQ(file.filename(), "upload.p8");
  const fs::path folder = file.parent_path();
  // The file lies exactly two levels below the support folder, so of the name
  // "../../etc/keys/upload.p8" only the last part was used.
  EXPECT_EQ(folder.parent_path(), fixture.paths.supportDir() / "uploads");
  EXPECT_EQ(folder.filename().string().size(), 12u);
  EXPECT_EQ(readFile(file), content);
  EXPECT_EQ(modeOf(folder), 0700u);
  // This request also created "uploads" itself, so its mode is checked along with the inner
  // folder's.
  EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_TRUE(tools.calls("chmod").empty());
}

TEST_F(FsRoutesTest, TwoUploadsWithTheSameNameLandInTwoFolders) {
  ClientResponse first = upload("key.json", encodeBase64("one"));
  ClientResponse second = upload("key.json", encodeBase64("two"));
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  const fs::path a = first.json()["path"].get<std::string>();
  const fs::path b = second.json()["path"].get<std::string>();
  // The name is kept in both answers, so the folder alone has to keep the second upload from
  // replacing the first.
  EXPECT_NE(a.parent_path(), b.parent_path());
  EXPECT_EQ(readFile(a), "one");
  EXPECT_EQ(readFile(b), "two");
}

TEST_F(FsRoutesTest, NamesThatAddressNoFileOfTheirOwnAreRefused) {
  // What counts is the last part of the name: "a/.." ends in ".." and "keys/" ends in nothing. The
  // lengths 3 and 7 keep the NUL bytes in the text, and JSON carries them to the route as an
  // escape.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("a/.."),
        std::string("keys/"), std::string("a\0b", 3), std::string("key.p8\0", 7)}) {
    SCOPED_TRACE(name);
    ClientResponse response = upload(name, "YQ==");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), badRequest("Dateiname fehlt."));
  }
  // The name is refused before a folder is made for it.
  EXPECT_TRUE(uploadFolders().empty());
}

TEST_F(FsRoutesTest, ContentMustBeStrictBase64) {
  // "YQ==" is the letter "a"; each text breaks one rule of the strict form. "YQ" lacks its
  // padding, "-_8=" uses the URL alphabet, and others hold blanks or a line break. "YR==" would
  // decode to "a" too, but R is 17, binary 010001, and its unused low bits are not zero.
  for (const std::string data : {"YQ", "YQ= ", "YQ==\n", "Y Q==", "-_8=", "YR==", "====", "*AAA"}) {
    SCOPED_TRACE(data);
    ClientResponse response = upload("a.txt", data);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), badRequest("Der Inhalt ist kein Base64."));
  }
  EXPECT_TRUE(uploadFolders().empty());
  // Leaving out either key is refused as well; only the status is fixed here, not the message.
  ClientResponse missing = fixture.send("POST", "/fs/upload", Json{{"name", "a.txt"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(fixture.send("POST", "/fs/upload", Json{{"data", "YQ=="}}).status, 400);
}

TEST_F(FsRoutesTest, TwentyMebibytesAreAcceptedAndOneByteMoreIsNot) {
  // About 28 MB of JSON each; a sanitized debug build on a busy machine parses
  // that slowly, so these requests get a generous time limit.
  auto bigUpload = [&](const std::string& data) {
    // Built by hand and not with the fixture's send, so the API prefix, the token and the content
    // type have to be added here.
    ClientRequest request{
        "POST", "/api/v1/fs/upload", {}, Json{{"name", "big.bin"}, {"data", data}}.dump()};
    request.bearer(BackendFixture::kToken);
    request.header("Content-Type", "application/json");
    return httpRequest(fixture.port, request, std::chrono::minutes(5));
  };
  // 20 MiB of zero bytes: whole groups "AAAA" and two bytes in "AAA=".
  ASSERT_EQ(kMaxUploadBytes, 20u * 1024 * 1024);
  // 20971520 / 3 is 6990506 with 2 bytes left over. The text is therefore 6990507 groups of four,
  // or 27962028 characters.
  const size_t groups = kMaxUploadBytes / 3;
  std::string exact;
  exact.reserve(groups * 4 + 4);
  for (size_t i = 0; i < groups; ++i) exact += "AAAA";
  exact += "AAA=";
  ClientResponse response = bigUpload(exact);
  // Only the start of the body goes into the failure message.
  ASSERT_EQ(response.status, 200) << response.body.substr(0, 200);
  EXPECT_EQ(fs::file_size(response.json()["path"].get<std::string>()), kMaxUploadBytes);

  // One group more, 3 × (groups + 1) = 20 MiB + 1 bytes. Its letters are no
  // Base64 at all: the size is judged from the length before anything is
  // decoded.
  ClientResponse refused = bigUpload(std::string(exact.size(), '!'));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), badRequest("Die Datei ist größer als 20 MB."));
  // The one folder belongs to the accepted upload; the refused one made none.
  EXPECT_EQ(uploadFolders().size(), 1u);
}

}  // namespace
}  // namespace anvilo::test
