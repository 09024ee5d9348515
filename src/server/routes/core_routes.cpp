/*
 * Answers the core API requests by reading or changing the BackendState and returning JSON, or
 * nothing for a 204. registerCoreRoutes binds the handlers to methods and paths; a handler takes
 * its input from the ApiRequest, and refusals leave it as exceptions. Configuration and settings
 * changes pass through requireSaved before the answer is built from the state as it then stands.
 * Log files, the pubspec and the encoding of the run list are handled on the blocking executor
 * with values handed over beforehand, so that work does not touch the state.
 */
#include "server/routes/core_routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/artifact_root.h"
#include "core/file_io.h"
#include "core/home_io.h"
#include "core/on_pool.h"
#include "core/regex.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "models/log_line.h"
#include "models/settings.h"
#include "models/upload_record.h"
#include "server/api_router.h"
#include "server/routes/build_routes.h"
#include "server/routes/core_lookups.h"
#include "server/run_list_cache.h"
#include "server/streaming_log_store.h"
#include "services/pubspec_service.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Answer = RouteAnswer;

// Lets a plain lambda return a finished JSON value as a RouteAnswer. The value is a by-value
// parameter because the awaitable starts only when awaited, and by then a reference to the
// caller's temporary would dangle.
Answer answer(Json json) { co_return json; }

// A log file longer than this is answered with its last lines only.
constexpr size_t kLogWindow = 20000;

// A change is in the state either way; a save that did not happen is the
// request's failure, so the screen does not claim it was stored.
void requireSaved(const Result<Unit, JsonStoreError>& saved) {
  if (saved.isErr()) throw ApiException(500, saved.error().display(), "io");
}

// ---- configuration -----------------------------------------------------------

Json configAnswer(const BackendState& state) { return configStateJson(state.config().value()); }

Answer getConfig(BackendState& state, ApiRequest) { co_return configAnswer(state); }

Answer reloadConfig(BackendState& state, ApiRequest) {
  // The outcome of the load is not turned into an error status here; the client sees it in the
  // answered state, whose JSON carries loadErrorMessage.
  state.config().load();
  co_return configAnswer(state);
}

Answer clearSaveError(BackendState& state, ApiRequest) {
  state.config().clearSaveError();
  co_return std::nullopt;
}

Answer putProject(BackendState& state, ApiRequest request) {
  const std::string id = request.param("id");
  Project project = Project::fromJson(request.json());
  requireNoNulInPath(project.path, "path");
  // upsertProject gets only the project, so the body's id decides what is written. Without this
  // check, a PUT to project "a" with a body for "b" would change "b".
  if (project.id != id) {
    throw ApiException::badRequest("ID im Pfad und im Projekt unterscheiden sich.");
  }
  requireSaved(state.config().upsertProject(project));
  co_return configAnswer(state);
}

Answer deleteProject(BackendState& state, ApiRequest request) {
  // No lookup goes before the delete, so this handler raises no 404 of its own for an unknown id.
  requireSaved(state.config().deleteProject(request.param("id")));
  co_return configAnswer(state);
}

Answer reorderProjects(BackendState& state, ApiRequest request) {
  const int64_t oldIndex = request.field<int64_t>("oldIndex");
  const int64_t newIndex = request.field<int64_t>("newIndex");
  // The count is made signed so that both bounds compare correctly with a negative index. With
  // three projects, oldIndex 0 to 2 pass, while -1 and 3 answer 400.
  const auto count = static_cast<int64_t>(state.currentConfig().projects.size());
  if (oldIndex < 0 || oldIndex >= count) {
    throw ApiException::badRequest("Position " + std::to_string(oldIndex) + " gibt es nicht.");
  }
  requireSaved(state.config().reorderProjects(oldIndex, newIndex));
  co_return configAnswer(state);
}

Answer putArtifactRoot(BackendState& state, ApiRequest request) {
  std::string root = request.field<std::string>("root");
  // The refusal is itself the message for the 400. It is checked before the state is touched, so a
  // refused root leaves the configuration as it was.
  if (std::optional<std::string> refusal = artifactRootRefusal(root, defaultHomeDirectory())) {
    throw ApiException::badRequest(std::move(*refusal));
  }
  requireSaved(state.config().setArtifactRoot(std::move(root)));
  co_return configAnswer(state);
}

