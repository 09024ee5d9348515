/*
 * Compares fast readers and writers for the run and upload history with the general way through a
 * Json tree, which serves as the reference. The expected values are mostly not spelled out: a text
 * goes through both ways and the results must be equal. A fast reader may decline a document by
 * returning nothing, and the tables say where it must, above all for malformed text. Other tests
 * compare the written text byte for byte and load files through RunsRepository. Tests that convert
 * times pin the time zone first, since the documents hold local times.
 */
#include "data/history_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/history_store.h"
#include "data/runs_repository.h"
#include "data/upload_history_repository.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

using namespace std::chrono;
using test::TempDir;

// The general path, as the repositories read before the fast reader: the
// whole document with Json::parse, then the records' own fromJson.
std::optional<Json> generalDocument(const std::string& text) {
  // parse throws for malformed text and also for a number too large for a double, such as 1e400.
  // The catch takes the library's base exception, so both end as "no document".
  try {
    Json document = Json::parse(text);
    // Well-formed text with another root, such as "[]" or "42", is refused too, because a history
    // document has to be an object.
    if (document.is_object()) return document;
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

std::optional<std::vector<BuildRun>> generalRuns(const std::string& text) {
  std::optional<Json> document = generalDocument(text);
  // None means the document was refused, which differs from an empty list for a document that
  // holds no runs. The tests depend on this difference when they compare with the fast reader.
  if (!document) return std::nullopt;
  std::vector<BuildRun> runs;
  for (const Json& entry : jsonObjectList(jsonAt(*document, "runs"))) {
    // Runs with a blank id are kept at this level; dropping them is left to the repository, as
    // generalLoad shows.
    runs.push_back(BuildRun::fromJson(entry));
  }
  return runs;
}

std::optional<std::vector<UploadRecord>> generalUploads(const std::string& text) {
  std::optional<Json> document = generalDocument(text);
  if (!document) return std::nullopt;
  std::vector<UploadRecord> records;
  for (const Json& entry : jsonObjectList(jsonAt(*document, "uploads"))) {
    // Unlike a run, an upload can be rejected by fromJson, for instance without a usable store or
    // time. Such an entry is dropped and the rest of the list is still read.
    if (auto record = UploadRecord::fromJson(entry)) records.push_back(std::move(*record));
  }
  return records;
}

// What RunsRepository::load gave before it had a reader of its own.
RunsLoadResult generalLoad(const std::filesystem::path& file, TimePoint now) {
  // Serves as the reference for a complete load: read the file, convert, drop runs without an id,
  // settle stale ones, sort. The order counts, since runs are resolved before they are sorted.
  RunsLoadResult result;
  auto read = JsonFileStore(file).read();
  if (read.isErr()) {
    // A failed read hands on its error with no runs, so the caller can tell an unreadable file
    // from an empty history.
    result.error = read.error();
    return result;
  }
  // A successful read without a document is not an error: the result has neither runs nor an
  // error.
  if (!read.value()) return result;
  for (const Json& entry : jsonObjectList(jsonAt(*read.value(), "runs"))) {
    BuildRun run = BuildRun::fromJson(entry);
    // The time is passed in instead of read from the clock, so this path and the repository settle
    // a run in the same way.
    if (!run.id.empty()) result.runs.push_back(RunsRepository::resolveStale(run, now));
  }
  // Newest first. The sort is stable, so runs with the same start keep their order in the file;
  // the large document below gives all its runs one start time and would expose a difference.
  std::stable_sort(result.runs.begin(), result.runs.end(),
                   [](const BuildRun& a, const BuildRun& b) { return a.startedAt > b.startedAt; });
  return result;
}

// The entries are inserted as they are, already separated by commas. An empty argument gives
// {"schemaVersion":1,"runs":[]}.
std::string runsDocument(std::string_view runs) {
  return R"({"schemaVersion":1,"runs":[)" + std::string(runs) + "]}";
}

// A document with one run of the given members after its id.
std::string oneRun(std::string_view members) {
  // The comma is added if members follow, so an empty argument still gives valid JSON. Passing
  // "exitCode":42 gives one run {"id":"r","exitCode":42}.
  return runsDocument(R"({"id":"r")" + std::string(members.empty() ? "" : ",") +
                      std::string(members) + "}");
}

struct DocumentCase {
  std::string name;
  // The exact document, used as input for both ways. It must be accepted by the general parser,
  // whether or not the fast reader takes it.
  std::string text;
  // Well-formed, but left to the general parser on purpose.
  bool declined = false;
};

// The shared table of well-formed documents. The test of the reader, that of the repository and
// that of plain lists all draw on it, so a row added here is checked in each of these places.
std::vector<DocumentCase> runsCases() {
  // One run with values in many members, kept as a string because it is used for single and double
  // lists and for the indented form. It must remain one complete JSON object, as it is placed next
  // to a comma.
  const std::string full =
      R"({"id":"r2","projectId":"kunde-a","presetId":"android","projectName":"Kunde A",)"
      R"("presetName":"Android","platform":"android","commandMode":"custom",)"
      R"("startedAt":"2024-05-01T12:00:00.000","finishedAt":"2024-05-01T12:03:30.250",)"
      R"("status":"success","exitCode":0,"commandLine":"flutter build appbundle",)"
      R"("versionName":"1.4.0","buildNumber":17,"gitBranch":"main","gitCommit":"ab12cd3",)"
      R"("gitDirty":true,"logPath":"/logs/r2.log","artifactDir":"/b/kunde-a/android/1.4.0",)"
      R"("kind":"clean","relatedRunId":"r1",)"
      R"("artifacts":[{"type":"aab","sourcePath":"/p/app.aab","source":"flutterOutput"}],)"
      R"("checklist":[{"key":"a","label":"a","done":true}],"notes":"Notiz",)"
      R"("warnings":["w"],"errorSummary":["e1","e2"]})";
  // The rows give no expected values; the general path decides them. Rows on shrinking lists put a
  // long run before a shorter one, so elements left over from the first would show in the second.
  // The number rows stand at the edges: 9223372036854775807 is the largest signed 64-bit value and
  // 18446744073709551615 the largest unsigned one. One more no longer fits an integer, the general
  // parser turns it into a floating-point number, and the fast reader is expected to decline.
  std::vector<DocumentCase> cases = {
      // The document around the list.
      {"empty object", "{}"},
      {"empty list", runsDocument("")},
      {"list missing", R"({"schemaVersion":1})"},
      {"list of another type", R"({"runs":{"id":"a"}})"},
      {"list is null", R"({"runs":null})"},
      {"entries that are no objects",
       runsDocument(R"(5,"x",null,true,[],{"id":"a"},[{"id":"b"}])")},
      {"key repeated, last wins", R"({"runs":[{"id":"a"}],"schemaVersion":2,"runs":[{"id":"b"}]})"},
      {"key repeated, last is no list", R"({"runs":[{"id":"a"}],"runs":"weg"})"},
      {"key written with escapes", R"({"\u0072uns":[{"\u0069d":"a\u00e9"}]})"},
      {"unknown members at every level",
       R"({"x":{"deep":[1,{"y":[true,false,null,"s",-1.5e-3,{}]}]},"runs":[{"id":"a",)"
       R"("neu":{"k":[[],[[]]]},"artifacts":[{"z":[1,2]}],"checklist":[{"z":{}}]}]})"},
      {"whitespace of every kind", " \t\r\n{ \"runs\" :\r\n[ { \"id\" :\t\"a\" } ]\n}\r\n\t "},
      {"full run", runsDocument(full)},
      {"full run twice with other ids", runsDocument(full + "," + full)},
      // Texts.
      {"texts of other types", oneRun(R"("projectId":5,"presetId":null,"commandLine":{},)"
                                      R"("notes":[],"projectName":true,"presetName":1.5)")},
      {"blank texts", oneRun(R"("projectId":"  ","projectName":" \t\n","notes":"\u00a0\u3000",)"
                             R"("gitBranch":"","gitCommit":" x ")")},
      {"blank id", runsDocument(R"({"id":" "},{"id":""},{"id":5},{})")},
      {"escapes",
       oneRun(R"("notes":"\"q\" \\ \/ \b\f\n\r\t \u0000 \u00e9 \ud83d\ude00 \uD834\uDD1E")")},
      {"an escape at either end of a text",
       oneRun(R"("notes":"a\\","commandLine":"\"b","projectName":"\\","presetName":"\u0041")")},
      {"escapes in lists and enumerations",
       oneRun(R"("warnings":["a\"b","\\","c"],"status":"succ\u0065ss",)"
              R"("errorSummary":["x" , "y\n"],"startedAt":"2024-05-01T12:00:00\u002E250")")},
      {"blanks around texts",
       oneRun("\"notes\" : \"a\"  ,\"projectName\":\"b\"\t\r\n,\"kind\" :\"fix\" ")},
      {"raw UTF-8", oneRun(R"("notes":"Größe – ✓ 😀","projectName":"Bäckerei Müller")")},
      {"member repeated, last wins", R"({"runs":[{"id":"a","id":5,"notes":"x","notes":"y"}]})"},
      // Enumerations.
      {"known enumeration values",
       oneRun(R"("status":"cancelled","platform":"web","commandMode":"custom","kind":"fix")")},
      {"unknown enumeration values",
       oneRun(R"("status":"Success","platform":3,"commandMode":null,"kind":"Upload")")},
      // Truth values.
      {"flag as text in any case", oneRun(R"("gitDirty":"TRUE")")},
      {"flag false as text", oneRun(R"("gitDirty":"False")")},
      {"flag of no use", oneRun(R"("gitDirty":"ja")")},
      {"flag as number", oneRun(R"("gitDirty":1)")},
      // Dates.
      {"dates in the written form",
       oneRun(
           R"("startedAt":"2024-05-01T12:00:00.000","finishedAt":"2024-05-01T12:03:30.250123")")},
      {"dates in other forms",
       oneRun(R"("startedAt":"2024-05-01","finishedAt":"2024-05-01T10:00:00Z")")},
      {"dates of no use", oneRun(R"("startedAt":"gestern","finishedAt":" ")")},
      {"dates as numbers", oneRun(R"("startedAt":1714557600000,"finishedAt":null)")},
      {"impossible dates",
       oneRun(R"("startedAt":"2024-02-30T10:00:00","finishedAt":"2024-05-01T24:00:00")")},
      {"dates with blanks around",
       oneRun(R"("startedAt":" 2024-05-01T10:00:00","finishedAt":"2024-05-01T10:00:00\n")")},
      // Lists of texts.
      {"lists with other elements",
       oneRun(R"("warnings":["a",1,null,"b","",[],{}],"errorSummary":{"a":"b"})")},
      {"lists of another type", oneRun(R"("warnings":"a","errorSummary":null)")},
      // Artifacts.
      {"artifacts read leniently",
       oneRun(R"("artifacts":[null,[1,2],"apk",{},{"type":"APK","source":"Glob"},)"
              R"({"type":null,"sourcePath":null,"storedPath":null,"sizeBytes":null},)"
              R"({"type":3,"sourcePath":5,"storedPath":"  ","sha256":["ab"]},)"
              R"({"sizeBytes":"42"},{"sizeBytes":1.9},{"sizeBytes":"viel"},)"
              R"({"type":"webDir","source":"expectedPath"},{"sourcePath":"  x.ipa "}])")},
      {"artifacts of another type", oneRun(R"("artifacts":{"type":"apk"})")},
      {"lists that shrink and grow from run to run",
       runsDocument(R"({"id":"a","artifacts":[{"type":"apk"},{"type":"ipa"},{"type":"aab"}],)"
                    R"("checklist":[{"key":"k1"},{"key":"k2","label":"L2"},{"label":"L3"}],)"
                    R"("warnings":["w1","w2","w3"],"errorSummary":["e1","e2"]},)"
                    R"({"id":"b","artifacts":[{"sourcePath":"/x"}],"checklist":[{"label":"M"}],)"
                    R"("warnings":["v\n"],"errorSummary":[]},)"
                    R"({"id":"c"},)"
                    R"({"id":"d","artifacts":[{},{}],"checklist":[{},{"done":true},{},{}],)"
                    R"("warnings":[1,"x",2],"errorSummary":["a","b","c","d","e"]})")},
      {"lists repeated, last is shorter or no list",
       oneRun(R"("checklist":[{"key":"a"},{"key":"b"}],"checklist":[{"key":"c"}],)"
              R"("warnings":["a","b"],"warnings":null,"errorSummary":["a"],"errorSummary":[],)"
              R"("artifacts":[{"type":"apk"}],"artifacts":5)")},
      {"checklist key repeated, the last blank",
       oneRun(
           R"("checklist":[{"key":"a","label":"b","key":" "},{"label":"c","key":"d","key":5}])")},
      {"artifacts repeated, last wins",
       oneRun(R"("artifacts":[{"type":"apk"}],"artifacts":[{"type":"ipa"},{"type":"aab"}])")},
      // Checklist items.
      {"checklist read leniently",
       oneRun(R"("checklist":[null,["key"],{},{"label":"Release Notes"},)"
              R"({"key":"  ","label":"Release Notes"},{"key":7,"label":"L"},)"
              R"({"key":"k","label":null},{"key":" k ","label":"  "},)"
              R"({"key":"k","done":"TRUE"},{"key":"k","done":"ja"},)"
              R"({"key":"k","done":true,"doneAt":"gestern"},)"
              R"({"key":"k","doneAt":"2024-05-01T08:00:00"},)"
              R"({"label":"b","key":"a","label":"c"}])")},
      // Numbers.
      {"integers", oneRun(R"("exitCode":42,"buildNumber":-42)")},
      {"reals truncated toward zero", oneRun(R"("exitCode":3.9,"buildNumber":-3.9)")},
      {"reals in other forms", oneRun(R"("exitCode":1e2,"buildNumber":1E2)")},
      {"zeros", oneRun(R"("exitCode":-0,"buildNumber":-0.0)")},
      {"small reals", oneRun(R"("exitCode":1e-400,"buildNumber":4.9e-324)")},
      {"many digits",
       oneRun(R"("exitCode":123456789.987654321e-3,"buildNumber":0.00000000000000000001)")},
      {"integer texts", oneRun(R"("exitCode":"42","buildNumber":" 42 ")")},
      {"hex texts", oneRun(R"("exitCode":"0x1F","buildNumber":"-0x1F")")},
      {"signed texts", oneRun(R"("exitCode":"+7","buildNumber":"-12")")},
      {"texts of no integer", oneRun(R"("exitCode":"3.5","buildNumber":"viel")")},
      {"more texts of no integer", oneRun(R"("exitCode":"--1","buildNumber":"1 2")")},
      {"numbers of other types", oneRun(R"("exitCode":true,"buildNumber":[])")},
      {"largest integers",
       oneRun(R"("exitCode":9223372036854775807,"buildNumber":-9223372036854775808)")},
      {"largest integer texts",
       oneRun(R"("exitCode":"9223372036854775807","buildNumber":"-9223372036854775808")")},
      {"integers beyond the range",
       oneRun(R"("exitCode":9223372036854775808,"buildNumber":18446744073709551615)")},
      {"integer texts beyond the range",
       oneRun(R"("exitCode":"9223372036854775808","buildNumber":"-9223372036854775809")")},
      {"reals beyond the range", oneRun(R"("exitCode":1e300,"buildNumber":9.3e18)")},
      {"real at the bottom of the range", oneRun(R"("exitCode":-9.2233720368547758e18)")},
      {"integers beyond 64 bits", oneRun(R"("exitCode":18446744073709551616)"), true},
      {"negative integers beyond 64 bits", oneRun(R"("exitCode":-9223372036854775809)"), true},
      // Forms the general parser takes and the fast reader leaves to it.
      {"byte order mark", "\xEF\xBB\xBF" + runsDocument(R"({"id":"a"})"), true},
      {"deep nesting", R"({"x":)" + std::string(1200, '[') + std::string(1200, ']') + "}", true},
  };
  // The same documents as written with two-space indentation and CRLF.
  const std::string pretty = dumpJson(Json::parse(runsDocument(full)), 2);
  std::string crlf;
  // Puts a carriage return before each line break. Breaks inside texts are written as escapes in
  // JSON, so the raw ones belong to the layout and no value changes.
  for (char c : pretty) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Indented text is the form in which the history is written, so it needs covering beside the
  // compact rows above.
  cases.push_back({"written form", pretty});
  cases.push_back({"written form with CRLF", crlf});
  return cases;
}

// Documents the general parser refuses: the fast reader must never take one.
std::vector<std::string> malformedDocuments() {
  // Covers several kinds of refusal: wrong roots, missing or extra commas, text after the end,
  // numbers such as 01 or 1., halves of surrogate pairs without their partner, raw control
  // characters in a text, and comments. Some errors sit in members the reader does not use, such
  // as "x", so skipping a value must still check it.
  return {
      "{ not json",
      "{\"runs\": [ oops",
      "[]",
      "[{\"id\":\"a\"}]",
      "42",
      "\"text\"",
      "null",
      "true",
      "{\n  \"a\": 1,\n}",
      "{\"a\":1}\n  x",
      "{\"a\":1}{}",
      "{\"a\":1}}",
      "{\"a\":1} 1",
      "{\"a\" 1}",
      "{\"a\": 1e400}",
      "{\"a\": -1e400}",
      R"({"runs":[{"id":"a",}]})",
      R"({"runs":[{"id":"a"},]})",
      R"({"runs":[{"id":"a"}})",
      R"({"runs":[{"id":"\ud800"}]})",
      R"({"runs":[{"id":"\udc00"}]})",
      R"({"runs":[{"id":"\ud800\u0041"}]})",
      R"({"runs":[{"id":"\x"}]})",
      R"({"runs":[{"id":"\u12"}]})",
      R"({"runs":[{"id":"\uZZZZ"}]})",
      "{\"runs\":[{\"id\":\"a\x01\"}]}",
      "{\"runs\":[{\"id\":\"a\tb\"}]}",
      R"({"x":{"b":1 "c":2}})",
      R"({"x":[1 2]})",
      R"({"x":tru})",
      R"({"x":truex})",
      R"({"x":nul})",
      R"({"x":null x})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":.5})",
      R"({"x":-})",
      R"({"x":+1})",
      R"({"x":1x})",
      R"({"x":NaN})",
      R"({"x":'a'})",
      R"({"x":1} // note)",
      R"({"x":"a" /* note */})",
      R"({1:"a"})",
      R"({"runs":[{"exitCode":1.5.5}]})",
      R"({"runs":[{"artifacts":[{"sizeBytes":1e}]}]})",
      R"({"runs":[{"checklist":[{"done":fals}]}]})",
  };
}

