#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "models/build_run.h"
#include "models/upload_record.h"

namespace anvilo {

// "runs.json" and "uploads.json" read straight into their records with
// simdjson's on-demand parser, and the run history written straight from its
// records: thousands of runs are read at every start and written after every
// change, and a Json tree of them costs ten times the text. The general path
// (Json::parse with the records' fromJson, toJson with dumpJson) stays the
// reference: these give exactly what it gives, and it reads whatever they
// decline.

// Every object of the document's "runs" list (the last one when the key
// repeats), in file order, read by BuildRun::fromJson's rules; other entries
// are skipped. Nothing when the text is not a well-formed JSON object by the
// general parser's rules, or is one in a form left to that parser (a byte
// order mark, integers beyond 64 bits, reals beyond a double): the caller
// then reads it the general way, which also names any error. Adds room for
// the parser's padding to the text's capacity.
std::optional<std::vector<BuildRun>> readRunsDocument(std::string& text);

// The same for the "uploads" list of "uploads.json": the records that
// UploadRecord::fromJson gives, in file order; entries it drops are dropped.
std::optional<std::vector<UploadRecord>> readUploadsDocument(std::string& text);

// dumpJson of {"schemaVersion": 1, "runs": [toJson() of each run]} with
// two-space indentation, byte for byte, without a final line feed.
std::string runsDocumentText(std::span<const std::shared_ptr<const BuildRun>> runs);
std::string runsDocumentText(std::span<const BuildRun> runs);

// Appends dumpJson(run.toJson()), byte for byte: the run as one compact line.
// `times` formats the dates and may be kept for many runs.
void appendRunJson(std::string& out, LocalTimeFormatter& times, const BuildRun& run);

// The runs of a JSON list of run objects (the answer of the run list), each
// read by BuildRun::fromJson's rules as readRunsDocument reads them. Nothing
// when the text is not such a list by the general parser's rules, holds
// anything but objects, or is in a form left to that parser; the caller then
// reads it the general way. Adds room for the parser's padding to the text's
// capacity.
std::optional<std::vector<BuildRun>> readRunList(std::string& text);

}  // namespace anvilo
