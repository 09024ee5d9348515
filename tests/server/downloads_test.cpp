/*
 * Follows a download ticket from its issue to the last byte sent. The lower layers come first: the
 * ticket store on a fake clock, the header, the zip writer and the opening of a path without
 * following links. The fixture then joins them in a running server: issue() stores a path with
 * what it resolves to, download() redeems the link, and the hook sends the file, or a zip made on
 * the pool in a temporary folder. Options have to be set before start(); after it, tests reach
 * store and clock through the server's loop.
 */
#include "server/downloads.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/regex.h"
#include "core/unique_fd.h"
#include "server/test_server.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::TestServer;

// ---- zip reading -----------------------------------------------------------

struct ZipEntry {
  std::string name;
  bool folder = false;
  std::string content;

  // Lets whole archives be compared as vectors, so names, kinds, contents and the order of entries
  // all have to match.
  bool operator==(const ZipEntry&) const = default;
};

// Unpacks a zip held in memory into a list in archive order. libarchive reads straight from the
// given bytes without copying them, so they have to stay alive during the call. Errors on opening
// or reading data are thrown, which fails the calling test.
std::vector<ZipEntry> readZip(const std::string& bytes) {
  // The deleter frees the reader on the throwing paths too.
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  // libarchive recognises just the formats that were enabled, so this has to come before the
  // opening.
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(reader.get()));
  }
  std::vector<ZipEntry> entries;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    ZipEntry result;
    // Null when the stored name cannot be given as UTF-8; the raw name is used then.
    const char* name = archive_entry_pathname_utf8(entry);
    result.name = name != nullptr ? name : archive_entry_pathname(entry);
    result.folder = archive_entry_filetype(entry) == AE_IFDIR;
    char buffer[4096];
    la_ssize_t n = 0;
    // Returns the number of bytes read, 0 at the end of the entry and a negative value on an
    // error, which is why n is checked again after the loop.
    while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
      result.content.append(buffer, static_cast<size_t>(n));
    }
    if (n < 0) throw std::runtime_error(archive_error_string(reader.get()));
    entries.push_back(std::move(result));
  }
  return entries;
}

// A folder with a file, an empty sub-folder, a nested file, a link to a file
// inside, a link to a secret outside and a link to a folder outside.
fs::path makeBuildFolder(const TempDir& dir, std::string_view name = "release") {
  // The folder sits one level down, in root/, so that outside/ is a neighbour of its parent and
  // never part of what gets zipped.
  const fs::path folder = dir / "root" / name;
  dir.write("root/" + std::string(name) + "/app.apk", "APK");
  dir.write("root/" + std::string(name) + "/symbols/lib/x.so", "SO");
  fs::create_directories(folder / "empty");
  dir.write("outside/secret.txt", "SECRET");
  // Even this link, whose target is inside the folder, is left out of the archive; the tests treat
  // links alike wherever they lead.
  fs::create_symlink(folder / "app.apk", folder / "alias.apk");
  fs::create_symlink(dir / "outside" / "secret.txt", folder / "secret.txt");
  fs::create_symlink(dir / "outside", folder / "outside-folder");
  return folder;
}

// What an archive of makeBuildFolder has to hold, in this order: names sorted, a folder before its
// contents, folder names ending in a slash. There is no entry for release/ itself and none for the
// three links.
const std::vector<ZipEntry> kBuildFolderEntries = {
    {"release/app.apk", false, "APK"},
    {"release/empty/", true, ""},
    {"release/symbols/", true, ""},
    {"release/symbols/lib/", true, ""},
    {"release/symbols/lib/x.so", false, "SO"},
};

// ---- ticket store ----------------------------------------------------------

struct FakeClock {
  // Tests move this forward by hand, so expiry can be checked to the millisecond without waiting.
  TimePoint now = test::utcTime(2024, 5, 1, 12);
  // The returned function keeps a pointer to this object and reads now at each call. The FakeClock
  // therefore has to outlive the store that uses it and must not be moved meanwhile.
  DownloadTickets::Clock clock() {
    return [this] { return now; };
  }
};