TEST(HistoryDocuments, RunsReadAsTheGeneralPathReadsThem) {
  // Local times in the documents: the zone is pinned.
  test::ScopedTimeZone zone;
  for (const DocumentCase& c : runsCases()) {
    // The text is cut to 300 bytes because the row with deep nesting alone has 2400 brackets and
    // would drown the message.
    SCOPED_TRACE(c.name + ": " + c.text.substr(0, 300));
    std::optional<std::vector<BuildRun>> general = generalRuns(c.text);
    // Checks the table itself: a row the reference refuses would belong among the malformed
    // documents. It also makes the dereference below valid.
    ASSERT_TRUE(general) << "the general parser takes every case";
    // The reader gets a copy that it could change. Comparing it with the original afterwards
    // proves that a caller can still use the text, for example to pass it to the general parser
    // after a refusal.
    std::string text = c.text;
    std::optional<std::vector<BuildRun>> fast = readRunsDocument(text);
    EXPECT_EQ(text, c.text) << "the text stays as it was";
    if (c.declined) {
      EXPECT_FALSE(fast);
      // A declined row has no result to compare, so the loop moves on before the optional is
      // dereferenced.
      continue;
    }
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, *general);
  }
}

TEST(HistoryDocuments, MalformedDocumentsAreLeftToTheGeneralParser) {
  for (const std::string& document : malformedDocuments()) {
    SCOPED_TRACE(document);
    // Confirms that the row is in the right table. If the general path accepted it, a refusal by
    // the fast reader would say nothing about malformed input.
    EXPECT_FALSE(generalRuns(document)) << "the general parser refuses it too";
    std::string text = document;
    EXPECT_FALSE(readRunsDocument(text));
    // Restored before the second reader, so that a change made by the first could not influence
    // its verdict. The same texts serve both, as the syntax rules do not depend on the kind of
    // history.
    text = document;
    EXPECT_FALSE(readUploadsDocument(text));
  }
}

