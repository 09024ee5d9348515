/*
 * Checks how JsonFileStore reads, replaces and backs up one JSON document on disk. Tests build
 * their files inside a TempDir, act through a store bound to one path, then compare the raw bytes
 * or the parsed document. A read ends in one of three ways: Ok with a document, Ok without one, or
 * a JsonStoreError carrying message, path and, for syntax errors, a position. The write tests rest
 * on one rule: readers see a complete document, old or new, even after a failed write, with
 * competing threads or when the writing process is killed.
 */
#include "data/json_file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/regex.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

TEST(JsonFileStore, MissingOrBlankFileHasNoDocument) {
  TempDir dir;
  JsonFileStore store(dir / "runs.json");
  EXPECT_FALSE(store.exists());
  // A missing file is Ok with an empty value, not an error, so callers must check both isOk() and
  // value() before dereferencing.
  auto missing = store.read();
  ASSERT_TRUE(missing.isOk());
  EXPECT_FALSE(missing.value());

  dir.write("runs.json", "  \n\t\n ");
  auto blank = store.read();
  ASSERT_TRUE(blank.isOk());
  EXPECT_FALSE(blank.value());
}

TEST(JsonFileStore, ReadErrorsNameTheirCause) {
  struct Case {
    std::string content;
    // Compared as a prefix, so a case may leave out the tail of the parser's wording, as the 1e400
    // case does.
    std::string message;
    // Line and column count from 1 and stay empty when the error has no text position, such as a
    // wrong top-level type, a number too large for a double or invalid UTF-8. In the first case
    // the closing brace is the first character of the third line, hence 3 and 1. The UTF-8 case
    // reports a byte offset from 0 in its message instead: seven bytes precede \xff, so it is byte
    // 7.
    std::optional<int> line;
    std::optional<int> column;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1,\n}",
       "JSON ist ungültig: syntax error while parsing object key - unexpected "
       "'}'; expected string literal",
       3, 1},
      {"{\"a\":1}\n  x", "JSON ist ungültig: syntax error while parsing value - invalid literal", 2,
       3},
      {"[1, 2]", "Erwartet wurde ein JSON-Objekt, gefunden: Liste", std::nullopt, std::nullopt},
      {"\"text\"", "Erwartet wurde ein JSON-Objekt, gefunden: Text", std::nullopt, std::nullopt},
      {"42", "Erwartet wurde ein JSON-Objekt, gefunden: Zahl", std::nullopt, std::nullopt},
      {"null", "Erwartet wurde ein JSON-Objekt, gefunden: null", std::nullopt, std::nullopt},
      {"{\"a\": 1e400}", "JSON ist ungültig: ", std::nullopt, std::nullopt},
      {"{\"a\": \"\xff\"}", "Datei nicht lesbar: kein gültiges UTF-8 (Byte 7)", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    fs::path file = dir.write("config.json", c.content);
    auto result = JsonFileStore(file).read();
    ASSERT_TRUE(result.isErr());
    const JsonStoreError& error = result.error();
    EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
    EXPECT_EQ(error.path, file.string());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
  }
}

TEST(JsonFileStore, AFolderInPlaceOfTheFileIsAReadError) {
  TempDir dir;
  // The path exists but cannot be read as a file, so this must not be mistaken for the
  // missing-file case, which is Ok without a document.
  std::filesystem::create_directory(dir / "runs.json");
  auto result = JsonFileStore(dir / "runs.json").read();
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().message, "Datei nicht lesbar: Is a directory");
}

TEST(JsonFileStore, DisplayNamesLineColumnAndPath) {
  TempDir dir;
  fs::path file = dir.write("config.json", "{\n  \"a\" 1\n}");
  auto result = JsonFileStore(file).read();
  ASSERT_TRUE(result.isErr());
  EXPECT_TRUE(result.error().display().ends_with(" – Zeile 2, Spalte 7 (" + file.string() + ")"))
      << result.error().display();
  // Without line and column, display() leaves out the position part and appends only the path.
  JsonStoreError plain{"Datei nicht schreibbar: No space left on device", "/x/runs.json",
                       std::nullopt, std::nullopt};
  EXPECT_EQ(plain.display(), "Datei nicht schreibbar: No space left on device (/x/runs.json)");
  EXPECT_EQ(plain.toString(), plain.display());
}