TEST(DownloadTicketsTest, IssueGivesLinkWithUnguessableToken) {
  DownloadTickets tickets;
  const std::string first = tickets.issue("/a", "/a");
  const std::string second = tickets.issue("/a", "/a");
  // The token is 43 characters of letters, digits, "-" and "_", which can stand in a URL path
  // without escaping.
  static const Regex link(R"(^/api/v1/download/[A-Za-z0-9_-]{43}$)");
  EXPECT_TRUE(link.search(first)) << first;
  EXPECT_TRUE(link.search(second)) << second;
  // The same path asked for twice gives two separate tickets, each with its own token.
  EXPECT_NE(first, second);
  EXPECT_EQ(tickets.size(), 2u);
}

TEST(DownloadTicketsTest, RedeemsOnceWithPathAndExpiry) {
  FakeClock time;
  DownloadTickets tickets(time.clock());
  const std::string link = tickets.issue("/builds/app.apk", "/store/app.apk");
  // The store hands out a whole link but redeems the bare token, so the prefix is cut off here.
  const std::string token = link.substr(DownloadTickets::kLinkPrefix.size());

  // A wrong token leaves the store as it was: the real one still works on the next line.
  EXPECT_EQ(tickets.redeem("unknown"), std::nullopt);
  // The path as asked for and the path it resolved to are kept apart. The first gives the name
  // shown to the user, the second is what the target is compared with when it is sent. Issued at
  // 12:00:00, the ticket expires at 12:02:00.
  EXPECT_EQ(tickets.redeem(token), (DownloadTicket{.path = "/builds/app.apk",
                                                   .resolvedPath = "/store/app.apk",
                                                   .expiresAt = time.now + 120s}));
  EXPECT_EQ(tickets.redeem(token), std::nullopt);
  EXPECT_EQ(tickets.size(), 0u);
}

TEST(DownloadTicketsTest, ExpiresAfterValidity) {
  struct Case {
    std::chrono::milliseconds age;
    bool served;
  };
  // The end of the validity is exclusive: 119,999 ms after the issue the ticket is served, at
  // exactly 120 s it is not. Redeeming uses a ticket up, so each case gets a fresh store.
  for (const Case& c : {Case{0ms, true}, Case{119s, true}, Case{119'999ms, true}, Case{120s, false},
                        Case{121s, false}, Case{1h, false}}) {
    FakeClock time;
    DownloadTickets tickets(time.clock());
    const std::string token = tickets.issue("/x", "/x").substr(DownloadTickets::kLinkPrefix.size());
    time.now += c.age;
    EXPECT_EQ(tickets.redeem(token).has_value(), c.served) << c.age.count() << " ms";
  }
}

TEST(DownloadTicketsTest, ExpiredTicketsAreDroppedOnIssue) {
  FakeClock time;
  // With a validity of 10 s, "/a" runs until second 10 and "/b", issued at 5, until 15. Issuing
  // "/c" at second 11 finds "/a" expired and removes it, so abandoned links do not pile up
  // although nobody redeems them.
  DownloadTickets tickets(time.clock(), 10s);
  tickets.issue("/a", "/a");
  time.now += 5s;
  tickets.issue("/b", "/b");
  time.now += 6s;
  tickets.issue("/c", "/c");
  EXPECT_EQ(tickets.size(), 2u);  // "/a" is gone, "/b" still lives
}

// ---- headers ---------------------------------------------------------------

TEST(ContentDispositionTest, PlainAndEncodedNames) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The plain filename replaces each character outside a small ASCII set by one underscore,
  // however many bytes it has: "Ü" takes two bytes but gives one "_". The filename* form works on
  // the UTF-8 bytes, so the same letter becomes %C3%9C. The plus sign stays in the first form and
  // is escaped as %2B in the second.
  const std::vector<Case> cases = {
      {"app-1.2.0+7_release.apk",
       R"(attachment; filename="app-1.2.0+7_release.apk"; filename*=UTF-8''app-1.2.0%2B7_release.apk)"},
      {"My Build.zip", R"(attachment; filename="My_Build.zip"; filename*=UTF-8''My%20Build.zip)"},
      {"Über Ä.ipa",
       R"(attachment; filename="_ber__.ipa"; filename*=UTF-8''%C3%9Cber%20%C3%84.ipa)"},
      {"a\"b;c'(x)!~*.txt",
       R"(attachment; filename="a_b_c__x____.txt"; filename*=UTF-8''a%22b%3Bc'(x)!~*.txt)"},
      {"€/%", R"(attachment; filename="___"; filename*=UTF-8''%E2%82%AC%2F%25)"},
  };
  for (const Case& c : cases) EXPECT_EQ(contentDisposition(c.name), c.expected) << c.name;
}