TEST(HistoryDocuments, TheRepositoryLoadsEveryFileAsBefore) {
  test::ScopedTimeZone zone;
  // A fixed moment after the dates in most documents. Runs still marked as running are judged
  // against it, and with the clock the two loads would see slightly different times.
  const TimePoint now = parseIsoDateTime("2024-06-01T12:00:00").value();
  std::vector<std::string> documents = malformedDocuments();
  for (const DocumentCase& c : runsCases()) documents.push_back(c.text);
  // Two unfinished runs, one without a start time and one with it, so that resolving stale runs is
  // exercised in both ways and not just passed through.
  documents.push_back(runsDocument(R"({"id":"a","status":"running"},{"id":"b","status":"queued",)"
                                   R"("startedAt":"2024-05-02T10:00:00"})"));
  // A history large enough to be read in huge pages where the system has them.
  std::string large;
  // Adds runs until the list reaches 5 MiB. The command line has i % 700 characters, from 0 to 699
  // and then from the start again, so the entries differ in length and their ends fall at changing
  // offsets in the file.
  for (int i = 0; large.size() < 5 * 1024 * 1024; ++i) {
    large += std::string(i == 0 ? "" : ",") + R"({"id":"r)" + std::to_string(i) +
             R"(","projectId":"kunde","startedAt":"2024-05-01T12:00:00.000","checklist":[)"
             R"({"key":"Version geprüft","label":"Version geprüft","done":true}],)"
             R"("commandLine":")" +
             std::string(static_cast<size_t>(i % 700), 'x') + "\"}";
  }
  documents.push_back(runsDocument(large));
  // Blanks without a document: neither an object nor an obviously broken text, so the file store's
  // own treatment is compared here.
  documents.push_back("  \n\t ");
  // The byte 0xff cannot occur in UTF-8. The general parser refuses it inside a text, and the load
  // must come to the same result.
  documents.push_back("{\"a\": \"\xff\"}");
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(0, 300));
    // A new folder for each document, so that a backup made for a corrupt file cannot be met by
    // the next round.
    TempDir dir;
    std::filesystem::path file = dir.write("runs.json", document);
    // The reference reads before the repository does, because a load that finds a corrupt file
    // also sets it aside as a backup path and the two share one file.
    RunsLoadResult expected = generalLoad(file, now);
    RunsLoadResult loaded = RunsRepository(file).load(now);
    // Recognises the large document by its size, which is the list plus the empty frame. An entry
    // stays below 1000 bytes, so 5 MiB hold more than 5000 runs; the check guards against two
    // empty results being equal.
    if (document.size() == large.size() + runsDocument("").size()) {
      EXPECT_GT(loaded.runs.size(), 1000U);
    }
    EXPECT_EQ(loaded.runs, expected.runs);
    EXPECT_EQ(loaded.error, expected.error);
    // A backup path must be reported exactly when there is an error, and be absent for a file that
    // was read.
    EXPECT_EQ(loaded.corruptBackupPath.has_value(), expected.error.has_value());
  }
}

