#include "data/history_documents.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "core/json_writer.h"
#include "core/strings.h"

namespace anvilo {
namespace {

namespace od = simdjson::ondemand;

// ---- reading -------------------------------------------------------------------

// Thrown for anything the reader leaves to the general parser.
struct Declined {};

template <typename Outcome, typename T>
void take(Outcome&& outcome, T& out) {
  if (std::forward<Outcome>(outcome).get(out) != simdjson::SUCCESS) throw Declined{};
}

od::json_type typeOf(od::value& value) {
  od::json_type type{};
  take(value.type(), type);
  return type;
}

// A string without escapes, nearly every one, is its bytes in the text, which
// the parser has already checked to be UTF-8 and closed; only the others are
// unescaped into the parser's buffer. The view lives as long as the text.
std::string_view stringOf(od::value& value) {
  const std::string_view token = value.raw_json_token();
  if (!token.empty() && token.front() == '"') {
    const char* begin = token.data() + 1;
    const size_t room = token.size() - 1;
    // An escaped quote has its backslash before it, so the first quote ends
    // a string that has no backslash before that quote.
    const auto* quote = static_cast<const char*>(std::memchr(begin, '"', room));
    if (quote && !std::memchr(begin, '\\', static_cast<size_t>(quote - begin))) {
      od::raw_json_string raw;
      take(value.get_raw_json_string(), raw);
      return {begin, static_cast<size_t>(quote - begin)};
    }
  }
  std::string_view text;
  take(value.get_string(), text);
  return text;
}

// How deep skip goes into values nobody needs. Together with the few levels
// of the records above them it stays below the parser's own limit (1024),
// which it does not check itself outside of debug builds; deeper documents
// are left to the general parser.
constexpr int kMaxSkipDepth = 1000;

// Reads a value whatever it holds, down to its last byte. The on-demand
// parser checks only what it is asked for, so a value nobody needs is read
// all the same: a malformed one must fail here as it fails Json::parse.
void skip(od::value value, od::json_type type, int depth = 0) {
  if ((type == od::json_type::object || type == od::json_type::array) && depth >= kMaxSkipDepth) {
    throw Declined{};
  }
  switch (type) {
    case od::json_type::object: {
      od::object object;
      take(value.get_object(), object);
      for (auto entry : object) {
        od::field field;
        take(std::move(entry), field);
        std::string_view key;
        take(field.unescaped_key(), key);
        od::value member = field.value();
        skip(member, typeOf(member), depth + 1);
      }
      return;
    }
    case od::json_type::array: {
      od::array array;
      take(value.get_array(), array);
      for (auto entry : array) {
        od::value element;
        take(std::move(entry), element);
        skip(element, typeOf(element), depth + 1);
      }
      return;
    }
    case od::json_type::string:
      stringOf(value);
      return;
    case od::json_type::number: {
      od::number number;
      take(value.get_number(), number);
      return;
    }
    case od::json_type::boolean: {
      bool flag = false;
      take(value.get_bool(), flag);
      return;
    }
    case od::json_type::null: {
      bool isNull = false;
      take(value.is_null(), isNull);
      if (!isNull) throw Declined{};
      return;
    }
  }
  throw Declined{};
}

// The lenient readers of json_utils, value by value; each reads the whole value.

// What a reader keeps for a whole document: the dates' zone lookups, and lists
// reused for the elements of one list at a time, so that each list of a record
// is allocated once at its final size without walking the list twice.
struct Reading {
  IsoDateTimeReader dates;
  std::vector<std::string_view> texts;
  std::vector<Artifact> artifacts;
  std::vector<ChecklistItem> items;
};

// jsonString: a text with at least one non-blank character.
std::optional<std::string_view> textView(od::value value) {
  od::json_type type = typeOf(value);
  if (type != od::json_type::string) {
    skip(value, type);
    return std::nullopt;
  }
  std::string_view view = stringOf(value);
  if (isBlank(view)) return std::nullopt;
  return view;
}

// The same written into `out` in place; false, with `out` empty, for none.
bool readText(od::value value, std::string& out) {
  std::optional<std::string_view> view = textView(value);
  if (!view) {
    out.clear();
    return false;
  }
  out.assign(*view);
  return true;
}

void readText(od::value value, std::optional<std::string>& out) {
  std::optional<std::string_view> view = textView(value);
  if (!view) {
    out.reset();
  } else if (out) {
    out->assign(*view);
  } else {
    out.emplace(*view);
  }
}

// jsonInt.
std::optional<int64_t> integer(od::value value) {
  od::json_type type = typeOf(value);
  if (type == od::json_type::string) return integerFromText(stringOf(value));
  if (type != od::json_type::number) {
    skip(value, type);
    return std::nullopt;
  }
  od::number number;
  take(value.get_number(), number);
  switch (number.get_number_type()) {
    case od::number_type::signed_integer:
      return number.get_int64();
    case od::number_type::unsigned_integer:
      return std::nullopt;  // 2^63 and above
    case od::number_type::floating_point_number:
      return integerFromReal(number.get_double());
  }
  return std::nullopt;
}

// jsonBool(value, false).
bool flag(od::value value) {
  od::json_type type = typeOf(value);
  if (type == od::json_type::boolean) {
    bool result = false;
    take(value.get_bool(), result);
    return result;
  }
  if (type == od::json_type::string) return boolFromText(stringOf(value)).value_or(false);
  skip(value, type);
  return false;
}

// jsonDate.
std::optional<TimePoint> date(od::value value, IsoDateTimeReader& dates) {
  od::json_type type = typeOf(value);
  if (type != od::json_type::string) {
    skip(value, type);
    return std::nullopt;
  }
  std::string_view view = stringOf(value);
  if (isBlank(view)) return std::nullopt;
  return dates.parse(view);
}

// enumFromJson.
template <EnumWithFallback E>
E enumValue(od::value value) {
  od::json_type type = typeOf(value);
  if (type != od::json_type::string) {
    skip(value, type);
    return EnumTraits<E>::fallback;
  }
  return enumFromWire<E>(stringOf(value)).value_or(EnumTraits<E>::fallback);
}

// jsonStringList, into `out`.
void readStringList(od::value value, std::vector<std::string>& out, Reading& reading) {
  out.clear();
  od::json_type type = typeOf(value);
  if (type != od::json_type::array) {
    skip(value, type);
    return;
  }
  od::array array;
  take(value.get_array(), array);
  // Views of the document, valid while it is read.
  std::vector<std::string_view>& texts = reading.texts;
  texts.clear();
  for (auto entry : array) {
    od::value element;
    take(std::move(entry), element);
    od::json_type elementType = typeOf(element);
    if (elementType == od::json_type::string) {
      texts.push_back(stringOf(element));
    } else {
      skip(element, elementType);
    }
  }
  out.assign(texts.begin(), texts.end());
}

// About the fewest bytes of text a history entry takes: room for the list
// is reserved from the text's size, as counting its elements first is a
// walk over the whole document.
constexpr size_t kEntryBytes = 1024;

// jsonObjectList: `read` gets each object of a list, in order.
template <typename Read>
void forEachObject(od::value value, Read&& read) {
  od::json_type type = typeOf(value);
  if (type != od::json_type::array) {
    skip(value, type);
    return;
  }
  od::array array;
  take(value.get_array(), array);
  for (auto entry : array) {
    od::value element;
    take(std::move(entry), element);
    od::json_type elementType = typeOf(element);
    if (elementType != od::json_type::object) {
      skip(element, elementType);
      continue;
    }
    od::object object;
    take(element.get_object(), object);
    read(object);
  }
}

// The objects of a list into `out`, each by `read(object, element)`: first
// into the reused `scratch`, then moved over at their final number.
template <typename T, typename Read>
void readObjectList(od::value value, std::vector<T>& out, std::vector<T>& scratch, Read&& read) {
  out.clear();
  scratch.clear();
  forEachObject(value, [&](od::object& object) { read(object, scratch.emplace_back()); });
  out.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
}

// The member's key. Keys without escapes, nearly all, are read in place;
// the parser has already checked that every key is a closed string.
std::string_view keyOf(od::field& field) {
  const char* raw = field.key().raw();
  size_t length = 0;
  while (raw[length] != '"' && raw[length] != '\\') ++length;
  if (raw[length] == '"') return {raw, length};
  std::string_view key;
  take(field.unescaped_key(), key);
  return key;
}

// Calls `read(key, value)` for every member in order. A key that repeats is
// read again, so its last value wins, as in Json::parse.
template <typename Read>
void forEachMember(od::object& object, Read&& read) {
  for (auto entry : object) {
    od::field field;
    take(std::move(entry), field);
    read(keyOf(field), field.value());
  }
}

// Artifact::fromJson, into a new artifact.
void readArtifact(od::object& object, Artifact& artifact) {
  forEachMember(object, [&](std::string_view key, od::value value) {
    if (key == "type") {
      artifact.type = enumValue<ArtifactType>(value);
    } else if (key == "sourcePath") {
      readText(value, artifact.sourcePath);
    } else if (key == "storedPath") {
      readText(value, artifact.storedPath);
    } else if (key == "sizeBytes") {
      artifact.sizeBytes = integer(value);
    } else if (key == "sha256") {
      readText(value, artifact.sha256);
    } else if (key == "source") {
      artifact.source = enumValue<ArtifactSource>(value);
    } else {
      skip(value, typeOf(value));
    }
  });
}

// ChecklistItem::fromJson, into a new item.
void readChecklistItem(od::object& object, ChecklistItem& item, Reading& reading) {
  bool hasKey = false;
  forEachMember(object, [&](std::string_view name, od::value value) {
    if (name == "key") {
      hasKey = readText(value, item.key);
    } else if (name == "label") {
      readText(value, item.label);
    } else if (name == "done") {
      item.done = flag(value);
    } else if (name == "doneAt") {
      item.doneAt = date(value, reading.dates);
    } else {
      skip(value, typeOf(value));
    }
  });
  if (!hasKey) item.key = item.label;
}

// BuildRun::fromJson, into a new run.
void readRun(od::object& object, BuildRun& r, Reading& reading) {
  IsoDateTimeReader& dates = reading.dates;
  forEachMember(object, [&](std::string_view key, od::value value) {
    if (key == "id") {
      readText(value, r.id);
    } else if (key == "projectId") {
      readText(value, r.projectId);
    } else if (key == "presetId") {
      readText(value, r.presetId);
    } else if (key == "startedAt") {
      r.startedAt = date(value, dates).value_or(TimePoint{});
    } else if (key == "finishedAt") {
      r.finishedAt = date(value, dates);
    } else if (key == "status") {
      r.status = enumValue<RunStatus>(value);
    } else if (key == "exitCode") {
      r.exitCode = integer(value);
    } else if (key == "commandLine") {
      readText(value, r.commandLine);
    } else if (key == "projectName") {
      readText(value, r.projectName);
    } else if (key == "presetName") {
      readText(value, r.presetName);
    } else if (key == "platform") {
      r.platform = enumValue<BuildPlatform>(value);
    } else if (key == "commandMode") {
      r.commandMode = enumValue<CommandMode>(value);
    } else if (key == "versionName") {
      readText(value, r.versionName);
    } else if (key == "buildNumber") {
      r.buildNumber = integer(value);
    } else if (key == "gitBranch") {
      readText(value, r.gitBranch);
    } else if (key == "gitCommit") {
      readText(value, r.gitCommit);
    } else if (key == "gitDirty") {
      r.gitDirty = flag(value);
    } else if (key == "logPath") {
      readText(value, r.logPath);
    } else if (key == "artifacts") {
      readObjectList(value, r.artifacts, reading.artifacts, readArtifact);
    } else if (key == "checklist") {
      readObjectList(value, r.checklist, reading.items, [&](od::object& item, ChecklistItem& out) {
        readChecklistItem(item, out, reading);
      });
    } else if (key == "notes") {
      readText(value, r.notes);
    } else if (key == "warnings") {
      readStringList(value, r.warnings, reading);
    } else if (key == "errorSummary") {
      readStringList(value, r.errorSummary, reading);
    } else if (key == "artifactDir") {
      readText(value, r.artifactDir);
    } else if (key == "kind") {
      r.kind = enumValue<RunKind>(value);
    } else if (key == "relatedRunId") {
      readText(value, r.relatedRunId);
    } else {
      skip(value, typeOf(value));
    }
  });
}

// UploadRecord::fromJson.
std::optional<UploadRecord> readUpload(od::object& object, Reading& reading) {
  UploadRecord record;
  // Not an optional: g++ 12 takes its value for uninitialised at -O2.
  bool hasStore = false;
  StoreTarget store = StoreTarget::googlePlay;
  std::optional<std::string> projectId;
  std::optional<TimePoint> uploadedAt;
  forEachMember(object, [&](std::string_view key, od::value value) {
    if (key == "store") {
      od::json_type type = typeOf(value);
      std::optional<StoreTarget> known;
      if (type == od::json_type::string) {
        known = enumFromWire<StoreTarget>(stringOf(value));
      } else {
        skip(value, type);
      }
      hasStore = known.has_value();
      store = known.value_or(StoreTarget::googlePlay);
    } else if (key == "projectId") {
      readText(value, projectId);
    } else if (key == "uploadedAt") {
      uploadedAt = date(value, reading.dates);
    } else if (key == "versionName") {
      readText(value, record.versionName);
    } else if (key == "buildNumber") {
      record.buildNumber = integer(value);
    } else if (key == "channel") {
      readText(value, record.channel);
    } else if (key == "runId") {
      readText(value, record.runId);
    } else if (key == "gitCommit") {
      readText(value, record.gitCommit);
    } else if (key == "gitBranch") {
      readText(value, record.gitBranch);
    } else if (key == "tag") {
      readText(value, record.tag);
    } else if (key == "releaseNotes") {
      readText(value, record.releaseNotes);
    } else {
      skip(value, typeOf(value));
    }
  });
  if (!hasStore || !projectId || !uploadedAt) return std::nullopt;
  record.projectId = std::move(*projectId);
  record.store = store;
  record.uploadedAt = *uploadedAt;
  return record;
}

// Parses `text` in place (with room for the parser's padding) into
// `document`; whether its root is of `type`. A parse error throws Declined.
bool openDocument(std::string& text, od::parser& parser, od::document& document,
                  od::json_type type) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  take(parser.iterate(text.data(), text.size(), text.capacity()), document);
  od::json_type rootType{};
  take(document.type(), rootType);
  return rootType == type;
}

// The entries of the list under `listKey` of a root object, each read by
// `read(object, reading, entries)`.
template <typename Entry, typename Read>
std::optional<std::vector<Entry>> readHistory(std::string& text, std::string_view listKey,
                                              Read&& read) {
  try {
    od::parser parser;
    od::document document;
    if (!openDocument(text, parser, document, od::json_type::object)) return std::nullopt;
    od::object root;
    take(document.get_object(), root);
    std::vector<Entry> entries;
    Reading reading;
    forEachMember(root, [&](std::string_view key, od::value value) {
      if (key != listKey) {
        skip(value, typeOf(value));
        return;
      }
      entries.clear();
      entries.reserve(text.size() / kEntryBytes);
      forEachObject(value, [&](od::object& object) { read(object, reading, entries); });
    });
    // Anything after the object is an error of the general parser's to name.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return entries;
  } catch (const Declined&) {
    return std::nullopt;
  }
}

// A root list of objects, each read by `read(object, reading, entries)`;
// anything else in the list is declined.
template <typename Entry, typename Read>
std::optional<std::vector<Entry>> readList(std::string& text, Read&& read) {
  try {
    od::parser parser;
    od::document document;
    if (!openDocument(text, parser, document, od::json_type::array)) return std::nullopt;
    od::array list;
    take(document.get_array(), list);
    std::vector<Entry> entries;
    entries.reserve(text.size() / kEntryBytes);
    Reading reading;
    for (auto entry : list) {
      od::value element;
      take(std::move(entry), element);
      if (typeOf(element) != od::json_type::object) return std::nullopt;
      od::object object;
      take(element.get_object(), object);
      read(object, reading, entries);
    }
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return entries;
  } catch (const Declined&) {
    return std::nullopt;
  }
}

// ---- writing -------------------------------------------------------------------

// The depth of an object written as dumpJson(value) writes it, with no
// whitespace at all.
constexpr int kCompact = -1;

// Writes the members of one object as dumpJson(value, 2) does at the given
// depth: every member on a line of its own, indented two spaces per level; at
// kCompact as dumpJson(value) does.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_ += '{'; }