// ---- zip writer ------------------------------------------------------------

TEST(WriteFolderZipTest, NamesEntriesByFolderAndLeavesLinksOut) {
  TempDir dir;
  const fs::path folder = makeBuildFolder(dir);
  // Placed beside root/ and not inside the folder, so the archive being written cannot become one
  // of its own entries.
  const fs::path target = dir / "out.zip";
  writeFolderZip(folder, target);
  EXPECT_EQ(readZip(test::readFile(target)), kBuildFolderEntries);
}

TEST(WriteFolderZipTest, FolderReachedThroughLinkKeepsTheLinkName) {
  TempDir dir;
  const fs::path folder = makeBuildFolder(dir);
  // A link given as the folder itself is followed, unlike the links found inside it, and its own
  // name becomes the prefix of the entries.
  fs::create_symlink(folder, dir / "latest");
  const fs::path target = dir / "out.zip";
  writeFolderZip(dir / "latest", target);
  const std::vector<ZipEntry> entries = readZip(test::readFile(target));
  // Has to stop the test on a mismatch, since entries[0] is read next.
  ASSERT_EQ(entries.size(), kBuildFolderEntries.size());
  EXPECT_EQ(entries[0], (ZipEntry{"latest/app.apk", false, "APK"}));
}

TEST(WriteFolderZipTest, ZipsTheOpenedFolderWhateverItsPathLeadsToNow) {
  TempDir dir;
  const fs::path folder = makeBuildFolder(dir);
  // A descriptor stays with the folder it was opened on, whatever later happens to the name. That
  // is the property this test relies on.
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(opened);
  // The folder moves away and a link to the outside takes its name; below
  // the opened folder, its own sub-folder turns into a link as well.
  fs::rename(folder, dir / "root" / "moved");
  fs::create_symlink(dir / "outside", folder);
  // Done below the folder already opened: the writer meets symbols as a link when it gets there
  // and has to leave it out like any other.
  fs::rename(dir / "root" / "moved" / "symbols", dir / "root" / "symbols-away");
  fs::create_symlink(dir / "outside", dir / "root" / "moved" / "symbols");

  // A descriptor carries no name, so the prefix is passed separately. Entries start with release/
  // although the folder is called moved by now, and nothing of the outside folder appears.
  writeFolderZip(opened.get(), "release", dir / "out.zip");
  EXPECT_EQ(
      readZip(test::readFile(dir / "out.zip")),
      (std::vector<ZipEntry>{{"release/app.apk", false, "APK"}, {"release/empty/", true, ""}}));
}

TEST(WriteFolderZipTest, EmptyFolderGivesEmptyArchive) {
  TempDir dir;
  fs::create_directories(dir / "nothing");
  // The folder itself gets no entry, so a valid archive without entries is the result, not an
  // error.
  writeFolderZip(dir / "nothing", dir / "out.zip");
  EXPECT_TRUE(readZip(test::readFile(dir / "out.zip")).empty());
}

// ---- opening without links -------------------------------------------------