TEST(HistoryDocuments, UploadsReadAsTheGeneralPathReadsThem) {
  test::ScopedTimeZone zone;
  // The three members an upload needs to be kept. Rows append to it or repeat one of its keys:
  // with "store":5 after it the last value wins and the record is dropped, with "store":5 before
  // it the valid one wins and the record stays.
  const std::string base =
      R"("projectId":"p1","store":"googlePlay","uploadedAt":"2024-05-01T12:00:00")";
  // Wraps the members of one record into a document, without a schema version, which the readers
  // do not insist on.
  auto one = [](const std::string& members) { return R"({"uploads":[{)" + members + "}]}"; };
  const DocumentCase cases[] = {
      {"empty", "{}"},
      {"list of another type", R"({"uploads":{}})"},
      {"entries that are no objects", R"({"uploads":[null,[],"x",1]})"},
      {"minimal", one(base)},
      {"full",
       one(R"("projectId":"p1","store":"appStore","uploadedAt":"2024-05-01T12:34:56.789",)"
           R"("versionName":"1.4.0","buildNumber":27,"channel":"TestFlight","runId":"run-9",)"
           R"("gitCommit":"abc123","gitBranch":"main","tag":"v1.4.0+27-ios",)"
           R"("releaseNotes":"Fehler behoben")")},
      {"no project", one(R"("store":"googlePlay","uploadedAt":"2024-05-01T12:00:00")")},
      {"blank project",
       one(R"("projectId":"  ","store":"googlePlay","uploadedAt":"2024-05-01T12:00:00")")},
      {"project as number",
       one(R"("projectId":7,"store":"googlePlay","uploadedAt":"2024-05-01T12:00:00")")},
      {"no store", one(R"("projectId":"p1","uploadedAt":"2024-05-01T12:00:00")")},
      {"store in another case",
       one(R"("projectId":"p1","store":"GooglePlay","uploadedAt":"2024-05-01T12:00:00")")},
      {"store as number", one(R"("projectId":"p1","store":0,"uploadedAt":"2024-05-01T12:00:00")")},
      {"store repeated, last wins", one(base + R"(,"store":5)")},
      {"store repeated, last known", one(R"("store":5,)" + base)},
      {"no time", one(R"("projectId":"p1","store":"googlePlay")")},
      {"blank time", one(R"("projectId":"p1","store":"googlePlay","uploadedAt":" ")")},
      {"time of no use", one(R"("projectId":"p1","store":"googlePlay","uploadedAt":"gestern")")},
      {"time as number", one(R"("projectId":"p1","store":"googlePlay","uploadedAt":1714564800)")},
      {"build number as text", one(base + R"(,"buildNumber":"42")")},
      {"build number as real", one(base + R"(,"buildNumber":42.9)")},
      {"values of no use", one(base + R"(,"buildNumber":"viele","versionName":" ","tag":3)")},
      {"values of other types",
       one(base + R"(,"channel":null,"runId":[],"gitCommit":{},"extra":1)")},
      {"notes as they are", one(base + R"(,"releaseNotes":" - neu\n")")},
      {"several, some dropped",
       R"({"schemaVersion":1,"uploads":[{"projectId":"a","store":"GooglePlay","uploadedAt":"2024-01-01T00:00:00"},)"
       R"({"projectId":"a","store":"googlePlay"},)"
       R"({"projectId":"a","store":"googlePlay","uploadedAt":"2024-01-01T00:00:00","buildNumber":"42"}]})"},
      {"byte order mark", "\xEF\xBB\xBF" + one(base), true},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    std::optional<std::vector<UploadRecord>> general = generalUploads(c.text);
    // A dropped record is not a refused document: rows with unusable uploads still give a list
    // here, possibly an empty one.
    ASSERT_TRUE(general);
    std::string text = c.text;
    std::optional<std::vector<UploadRecord>> fast = readUploadsDocument(text);
    if (c.declined) {
      // Applies to the row with the byte order mark. The general parser skips the mark, whereas
      // the fast reader is expected to leave such a text to it.
      EXPECT_FALSE(fast);
      continue;
    }
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, *general);
  }
}