  void text(std::string_view key, std::string_view value) {
    name(key);
    appendJsonString(out_, value);
  }
  void optionalText(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void integer(std::string_view key, std::optional<int64_t> value) {
    if (!value) return;
    name(key);
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, *value);
    out_.append(digits, result.ptr);
  }
  void trueFlag(std::string_view key, bool value) {
    if (!value) return;
    name(key);
    out_ += "true";
  }
  template <LabeledEnum E>
  void enumeration(std::string_view key, E value) {
    text(key, wire(value));
  }
  void time(std::string_view key, LocalTimeFormatter& times, std::optional<TimePoint> value) {
    if (!value) return;
    name(key);
    out_ += '"';
    times.appendIso(out_, *value);
    out_ += '"';
  }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    list(key, values, [&](const std::string& value) { appendJsonString(out_, value); });
  }
  // A list of objects, each written by `write(element, depth)`.
  template <typename T, typename Write>
  void objects(std::string_view key, const std::vector<T>& values, Write&& write) {
    list(key, values,
         [&](const T& value) { write(value, depth_ == kCompact ? kCompact : depth_ + 2); });
  }

  void close() {
    if (!first_) {
      newline(depth_);
    }
    out_ += '}';
  }

 private:
  void name(std::string_view key) {
    out_ += first_ ? "" : ",";
    first_ = false;
    newline(depth_ + 1);
    out_ += '"';
    out_ += key;
    out_ += depth_ == kCompact ? "\":" : "\": ";
  }
  void newline(int depth) {
    if (depth_ == kCompact) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }
  // Empty lists are left out, as pruneJson leaves them out.
  template <typename T, typename Write>
  void list(std::string_view key, const std::vector<T>& values, Write&& write) {
    if (values.empty()) return;
    name(key);
    out_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      newline(depth_ + 2);
      write(values[i]);
    }
    newline(depth_ + 1);
    out_ += ']';
  }

  std::string& out_;
  int depth_;
  bool first_ = true;
};