Answer putPreset(BackendState& state, ApiRequest request) {
  // The body's own id decides which preset is replaced; the path's preset id
  // plays no part.
  const Project project = projectOr404(state, request.param("id"));
  // The body is read only after the project was found, so this handler answers an unknown project
  // with 404 whatever the body holds.
  BuildPreset preset = BuildPreset::fromJson(request.json());
  requireSaved(state.config().upsertPreset(project.id, preset));
  co_return configAnswer(state);
}

Answer deletePreset(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.param("id"));
  // Only the project is looked up beforehand; a preset id the project does not have raises no 404
  // here.
  requireSaved(state.config().deletePreset(project.id, request.param("presetId")));
  co_return configAnswer(state);
}

// ---- settings ----------------------------------------------------------------

Answer getSettings(BackendState& state, ApiRequest) { co_return state.currentSettings().toJson(); }

Answer putSettings(BackendState& state, ApiRequest request) {
  // The answer below is read back from the state instead of echoing the request, so the client
  // gets the settings now in force.
  requireSaved(state.settings().update(AppSettings::fromJson(request.json())));
  co_return state.currentSettings().toJson();
}

// ---- runs --------------------------------------------------------------------

// The list is large (thousands of runs) and asked for often, but changes
// seldom: it is encoded once per change, on the pool, by the cache the route
// holds.
asio::awaitable<std::shared_ptr<const EncodedJson>> listRuns(BackendState& state,
                                                             std::shared_ptr<RunListCache> cache,
                                                             ApiRequest) {
  // Taken on the event loop before the work moves to the pool, so the encoder has its own list and
  // need not read the state from another thread.
  RunList runs = state.runs().value();
  asio::awaitable<std::shared_ptr<const EncodedJson>> encoding =
      RunListCache::encodeOnPool(std::move(cache), std::move(runs), state.blockingExecutor());
  co_return co_await std::move(encoding);
}

Answer historyMeta(BackendState& state, ApiRequest) {
  co_return Json{{"corruptBackupPath", jsonOrNull(state.runs().corruptBackupPath())}};
}

Answer getRun(BackendState& state, ApiRequest request) {
  co_return runOr404(state, request.param("id")).toJson();
}

Answer deleteRun(BackendState& state, ApiRequest request) {
  // Answers 204 without looking the run up or checking a save. The same holds for the notes and
  // checklist handlers; flushRuns is where a failed save of the runs becomes an error answer.
  state.runs().remove(request.param("id"));
  co_return std::nullopt;
}

Answer putRunNotes(BackendState& state, ApiRequest request) {
  const std::string id = request.param("id");
  state.runs().setNotes(id, request.field<std::string>("notes"));
  co_return std::nullopt;
}

Answer toggleChecklistItem(BackendState& state, ApiRequest request) {
  state.runs().toggleChecklistItem(request.param("id"), request.param("key"));
  co_return std::nullopt;
}

Answer flushRuns(BackendState& state, ApiRequest) {
  // Waits for the flush to finish, so a 204 means that it reported no error.
  requireSaved(co_await state.runs().flush());
  co_return std::nullopt;
}

// ---- logs --------------------------------------------------------------------

// The run's log file when it has one and something is there.
std::optional<fs::path> existingLogFile(const BuildRun& run) {
  // A missing path and an empty one both count as having no log.
  if (!run.logPath || run.logPath->empty()) return std::nullopt;
  fs::path file(expandTilde(*run.logPath));
  std::error_code error;
  // With the error_code overload, a path that cannot be examined yields false instead of throwing,
  // and so is treated like an absent file.
  if (!fs::exists(file, error)) return std::nullopt;
  return file;
}

std::string readLogFile(const fs::path& file) {
  std::string content;
  // The file can vanish or be unreadable although existingLogFile found it, so a failure is thrown
  // and never passes for an empty log.
  if (std::error_code error = readWholeFile(file, content)) {
    throw std::runtime_error("Logdatei nicht lesbar: " + error.message() + " (" + file.string() +
                             ")");
  }
  return content;
}

// One line of a log file as the run wrote it ("12:00:01.250 [err] text"); any
// other line is standard output as it stands. The time of day in the file has
// no date, so the line is stamped with the moment it is read.
LogLine parseLogFileLine(std::string_view line) {
  // Static, so the pattern is compiled once; C++ makes that first initialisation safe when several
  // pool threads arrive together. Group 5 is the stream tag and group 6 the text. Only one space
  // after the bracket is swallowed, so further indentation stays in the text.
  static const Regex pattern(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) \[(out|err|av)\] ?(.*)$)");
  if (std::optional<RegexMatch> match = pattern.find(line)) {
    return LogLine(logStreamFromTag(match->str(5)), std::string(match->str(6)));
  }
  return LogLine(LogStream::stdOut, std::string(line));
}