// Runs with every member set, and the corners of their values.
std::vector<BuildRun> fullRuns() {
  // Fixed start instead of the clock, so the written texts are the same in each run. It is read as
  // local time, which is why callers pin the zone before calling.
  const TimePoint start = parseIsoDateTime("2024-05-01T12:00:00").value();
  std::vector<BuildRun> runs;
  // Six similar runs, with the index steering which member takes an extreme value. Spreading the
  // extremes over different runs makes a failure point to one member.
  for (int i = 0; i < 6; ++i) {
    BuildRun run;
    run.id = "run-" + std::to_string(i);
    run.projectId = "kunde-" + std::to_string(i % 2);
    // The last run has an empty preset id, which is a plain text and not an optional one, so it
    // must survive writing and reading.
    run.presetId = i == 5 ? "" : "android";
    // Run 3 starts 291 minutes later, at 16:51:00.123456, and is the one whose start has
    // microseconds; the others have whole seconds. Both lengths of the fraction are therefore
    // written.
    run.startedAt = start + minutes(97 * i) + microseconds(i == 3 ? 123456 : 0);
    run.finishedAt = run.startedAt + seconds(312) + milliseconds(250);
    // The index is cast to the enumeration, which covers the values 0 to 4 here. The same is done
    // for the other enumerations with their own divisor; a reordered enumeration changes the
    // samples but not the checks.
    run.status = static_cast<RunStatus>(i % 5);
    // The smallest 64-bit value has no positive counterpart, so a writer that negates before
    // printing digits would fail on it. The other runs give 0 and small negative numbers.
    run.exitCode = i == 1 ? std::numeric_limits<int64_t>::min() : -i;
    // Quotes, a backslash and a line break in one text, all of which need escaping in JSON.
    run.commandLine = "flutter build appbundle --dart-define=A=\"b c\" \\\n  --flavor prod";
    run.projectName = "Bäckerei Müller 😀";
    run.presetName = "Android „Prod“";
    run.platform = static_cast<BuildPlatform>(i % 5);
    run.commandMode = i % 2 == 0 ? CommandMode::flutter : CommandMode::custom;
    run.versionName = "1.4.0";
    // The largest 64-bit value, the opposite edge to the exit code above, so both ends of the
    // range go through writer and reader.
    run.buildNumber = i == 2 ? std::numeric_limits<int64_t>::max() : i;
    run.gitBranch = "feature/ä";
    run.gitCommit = "ab12cd3";
    run.gitDirty = i % 2 == 1;
    run.logPath = "/Users/demo/Library/Application Support/com.qv.anvilo/logs/" + run.id + ".log";
    Artifact artifact;
    artifact.type = static_cast<ArtifactType>(i % 7);
    artifact.sourcePath = "/p/build/app.aab";
    artifact.storedPath = "/b/app.aab";
    artifact.sizeBytes = 48'123'456;
    artifact.sha256 = std::string(64, 'f');
    artifact.source = static_cast<ArtifactSource>(i % 4);
    // Left at its defaults and stored beside the filled artifact, so members without a value are
    // covered in the same list.
    Artifact bare;
    run.artifacts = {artifact, bare};
    ChecklistItem done;
    done.key = "build";
    done.label = "Build erfolgreich";
    done.done = true;
    // Seven microseconds give a fraction of mostly zeros, as in 12:01:00.000007 for the first run.
    // Losing the leading zeros would turn it into a different time.
    done.doneAt = run.startedAt + minutes(1) + microseconds(7);
    ChecklistItem open;
    open.key = "kunde";
    open.label = "Kunde informiert\tsofort";
    run.checklist = {done, open};
    run.notes = i == 4 ? "" : "Notiz mit \"Anführungszeichen\", \\ und \x01\x1f Steuerzeichen\n";
    // The empty warning in the middle has to remain an element of the list; leaving it out would
    // shift the one after it.
    run.warnings = {"Warnung", "", "Zeile\r\nmit CRLF"};
    run.errorSummary = {"lib/main.dart:1:2: Error: nope"};
    run.artifactDir = "/b/kunde/android/1.4.0";
    run.kind = static_cast<RunKind>(i % 4);
    run.relatedRunId = "run-0";
    runs.push_back(run);
  }
  // Optional members set to empty texts, which the writers keep.
  BuildRun empties;
  // Has an id by which the round trip recognises it, since this run does not come back unchanged:
  // its empty optional texts are written but read as absent.
  empties.id = "empties";
  empties.projectName = "";
  empties.logPath = "";
  runs.push_back(empties);
  // A run with nothing set, not even an id or a time. It shows how the writers treat absent
  // members and is compared like the others in the round trip.
  runs.push_back(BuildRun{});
  return runs;
}