// Artifact::toJson.
void writeArtifact(std::string& out, const Artifact& artifact, int depth) {
  ObjectWriter object(out, depth);
  object.enumeration("type", artifact.type);
  object.text("sourcePath", artifact.sourcePath);
  object.optionalText("storedPath", artifact.storedPath);
  object.integer("sizeBytes", artifact.sizeBytes);
  object.optionalText("sha256", artifact.sha256);
  object.enumeration("source", artifact.source);
  object.close();
}

// ChecklistItem::toJson.
void writeChecklistItem(std::string& out, LocalTimeFormatter& times, const ChecklistItem& item,
                        int depth) {
  ObjectWriter object(out, depth);
  object.text("key", item.key);
  object.text("label", item.label);
  object.trueFlag("done", item.done);
  object.time("doneAt", times, item.doneAt);
  object.close();
}

// BuildRun::toJson, member by member in its order.
void writeRun(std::string& out, LocalTimeFormatter& times, const BuildRun& run, int depth) {
  ObjectWriter object(out, depth);
  object.text("id", run.id);
  object.text("projectId", run.projectId);
  object.text("presetId", run.presetId);
  object.optionalText("projectName", run.projectName);
  object.optionalText("presetName", run.presetName);
  object.enumeration("platform", run.platform);
  object.enumeration("commandMode", run.commandMode);
  object.time("startedAt", times, run.startedAt);
  object.time("finishedAt", times, run.finishedAt);
  object.enumeration("status", run.status);
  object.integer("exitCode", run.exitCode);
  object.text("commandLine", run.commandLine);
  object.optionalText("versionName", run.versionName);
  object.integer("buildNumber", run.buildNumber);
  object.optionalText("gitBranch", run.gitBranch);
  object.optionalText("gitCommit", run.gitCommit);
  object.trueFlag("gitDirty", run.gitDirty);
  object.optionalText("logPath", run.logPath);
  object.optionalText("artifactDir", run.artifactDir);
  if (run.kind != RunKind::build) object.enumeration("kind", run.kind);
  object.optionalText("relatedRunId", run.relatedRunId);
  object.objects("artifacts", run.artifacts,
                 [&](const Artifact& artifact, int at) { writeArtifact(out, artifact, at); });
  object.objects("checklist", run.checklist, [&](const ChecklistItem& item, int at) {
    writeChecklistItem(out, times, item, at);
  });
  if (!run.notes.empty()) object.text("notes", run.notes);
  object.texts("warnings", run.warnings);
  object.texts("errorSummary", run.errorSummary);
  object.close();
}