TEST(OpenDownloadWithoutLinksTest, OpensFilesAndFoldersAndRefusesEveryLinkOnTheWay) {
  TempDir dir;
  // Resolved first, because a link anywhere above the temporary folder would otherwise make the
  // opening fail for every case.
  const fs::path base = fs::canonical(dir.path());
  dir.write("builds/run/app.apk", "APK");
  // Mirrors the layout of builds/, so following a link would find a real file here and the refusal
  // cannot be mistaken for a missing one.
  dir.write("outside/run/app.apk", "SECRET");
  fs::create_symlink(base / "outside", base / "linked");
  fs::create_symlink(base / "builds/run/app.apk", base / "builds/latest.apk");
  // A plain open of a pipe for reading waits until somebody writes to it. Nobody does here, so an
  // opening that blocks would hang the test.
  ASSERT_EQ(::mkfifo((base / "builds/pipe").c_str(), 0600), 0);

  struct Case {
    std::string path;
    bool opened;
    bool folder;
  };
  const std::vector<Case> cases = {
      {"builds/run/app.apk", true, false},
      {"builds/run", true, true},
      {"linked/run/app.apk", false, false},  // a folder on the way is a link
      {"linked/run", false, false},
      {"linked", false, false},
      {"builds/latest.apk", false, false},  // the last segment is a link
      {"builds/missing.apk", false, false},
      {"builds/run/app.apk/x", false, false},  // a file on the way
      {"builds/pipe", false, false},           // neither file nor folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path path = base / c.path;
    if (!c.opened) {
      try {
        openDownloadWithoutLinks(path);
        ADD_FAILURE() << "opened";
      } catch (const ApiException& error) {
        // One answer for every reason, be it a link, a missing file or a pipe, so the caller
        // cannot tell them apart.
        EXPECT_EQ(error, ApiException::notFound("Die Datei gibt es nicht mehr."));
      }
      continue;
    }
    const OpenedDownload opened = openDownloadWithoutLinks(path);
    EXPECT_EQ(opened.folder, c.folder);
    EXPECT_EQ(opened.name, path.filename().string());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The path holds no link at this point, so stat reaches the same object; equal inodes show
    // that the descriptor belongs to it.
    EXPECT_EQ(opened.inode, info.st_ino);
    if (!c.folder) {
      char buffer[16] = {};
      // Three bytes are read into a zeroed buffer, which leaves the terminator that the string
      // below needs.
      EXPECT_EQ(::read(opened.target.get(), buffer, sizeof buffer), 3);
      EXPECT_EQ(std::string(buffer), "APK");
    }
  }
  // Neither a relative path nor "/" nor an empty one names something below the top folder, so all
  // three are refused.
  for (const char* odd : {"builds/run", "/", ""}) {
    SCOPED_TRACE(odd);
    EXPECT_THROW(openDownloadWithoutLinks(odd), ApiException);
  }
}

// ---- sending through the server --------------------------------------------

// A server with a ticket store on a fake clock; temporary zips go to their
// own folder so that a test can see them come and go.
class DownloadServerTest : public ::testing::Test {
 protected:
  // Does not start the server, so a test can still change options, for example to set ditto or
  // beforeOpen.
  void SetUp() override {
    options.tempRoot = temp.path();
    options.ditto.reset();
  }

  // A zip job hands its result to the server's loop and lets go of that
  // loop's executor only afterwards, on the pool's thread: the pool must be
  // done before the loop goes.
  void TearDown() override { pool.join(); }

  // Hands the options to the hook, so a test calls this after changing them. Tickets are issued
  // through the running loop, which is why this also comes before issue().
  void start() {
    server.options.downloads = downloadHook(tickets, pool.get_executor(), options);
    server.start();
  }

  // A ticket issued on the server's loop, for the path as it resolves now;
  // returns the link path.
  std::string issue(const fs::path& path) {
    // Runs on the loop because the server redeems from the same store there. The resolved path is
    // taken now; a download later compares it with what the path leads to then.
    return server.onLoop(
        [&] { return tickets.issue(path.string(), resolveDownloadPath(path).string()); });
  }

  test::ClientResponse download(const std::string& link) {
    return server.get(link, /*withToken=*/false);
  }