// The reference for writing: each run as a Json tree, then the common document frame. The result
// has no final line break, which the saved file does have.
std::string generalText(const std::vector<BuildRun>& runs) {
  Json list = Json::array();
  for (const BuildRun& run : runs) list.push_back(run.toJson());
  return HistoryStore::documentText("runs", std::move(list));
}

TEST(HistoryDocuments, TheRunsAreWrittenByteForByteAsDumpJsonWritesThem) {
  test::ScopedTimeZone zone;
  std::vector<BuildRun> runs = fullRuns();
  // Malformed UTF-8 in a text, as raw tool output brings it, is replaced.
  BuildRun garbled;
  garbled.id = "garbled";
  // Two bytes that are invalid anywhere, then the first two bytes of a three-byte character cut
  // off by the end of the text. The overlong form in the warning below is a third kind of
  // malformed input, and the replacement must match the general writer for each.
  garbled.notes = "kaputt \xff\xfe und \xe2\x82";
  garbled.warnings = {"\xc0\xaf"};
  runs.push_back(garbled);
  // An empty list, a list with one default run, and the full set: no separator, an almost empty
  // object, and separators between filled entries.
  const std::vector<std::vector<BuildRun>> lists = {{}, {BuildRun{}}, runs};
  for (const std::vector<BuildRun>& list : lists) {
    SCOPED_TRACE(list.size());
    const std::string expected = generalText(list);
    EXPECT_EQ(runsDocumentText(list), expected);
    // The same runs behind shared pointers go through the other overload, which must produce
    // identical text. Both are compared with the reference and not with one another.
    std::vector<std::shared_ptr<const BuildRun>> shared;
    for (const BuildRun& run : list) shared.push_back(std::make_shared<const BuildRun>(run));
    EXPECT_EQ(runsDocumentText(shared), expected);
  }
}