TEST(JsonFileStore, WritesTheExactFormatAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The test itself never creates nested/folder, so write() is expected to create missing parent
  // folders.
  JsonFileStore store(dir / "nested/folder/settings.json");
  Json document =
      Json::parse(R"({"z": [], "a": {}, "text": "Größe – ✓", "n": 5.0, "list": [1, {"k": true}]})");
  ASSERT_TRUE(store.write(document).isOk());
  // The exact text fixes several rules at once: keys keep insertion order (z before a), empty
  // containers stay on one line, non-ASCII text is not escaped, 5.0 keeps its fraction and the
  // file ends with a newline.
  EXPECT_EQ(readFile(store.file()),
            "{\n"
            "  \"z\": [],\n"
            "  \"a\": {},\n"
            "  \"text\": \"Größe – ✓\",\n"
            "  \"n\": 5.0,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": true\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_FALSE(fs::exists(dir / "nested/folder/settings.json.tmp"));
  auto back = store.read();
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(*back.value(), document);
}

TEST(JsonFileStore, OptionsForDocumentsWithoutNewlineAndWithSecrets) {
  TempDir dir;
  JsonFileStore store(dir / "mcp.json", {.finalNewline = false, .ownerOnly = true});
  ASSERT_TRUE(store.write(Json{{"token", "geheim"}}).isOk());
  EXPECT_EQ(readFile(store.file()), "{\n  \"token\": \"geheim\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving only the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JsonFileStore, FailedWriteKeepsTheOldFileByteForByte) {
  TempDir dir;
  JsonFileStore store(dir / "runs.json");
  ASSERT_TRUE(store.write(Json{{"schemaVersion", 1}, {"runs", Json::array()}}).isOk());
  std::string before = readFile(store.file());

  // A folder where the temporary file must go makes every write fail, even for root.
  fs::create_directory(dir / "runs.json.tmp");
  // The new document differs from the stored one, so even a partly applied write would show up in
  // the byte comparison below.
  auto result = store.write(Json{{"schemaVersion", 1}, {"runs", Json::array({1})}});
  ASSERT_TRUE(result.isErr());
  EXPECT_TRUE(result.error().message.starts_with("Datei nicht schreibbar: "))
      << result.error().message;
  EXPECT_EQ(result.error().path, store.file().string());
  EXPECT_EQ(readFile(store.file()), before);
}

TEST(JsonFileStore, ReadOnlyFolderRefusesTheWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  fs::create_directory(dir / "locked");
  JsonFileStore store(dir / "locked/config.json");
  ASSERT_TRUE(store.write(Json{{"a", 1}}).isOk());
  // The first write needs a writable folder, so the lock comes after it. The file keeps its own
  // permissions; the refusal therefore shows that write() has to create an entry in the folder
  // rather than overwrite the file in place.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto result = store.write(Json{{"a", 2}});
  ASSERT_TRUE(result.isErr());
  EXPECT_EQ(result.error().display(),
            "Datei nicht schreibbar: Permission denied (" + store.file().string() + ")");
  EXPECT_EQ(readFile(store.file()), "{\n  \"a\": 1\n}\n");
}

TEST(JsonFileStore, OverlappingWritesFromThreadsNeverMixDocuments) {
  TempDir dir;
  JsonFileStore store(dir / "uploads.json");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the store and the
    // failure counter are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Length and letter both follow from the writer number, so a mix of two documents is
        // detectable: writer 3 stores 1291 times the letter d, writer 4 stores 1388 times e.
        Json document = {{"writer", t}, {"payload", std::string(1000 + 97 * t, char('a' + t))}};
        if (store.write(document).isErr()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Overlapping writes must all succeed, not just leave a valid file. The counter is final here
  // because the threads have been joined.
  EXPECT_EQ(failures.load(), 0);
  auto result = store.read();
  ASSERT_TRUE(result.isOk());
  ASSERT_TRUE(result.value());
  const Json& document = *result.value();
  int writer = document["writer"].get<int>();
  // Which writer finishes last is open, so the expected payload is rebuilt from the writer number
  // found in the file.
  EXPECT_EQ(document["payload"], std::string(1000 + 97 * writer, char('a' + writer)));
  EXPECT_FALSE(fs::exists(dir / "uploads.json.tmp"));
}

TEST(JsonFileStore, BackupCorruptCopiesTheBrokenFileAside) {
  TempDir dir;
  JsonFileStore store(dir / "runs.json");
  // With no file present the result is empty and no backup path is returned.
  EXPECT_FALSE(store.backupCorrupt("runs")) << "nothing to copy";

  dir.write("runs.json", "{ kaputt");
  auto first = store.backupCorrupt("runs");
  ASSERT_TRUE(first);
  static const Regex name(R"(/runs\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$)");
  EXPECT_TRUE(name.search(*first)) << *first;
  EXPECT_EQ(readFile(*first), "{ kaputt");
  EXPECT_EQ(readFile(store.file()), "{ kaputt") << "the broken file stays in place";

  dir.write("runs.json", "{ noch kaputter");
  auto second = store.backupCorrupt("runs");
  ASSERT_TRUE(second);
  // Backup names resolve only to the second. Two calls within one second give the same path and
  // the later content wins; if the clock ticks over in between, the names differ and there is
  // nothing to compare.
  if (*second == *first) {
    EXPECT_EQ(readFile(*second), "{ noch kaputter") << "a backup of the same second is replaced";
  }
}

// A child saves two alternating documents in a loop and is killed at random
// moments. Whatever the moment, the file must parse and be one whole document.
TEST(JsonFileStore, KilledWriterLeavesEitherTheOldOrTheNewDocument) {
  TempDir dir;
  fs::path file = dir / "runs.json";
  // The whole document follows from n, so the parent can rebuild what the child meant to save. Odd
  // n gives 500 runs and even n 200: n = 3 has ids run-3-0 to run-3-499 with notes of 40 times d.
  // The changing size would expose a leftover tail when a short document follows a long one.
  auto documentFor = [](int n) {
    Json runs = Json::array();
    for (int i = 0; i < 200 + (n % 2) * 300; ++i) {
      runs.push_back({{"id", "run-" + std::to_string(n) + "-" + std::to_string(i)},
                      {"notes", std::string(40, char('a' + n % 26))}});
    }
    return Json{{"schemaVersion", 1}, {"n", n}, {"runs", runs}};
  };
  // Gives the first round a valid old document, in case the child dies before finishing any write.
  ASSERT_TRUE(JsonFileStore(file).write(documentFor(0)).isOk());

  // The fixed seed repeats the same delays on each run, though scheduling still varies where the
  // kill lands.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delayMicros(0, 4000);
  int lastSeen = 0;
  for (int round = 0; round < 300; ++round) {
    pid_t child = ::fork();
    // Must come before the kill: a failed fork returns -1, and kill(-1, ...) would signal every
    // process the user may signal.
    ASSERT_GE(child, 0);
    if (child == 0) {
      JsonFileStore store(file);
      // The loop has no end of its own; the child leaves only by the signal or through _exit(3),
      // which skips the destructors and test teardown that belong to the parent. A temporary file
      // left by an earlier killed round must not make these writes fail.
      for (int n = lastSeen + 1;; ++n) {
        if (store.write(documentFor(n)).isErr()) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delayMicros(random)));
    ::kill(child, SIGKILL);
    // Waiting ensures the writer is gone before the file is read, and the status separates death
    // by signal from the child's own exit with 3.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

    auto result = JsonFileStore(file).read();
    ASSERT_TRUE(result.isOk()) << "round " << round << ": " << result.error().display();
    ASSERT_TRUE(result.value());
    int n = (*result.value())["n"].get<int>();
    ASSERT_EQ(*result.value(), documentFor(n)) << "round " << round;
    // The child starts at lastSeen + 1, so the file holds lastSeen if no write finished and a
    // higher number otherwise. A lower one would mean that a completed save was lost.
    ASSERT_GE(n, lastSeen);
    lastSeen = n;
  }
}

}  // namespace
}  // namespace anvilo