  // Temporary zip folders are removed after the last byte went out, which
  // the client may see a moment before the server's loop does.
  bool tempEmptySoon() {
    // 200 rounds of 10 ms, so a folder that is never removed fails the test after about two
    // seconds.
    for (int i = 0; i < 200; ++i) {
      if (fs::is_empty(temp.path())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static void expectExpired(const test::ClientResponse& response) {
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json().dump(),
              R"({"error":"Der Download-Link ist abgelaufen.","code":"not_found"})");
  }

  TempDir files;
  TempDir temp;
  FakeClock time;
  // Declared after time, whose address its clock holds, and before the server, which is destroyed
  // first.
  DownloadTickets tickets{time.clock()};
  DownloadOptions options;
  // Outlives the server, whose downloads may still wait for it.
  boost::asio::thread_pool pool{2};
  TestServer server;
};

TEST_F(DownloadServerTest, SendsFileOnceWithHeaders) {
  start();
  const std::string content(300'000, 'x');
  const fs::path file = files.write("builds/app release.apk", content);
  const std::string link = issue(file);

  const test::ClientResponse response = download(link);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, content);
  EXPECT_EQ(response.header("content-type"), "application/octet-stream");
  EXPECT_EQ(response.header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(response.header("content-disposition"),
            R"(attachment; filename="app_release.apk"; filename*=UTF-8''app%20release.apk)");
  EXPECT_EQ(response.header("cache-control"), "no-store");
  EXPECT_TRUE(fs::exists(file));  // a file is sent as it is, never removed

  expectExpired(download(link));
}

TEST_F(DownloadServerTest, SendsFolderAsZipAndRemovesTheTemporaryFolder) {
  start();
  const fs::path folder = makeBuildFolder(files);
  const std::string link = issue(folder);

  const test::ClientResponse response = download(link);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("content-disposition"),
            R"(attachment; filename="release.zip"; filename*=UTF-8''release.zip)");
  // The size of the finished archive, which can be announced because the zip is complete before
  // the sending starts.
  EXPECT_EQ(response.header("content-length"), std::to_string(response.body.size()));
  EXPECT_EQ(readZip(response.body), kBuildFolderEntries);
  EXPECT_TRUE(tempEmptySoon());
  // The cleanup takes away the temporary zip and leaves the source folder alone.
  EXPECT_TRUE(fs::exists(folder / "app.apk"));

  expectExpired(download(link));
}

TEST_F(DownloadServerTest, FolderWithBlankInItsName) {
  start();
  makeBuildFolder(files, "Release Build");
  const test::ClientResponse response = download(issue(files / "root" / "Release Build"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.header("content-disposition"),
            R"(attachment; filename="Release_Build.zip"; filename*=UTF-8''Release%20Build.zip)");
  const std::vector<ZipEntry> entries = readZip(response.body);
  ASSERT_FALSE(entries.empty());
  // The blank becomes an underscore just in the plain header name; the entries keep the folder's
  // real name.
  EXPECT_EQ(entries[0].name, "Release Build/app.apk");
  EXPECT_TRUE(tempEmptySoon());
}

TEST_F(DownloadServerTest, ExpiredTicketIsRefused) {
  start();
  const fs::path file = files.write("a.txt", "A");
  // Two tickets of the same age, since each can be redeemed once: one is tried at 119 s, the other
  // one second later, at the limit of 120 s.
  const std::string served = issue(file);
  const std::string late = issue(file);

  server.onLoop([&] { time.now += 119s; });
  EXPECT_EQ(download(served).body, "A");
  server.onLoop([&] { time.now += 1s; });
  expectExpired(download(late));
}

TEST_F(DownloadServerTest, UnknownTicketAndServerWithoutTickets) {
  start();
  expectExpired(download("/api/v1/download/nope"));

  // No hook is set here. A link that is valid in the fixture's store gets the same answer as an
  // expired one.
  TestServer plain;  // the loopback server holds no ticket store
  plain.start();
  const std::string link = issue(files.write("a.txt", "A"));
  expectExpired(plain.get(link, /*withToken=*/false));
}

TEST_F(DownloadServerTest, VanishedPathAnswersNotFound) {
  start();
  const fs::path file = files.write("gone.txt", "G");
  const fs::path folder = files / "folder";
  fs::create_directories(folder);
  const std::string fileLink = issue(file);
  const std::string folderLink = issue(folder);
  // Removed after the issue, so the tickets themselves are valid. The message is about the file
  // and differs from that of an expired link.
  fs::remove(file);
  fs::remove(folder);

  for (const std::string& link : {fileLink, folderLink}) {
    const test::ClientResponse response = download(link);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json().dump(),
              R"({"error":"Die Datei gibt es nicht mehr.","code":"not_found"})");
  }
  // Can be checked at once, without tempEmptySoon(): no zip was sent, so there is no cleanup after
  // sending to wait for.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(DownloadServerTest, LinkToFileIsFollowedWhenSending) {
  start();
  const fs::path file = files.write("real.apk", "REAL");
  fs::create_symlink(file, files / "latest.apk");
  // The link leads to real.apk both at the issue and at the download, so it is served. The name
  // offered is that of the link, not of its target.
  const test::ClientResponse response = download(issue(files / "latest.apk"));
  EXPECT_EQ(response.body, "REAL");
  EXPECT_EQ(response.header("content-disposition"),
            R"(attachment; filename="latest.apk"; filename*=UTF-8''latest.apk)");
}

TEST_F(DownloadServerTest, WhatResolvesElsewhereThanWhenIssuedIsNotSent) {
  start();
  const fs::path secret = files.write("outside/secret.txt", "SECRET");
  const fs::path file = files.write("builds/app.apk", "APK");
  const fs::path folder = makeBuildFolder(files);
  const fs::path real = files.write("builds/real.apk", "REAL");
  fs::create_symlink(real, files / "builds" / "latest.apk");
  // The three tickets remember app.apk, the release folder and, for latest.apk, its target
  // real.apk. After the swaps below each path resolves somewhere under outside/, which no longer
  // matches.
  const std::string fileLink = issue(file);
  const std::string folderLink = issue(folder);
  const std::string linkLink = issue(files / "builds" / "latest.apk");

  // Swapped for links after the tickets were issued.
  fs::remove(file);
  fs::create_symlink(secret, file);
  // Removes links inside the folder without following them, so the outside folder that they lead
  // to stays whole.
  fs::remove_all(folder);
  fs::create_symlink(secret.parent_path(), folder);
  fs::remove(files / "builds" / "latest.apk");
  fs::create_symlink(secret, files / "builds" / "latest.apk");

  for (const std::string& link : {fileLink, folderLink, linkLink}) {
    const test::ClientResponse response = download(link);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json().dump(),
              R"({"error":"Die Datei gibt es nicht mehr.","code":"not_found"})");
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Covers the gap that the comparison of resolved paths leaves open: here the path still matches
// when it is checked and changes right after. The opening has to refuse links by itself.
TEST_F(DownloadServerTest, WhatTurnsIntoALinkBetweenTheCheckAndTheOpeningIsNotSent) {
  const fs::path base = fs::canonical(files.path());
  files.write("builds/app.apk", "APK");
  files.write("builds/release/app.apk", "APK");
  files.write("outside/app.apk", "SECRET");
  files.write("outside/release/app.apk", "SECRET");
  // Swaps, when asked, a folder on the way for a link to the outside folder,
  // or a file for a link to the outside file, the moment before the opening.
  std::function<void()> swap;
  // Set before start(), which passes the options on. The hook refers to the local swap, which is
  // empty until a case fills it.
  options.beforeOpen = [&swap] {
    // Empties swap before running it, so a swap happens once and later downloads find the hook
    // idle.
    if (swap) std::exchange(swap, nullptr)();
  };
  start();

  struct Case {
    std::string name;
    fs::path path;
    std::function<void()> swap;
  };
  // The outside folder has an app.apk and a release/app.apk of its own. A followed link would
  // therefore deliver SECRET with status 200 instead of failing by chance.
  const std::vector<Case> cases = {
      {"folder on the way, file", base / "builds/app.apk",
       [&] {
         fs::rename(base / "builds", base / "builds-real");
         fs::create_symlink(base / "outside", base / "builds");
       }},
      {"folder on the way, folder", base / "builds/release",
       [&] {
         fs::rename(base / "builds", base / "builds-real");
         fs::create_symlink(base / "outside", base / "builds");
       }},
      {"last segment", base / "builds/app.apk",
       [&] {
         fs::rename(base / "builds/app.apk", base / "builds/app-real.apk");
         fs::create_symlink(base / "outside/app.apk", base / "builds/app.apk");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = issue(c.path);
    // Armed after the ticket was issued, so the ticket records the real target.
    server.onLoop([&] { swap = c.swap; });
    const test::ClientResponse response = download(link);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json().dump(),
              R"({"error":"Die Datei gibt es nicht mehr.","code":"not_found"})");
    EXPECT_TRUE(fs::is_empty(temp.path()));
    // Back as it was for the next case.
    if (fs::is_symlink(base / "builds")) {
      // Removes the link, not the folder behind it. This has to come first, as a folder cannot be
      // renamed onto an existing link.
      fs::remove(base / "builds");
      fs::rename(base / "builds-real", base / "builds");
    }
    // Looked up after builds is a real folder again; through the link the name would be searched
    // for in outside/.
    if (fs::exists(base / "builds/app-real.apk")) {
      fs::remove(base / "builds/app.apk");
      fs::rename(base / "builds/app-real.apk", base / "builds/app.apk");
    }
  }
  // Untouched, both still download.
  EXPECT_EQ(download(issue(base / "builds/app.apk")).body, "APK");
  // Shows that the refusals came from the swaps and not from these paths as such.
  EXPECT_EQ(readZip(download(issue(base / "builds/release")).body),
            (std::vector<ZipEntry>{{"release/app.apk", false, "APK"}}));
}

TEST_F(DownloadServerTest, FoldersAreZippedOnThePoolNeverOnTheLoop) {
  // Both threads of the pool wait until released.
  std::promise<void> release;
  // Shared, because two jobs wait for the same signal; each holds its own copy.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting = 0;
  // As many jobs as the pool has threads. With one fewer, a free thread could make the zip and the
  // test would prove nothing.
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(pool, [&waiting, released] {
      ++waiting;
      released.wait();
    });
  }
  while (waiting < 2) std::this_thread::sleep_for(5ms);
  start();
  const std::string link = issue(makeBuildFolder(files));
  // The request blocks until the answer arrives, so it gets a thread of its own while this one
  // goes on checking.
  auto pending = std::async(std::launch::async, [&] { return download(link); });
  // Released at the latest when the test ends, before the download is waited
  // for, so that a failure cannot leave the pool stuck.
  struct ReleaseAtEnd {
    std::promise<void>& release;
    // Setting a promise a second time throws, so the flag lets the explicit call and the
    // destructor both run.
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) release.set_value();
    }
    // Declared after pending and so destroyed before it. The destructor of a future from
    // std::async waits for its task, which could not finish while the pool is still held.
    ~ReleaseAtEnd() { (*this)(); }
  } releaseAtEnd{release};

  // The loop goes on serving while the zip waits for a thread of the pool.
  expectExpired(download("/api/v1/download/other"));
  // Still unfinished after 300 ms: the zip is waiting for the pool.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);

  releaseAtEnd();
  const test::ClientResponse response = pending.get();
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(readZip(response.body), kBuildFolderEntries);
  EXPECT_TRUE(tempEmptySoon());
}

TEST_F(DownloadServerTest, DittoArchiveIsSentWhenDittoSucceeds) {
  // In the script, "for last; do :; done" walks through the arguments and leaves the final one in
  // $last. The output of pwd -P, the working folder with links resolved, is kept beside the script
  // for the check below.
  test::FakeTools tools;
  // Writes its arguments into the target zip (the last argument).
  options.ditto = tools
                      .add("ditto", R"(pwd -P > "$(dirname "$0")/ditto.pwd"
for last; do :; done; printf 'ditto %s\n' "$*" > "$last")")
                      .string();
  start();
  const fs::path folder = makeBuildFolder(files);
  const test::ClientResponse response = download(issue(folder));
  ASSERT_EQ(response.status, 200) << response.body;

  // ditto runs in the folder's parent, opened without links, on the name.
  const std::vector<std::vector<std::string>> calls = tools.calls("ditto");
  ASSERT_EQ(calls.size(), 1u);
  // Five fixed arguments and the target zip.
  ASSERT_EQ(calls[0].size(), 6u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 5),
            (std::vector<std::string>{"-c", "-k", "--sequesterRsrc", "--keepParent", "release"}));
  // Resolved for the comparison, as pwd -P prints the path without links; the newline is pwd's
  // own.
  EXPECT_EQ(test::readFile(tools.binDir() / "ditto.pwd"),
            fs::canonical(folder.parent_path()).string() + "\n");
  const fs::path zip(calls[0][5]);
  EXPECT_EQ(zip.filename(), "release.zip");
  // The layout is tempRoot, then a folder of this download, then release.zip, so two steps up lead
  // back to tempRoot.
  EXPECT_EQ(zip.parent_path().parent_path(), temp.path());
  EXPECT_TRUE(zip.parent_path().filename().string().starts_with("av-download"));
  // The body is the fake tool's output, which shows that its file was sent and not one from the
  // built-in writer.
  EXPECT_TRUE(response.body.starts_with("ditto -c -k")) << response.body;
  EXPECT_TRUE(tempEmptySoon());
}