TEST(HistoryDocuments, EachRunIsWrittenAsItsCompactDump) {
  test::ScopedTimeZone zone;
  std::vector<BuildRun> runs = fullRuns();
  BuildRun garbled;
  garbled.id = "garbled";
  garbled.notes = "kaputt \xff\xfe und \xe2\x82";
  garbled.warnings = {"\xc0\xaf"};
  runs.push_back(garbled);
  // One formatter serves all runs in turn, as it would for a whole list. Whatever it keeps from
  // one time to the next must not leak into the text of a later run.
  LocalTimeFormatter times;
  for (const BuildRun& run : runs) {
    SCOPED_TRACE(run.id);
    // Starts with a bracket to prove that the function appends: overwriting or clearing the text
    // would lose it.
    std::string text = "[";
    appendRunJson(text, times, run);
    EXPECT_EQ(text, "[" + dumpJson(run.toJson()));
  }
}

// What the window read of the run list before it had a reader of its own: the
// answer as a Json tree, anything but a list as an empty one, anything but an
// object in it as {}, and BuildRun::fromJson of each.
std::vector<BuildRun> generalList(const std::string& text) {
  // With exceptions switched off, parse returns a discarded value for malformed text, which is not
  // an array and so ends as an empty list. An empty text is turned into null beforehand and takes
  // the same way.
  Json list = text.empty() ? Json() : Json::parse(text, nullptr, false);
  std::vector<BuildRun> runs;
  if (!list.is_array()) return runs;
  for (const Json& item : list) {
    // An element that is no object still produces a run with default values, unlike in the stored
    // document, where such elements are skipped. The list keeps its length that way.
    runs.push_back(BuildRun::fromJson(item.is_object() ? item : Json::object()));
  }
  return runs;
}