const BuildRun& runOf(const BuildRun& run) { return run; }
const BuildRun& runOf(const std::shared_ptr<const BuildRun>& run) { return *run; }

template <typename Run>
std::string runsText(std::span<const Run> runs) {
  std::string out = "{\n  \"schemaVersion\": 1,\n  \"runs\": [";
  // About what a run with an artifact and a checklist takes.
  out.reserve(out.size() + runs.size() * 1800);
  LocalTimeFormatter times;
  for (size_t i = 0; i < runs.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    writeRun(out, times, runOf(runs[i]), 2);
  }
  out += runs.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

}  // namespace

std::optional<std::vector<BuildRun>> readRunsDocument(std::string& text) {
  return readHistory<BuildRun>(
      text, "runs", [](od::object& object, Reading& reading, std::vector<BuildRun>& out) {
        readRun(object, out.emplace_back(), reading);
      });
}

std::optional<std::vector<BuildRun>> readRunList(std::string& text) {
  return readList<BuildRun>(text,
                            [](od::object& object, Reading& reading, std::vector<BuildRun>& out) {
                              readRun(object, out.emplace_back(), reading);
                            });
}

std::optional<std::vector<UploadRecord>> readUploadsDocument(std::string& text) {
  return readHistory<UploadRecord>(
      text, "uploads", [](od::object& object, Reading& reading, std::vector<UploadRecord>& out) {
        if (auto record = readUpload(object, reading)) out.push_back(std::move(*record));
      });
}

std::string runsDocumentText(std::span<const std::shared_ptr<const BuildRun>> runs) {
  return runsText(runs);
}

std::string runsDocumentText(std::span<const BuildRun> runs) { return runsText(runs); }

void appendRunJson(std::string& out, LocalTimeFormatter& times, const BuildRun& run) {
  writeRun(out, times, run, kCompact);
}

}  // namespace anvilo