// `total` counts the lines of the whole file, not just those kept in `lines`; runLog derives the
// dropped count from the difference.
struct LogTail {
  std::vector<LogLine> lines;
  uint64_t total = 0;
};

// The file's last `window` lines and its number of lines. A line break at the
// very end starts no further line; a carriage return before a line break is
// dropped.
LogTail readLogTail(const fs::path& file, size_t window) {
  // The views collected below point into this string, so it must stay alive and unchanged until
  // the kept lines are copied into LogLine objects.
  const std::string content = readLogFile(file);
  std::vector<std::string_view> lines;
  std::string_view rest(content);
  // For "a\r\nb\n" this yields "a" and "b": after the last break nothing remains and the loop ends
  // with a total of 2. An empty line in the middle is still counted. Without a final break, `end`
  // is npos, substr takes the remainder and the break leaves the loop.
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  LogTail tail;
  tail.total = lines.size();
  // The comparison keeps the unsigned subtraction from wrapping for short files. With a window of
  // 20000, a file of 25000 lines starts at index 5000 and one of 300 at 0. Only lines from there
  // on go through the regex.
  const size_t first = lines.size() > window ? lines.size() - window : 0;
  tail.lines.reserve(lines.size() - first);
  for (size_t i = first; i < lines.size(); ++i) tail.lines.push_back(parseLogFileLine(lines[i]));
  return tail;
}

// Gives the live buffer and the log file the same answer shape, so a client need not know which
// one was the source.
Json logAnswer(const std::vector<LogLine>& lines, uint64_t dropped, uint64_t total) {
  Json list = Json::array();
  for (const LogLine& line : lines) list.push_back(line.toJson());
  return Json{{"lines", std::move(list)}, {"dropped", dropped}, {"total", total}};
}

Answer runLog(BackendState& state, ApiRequest request) {
  const std::string id = request.param("id");
  // A live buffer is the fresher source, also for a run the history does not
  // (yet) hold.
  if (std::shared_ptr<LogBuffer> buffer = state.logStore().lookup(id)) {
    // There is no co_await between here and the answer, so no other handler on the event loop can
    // run between reading the counts and the lines.
    const uint64_t dropped = buffer->dropped();
    uint64_t total = dropped + buffer->length();
    // A streaming buffer reports its own total, which takes precedence. For other buffers the sum
    // stands: 5 dropped and 10 held make 15.
    if (const auto* streaming = dynamic_cast<const StreamingLogBuffer*>(buffer.get())) {
      total = streaming->total();
    }
    co_return logAnswer(buffer->lines(), dropped, total);
  }
  const BuildRun run = runOr404(state, id);
  std::optional<fs::path> file = existingLogFile(run);
  // A known run without a log file gets an empty log, not an error; runLogText answers 404 in the
  // same case.
  if (!file) co_return logAnswer({}, 0, 0);
  // The path is copied into the closure, so the pool work does not depend on this coroutine's
  // locals.
  auto read = [file = *file] { return readLogTail(file, kLogWindow); };
  LogTail tail = co_await onPool(state.blockingExecutor(), std::move(read));
  // Never negative, as the tail is part of the total: 25000 lines with 20000 kept give 5000
  // dropped.
  const uint64_t dropped = tail.total - tail.lines.size();
  co_return logAnswer(tail.lines, dropped, tail.total);
}

Answer runLogText(BackendState& state, ApiRequest request) {
  // Unlike runLog, this does not ask for a live buffer: the run must be in the history, and the
  // text is the whole file, without the line window or any parsing.
  const BuildRun run = runOr404(state, request.param("id"));
  std::optional<fs::path> file = existingLogFile(run);
  if (!file) throw ApiException::notFound("Zu diesem Lauf gibt es keine Logdatei.");
  auto read = [file = *file] { return readLogFile(file); };
  std::string text = co_await onPool(state.blockingExecutor(), std::move(read));
  co_return Json{{"text", std::move(text)}};
}

// ---- uploads and store lookup --------------------------------------------------