TEST(HistoryDocuments, RunListsReadAsTheGeneralPathReadsThem) {
  test::ScopedTimeZone zone;
  struct ListCase {
    std::string name;
    std::string text;
    // Whether the fast reader takes it; none where either is right (a text
    // declined in its own form may be written back in a form it takes).
    std::optional<bool> taken;
  };
  // Here the root is the list itself. A list with a foreign element is declined as a whole,
  // because the reference would fill in a default run where the document reader leaves the element
  // out.
  std::vector<ListCase> cases = {
      {"empty list", "[]", true},
      {"one run", R"([{"id":"a"}])", true},
      {"blank and spaced", " [ { \"id\" : \"a\" } , {} ]\n", true},
      {"object", R"({"runs":[]})", false},
      {"entries that are no objects", R"([{"id":"a"},5,"x",null])", false},
      {"null", "null", false},
      {"empty", "", false},
  };
  // Every run document of the table, its list as the server sends it and
  // indented.
  for (const DocumentCase& c : runsCases()) {
    std::optional<Json> document = generalDocument(c.text);
    ASSERT_TRUE(document) << c.name;
    const Json& runs = jsonAt(*document, "runs");
    // Rows whose "runs" is missing or of another type contain no list that could be sent, so they
    // add nothing here.
    if (!runs.is_array()) continue;
    // True for an empty list as well, which fits the row "empty list" above: the fast reader has
    // to take it.
    const bool objectsOnly =
        std::all_of(runs.begin(), runs.end(), [](const Json& run) { return run.is_object(); });
    std::optional<bool> taken = objectsOnly;
    // What made the document declined may be gone from the rewritten list: a byte order mark stood
    // outside it, and an integer beyond 64 bits is written back as a floating-point number. The
    // expectation is therefore left open.
    if (objectsOnly && c.declined) taken.reset();
    cases.push_back({c.name, dumpJson(runs), taken});
    cases.push_back({c.name + ", indented", dumpJson(runs, 2), taken});
  }
  std::vector<BuildRun> written = fullRuns();
  std::string all = "[";
  LocalTimeFormatter times;
  for (const BuildRun& run : written) {
    // The text holds just the opening bracket before the first run, so a size above 1 means that a
    // run precedes and a comma is due.
    if (all.size() > 1) all += ',';
    appendRunJson(all, times, run);
  }
  cases.push_back({"written runs", all + "]", true});
  for (const std::string& document : malformedDocuments()) {
    // Some documents in that table are malformed merely as a history, such as "[]", which is a
    // valid list here. accept filters by syntax, so what remains must be declined in this form
    // too.
    if (!Json::accept(document)) cases.push_back({"malformed " + document, document, false});
  }
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text.substr(0, 300));
    std::string text = c.text;
    std::optional<std::vector<BuildRun>> fast = readRunList(text);
    EXPECT_EQ(text, c.text) << "the text stays as it was";
    if (c.taken) {
      // ASSERT ends the test at the first wrong verdict, since a comparison of contents would then
      // mean little.
      ASSERT_EQ(fast.has_value(), *c.taken);
    }
    // Also reached by rows with an open expectation: the reader is free to decline them, but if it
    // takes one, the runs must equal the reference.
    if (fast) {
      EXPECT_EQ(*fast, generalList(c.text));
    }
  }
}

TEST(HistoryDocuments, FullRunsRoundTrip) {
  test::ScopedTimeZone zone;
  const std::vector<BuildRun> runs = fullRuns();
  std::string text = runsDocumentText(runs);
  std::optional<std::vector<BuildRun>> read = readRunsDocument(text);
  ASSERT_TRUE(read);
  // Checked before the loop, because the loop indexes both lists with the same counter and would
  // run past the end of a shorter one.
  ASSERT_EQ(read->size(), runs.size());
  // Ties the result to the general reader first, so a difference found in the loop below lies in
  // the written text and not in the fast reader alone.
  EXPECT_EQ(*read, generalRuns(text));
  // Empty optional texts read back as none; everything else as it was.
  for (size_t i = 0; i < runs.size(); ++i) {
    // Leaves out the one run that changes by design. The default run with its empty id does take
    // part in the comparison.
    if (runs[i].id != "empties") {
      EXPECT_EQ((*read)[i], runs[i]) << runs[i].id;
    }
  }

  TempDir dir;
  RunsRepository repository(dir / "runs.json");
  ASSERT_TRUE(repository.save(runs).isOk());
  // The saved file equals the reference text plus one final line break, so the repository's way to
  // the disk gives the same bytes as the general writer.
  EXPECT_EQ(dir.read("runs.json"), generalText(runs) + "\n");
}

}  // namespace
}  // namespace anvilo