TEST_F(DownloadServerTest, DittoArchiveIsDroppedWhenTheFolderNameChangedMeanwhile) {
  // The script runs in root/, the parent of the folder, so "../outside" leads to the real outside
  // folder. It ends successfully, so the exit status alone does not reveal the swap; the name has
  // to be compared with the opened folder again.
  test::FakeTools tools;
  // Reads the outside through a link it puts in the folder's place.
  options.ditto = tools
                      .add("ditto", R"(for last; do :; done
mv release release-moved && ln -s ../outside release
printf 'outside\n' > "$last")")
                      .string();
  start();
  const fs::path folder = makeBuildFolder(files);
  const test::ClientResponse response = download(issue(folder));
  ASSERT_EQ(response.status, 200) << response.body;
  // The tool did run; its result was discarded afterwards.
  EXPECT_EQ(tools.calls("ditto").size(), 1u);
  // The zip writer made the archive of the folder that was opened.
  EXPECT_EQ(readZip(response.body), kBuildFolderEntries);
  EXPECT_TRUE(tempEmptySoon());
}

TEST_F(DownloadServerTest, ZipWriterStepsInWhenDittoFails) {
  test::FakeTools tools;
  // Leaves a partial file and then fails. The archive that is sent has to replace it completely,
  // or readZip would not give the expected entries.
  options.ditto =
      tools.add("ditto", R"(for last; do :; done; echo partial > "$last"; exit 1)").string();
  start();
  const test::ClientResponse response = download(issue(makeBuildFolder(files)));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(tools.calls("ditto").size(), 1u);
  EXPECT_EQ(readZip(response.body), kBuildFolderEntries);
  EXPECT_TRUE(tempEmptySoon());
}