Answer listUploads(BackendState& state, ApiRequest) {
  Json list = Json::array();
  for (const UploadRecord& record : state.uploadHistory().value()) list.push_back(record.toJson());
  co_return list;
}

Answer storeLookup(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.param("id"));
  const std::string* refresh = request.query.find("refresh");
  // Must come before the lookup below, so that the lookup does not find the entry to be refreshed.
  // Only the exact value "1" counts; "refresh=true" changes nothing.
  if (refresh != nullptr && *refresh == "1") state.dropStoreLookup(project.id);
  // `project` is a local copy, so its id stays valid while the coroutine is suspended here, even
  // if the configuration changes meanwhile.
  std::map<StoreTarget, StoreLookup> lookup = co_await state.storeLookup(project.id);
  Json stores = Json::object();
  for (const auto& [store, entry] : lookup) stores[std::string(wire(store))] = entry.toJson();
  co_return stores;
}

// ---- path checks ---------------------------------------------------------------

// The file is the customer's and may be anything; it is read on the pool.
Answer pubspecVersion(BackendState& state, ApiRequest request) {
  fs::path folder = expandTilde(request.pathField("path"));
  // The conversion to JSON happens inside the closure too, so only the finished value returns to
  // the event loop.
  auto read = [folder = std::move(folder)] { return PubspecService::readVersion(folder).toJson(); };
  co_return co_await onPool(state.blockingExecutor(), std::move(read));
}

Answer pathExists(BackendState&, ApiRequest request) {
  const fs::path path(expandTilde(request.pathField("path")));
  std::error_code error;
  // Both checks follow symbolic links and report false instead of throwing when the path is absent
  // or cannot be examined. Something that is neither, such as a socket, also gives false twice.
  const bool file = fs::is_regular_file(path, error);
  const bool directory = fs::is_directory(path, error);
  co_return Json{{"file", file}, {"directory", directory}};
}

}  // namespace

void registerCoreRoutes(ApiRouter& router, BackendState& state, EventHub&,
                        std::shared_ptr<RunListCache> runList) {
  // The router is captured by reference and asked per request, so the list also names routes
  // registered after this one.
  router.get("/", [&router](ApiRequest) {
    return answer(Json{{"name", "qv Anvilo"},
                       {"version", 1},
                       {"home", defaultHomeDirectory()},
                       {"routes", router.routes()}});
  });
  router.get("/config", over(state, getConfig));
  router.post("/config/reload", over(state, reloadConfig));
  router.post("/config/clear-save-error", over(state, clearSaveError));
  router.put("/config/projects/:id", over(state, putProject));
  router.del("/config/projects/:id", over(state, deleteProject));
  router.post("/config/projects/reorder", over(state, reorderProjects));
  router.put("/config/artifact-root", over(state, putArtifactRoot));
  router.put("/config/projects/:id/presets/:presetId", over(state, putPreset));
  router.del("/config/projects/:id/presets/:presetId", over(state, deletePreset));
  router.get("/settings", over(state, getSettings));
  router.put("/settings", over(state, putSettings));
  // The lambda keeps one reference to the cache and passes a copy to each request, so the cache
  // stays alive while an encoding is under way.
  router.getEncoded("/runs", [&state, cache = std::move(runList)](ApiRequest request) {
    return listRuns(state, cache, std::move(request));
  });
  router.get("/history/meta", over(state, historyMeta));
  router.get("/runs/:id", over(state, getRun));
  router.del("/runs/:id", over(state, deleteRun));
  router.put("/runs/:id/notes", over(state, putRunNotes));
  router.post("/runs/:id/checklist/:key/toggle", over(state, toggleChecklistItem));
  // "/runs/:id" has the same shape, but it is registered for GET and DELETE only, so this POST is
  // not taken for a run with the id "flush". "/config/projects/reorder" relies on the same
  // difference in method.
  router.post("/runs/flush", over(state, flushRuns));
  router.get("/runs/:id/log", over(state, runLog));
  router.get("/runs/:id/log/text", over(state, runLogText));
  router.get("/uploads", over(state, listUploads));
  router.get("/projects/:id/store-lookup", over(state, storeLookup));
  // Called at this point because registration order is the router's matching order; moving it
  // would change the order of the routes.
  registerBuildRoutes(router, state);
  router.post("/fs/pubspec-version", over(state, pubspecVersion));
  router.post("/fs/exists", over(state, pathExists));
}

}  // namespace anvilo