TEST_F(DownloadServerTest, DittoThatCannotStartFailsTheRequestAndCleansUp) {
  // A tool that cannot be started is treated differently from one that runs and fails: there is no
  // fallback to the built-in writer, and the request ends with 500.
  options.ditto = (files / "no-such-ditto").string();
  start();
  const test::ClientResponse response = download(issue(makeBuildFolder(files)));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.json().value("code", ""), "internal");
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(DownloadServerTest, SeveralFolderDownloadsAtOnceUseTheirOwnFolders) {
  start();
  const fs::path folder = makeBuildFolder(files);
  // Both archives are called release.zip, so without a separate temporary folder for each download
  // they would overwrite or remove one another.
  const std::string first = issue(folder);
  const std::string second = issue(folder);
  auto one = std::async(std::launch::async, [&] { return download(first); });
  auto two = std::async(std::launch::async, [&] { return download(second); });
  EXPECT_EQ(readZip(one.get().body), kBuildFolderEntries);
  EXPECT_EQ(readZip(two.get().body), kBuildFolderEntries);
  EXPECT_TRUE(tempEmptySoon());
}

TEST(DownloadOptionsTest, TemporaryFolderDefaultsToTheSystemOne) {
  TempDir dir;
  test::ScopedEnv env;
  // The standard library looks up TMPDIR for its temporary folder on POSIX systems. tempRoot stays
  // unset below, so the zip has to end up here.
  env.set("TMPDIR", dir.path().c_str());
  const fs::path folder = makeBuildFolder(dir);
  DownloadOptions options;
  options.ditto.reset();
  boost::asio::thread_pool pool(1);
  // Built by hand without an expiry: serveDownload is called directly here, past the store that
  // checks it.
  const DownloadTicket ticket{.path = folder.string(),
                              .resolvedPath = resolveDownloadPath(folder).string()};
  FileAnswer answer =
      test::runAsync([&](auto) { return serveDownload(ticket, pool.get_executor(), options); });
  EXPECT_EQ(answer.path.parent_path().parent_path(), dir.path());
  EXPECT_TRUE(answer.path.parent_path().filename().string().starts_with("av-download"));
  // The answer names a finished zip that is still on disk; nothing removes it until afterSend is
  // called.
  EXPECT_TRUE(fs::exists(answer.path));
  ASSERT_TRUE(answer.afterSend);
  // Stands in for the server after the last byte. The whole folder goes, not just the zip in it.
  answer.afterSend();
  EXPECT_FALSE(fs::exists(answer.path.parent_path()));
}

}  // namespace
}  // namespace anvilo
