#include "services/analysis_service.h"

#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/ansi.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Lines end at "\n", "\r\n" or a lone "\r", as the analyzer's progress output
// may use any of them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// The reason for an analyzer that failed without findings: its last words
// usually say why (a broken pubspec, a missing SDK).
std::string failureWithoutFindings(std::string_view output) {
  std::vector<std::string_view> lines = splitLines(trim(output));
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!isBlank(*line)) return "flutter analyze: " + std::string(trim(*line));
  }
  return "flutter analyze konnte nicht ausgeführt werden";
}

}  // namespace

boost::asio::awaitable<AnalysisResult> AnalysisService::analyze(Project project,
                                                                std::vector<std::string> extraPath,
                                                                ShellMode mode) const {
  fs::path folder = expandTilde(project.path);
  if (!fs::is_directory(folder)) co_return AnalysisResult::failed("Projektordner existiert nicht");
  if (!fs::exists(folder / "pubspec.yaml")) {
    co_return AnalysisResult::failed("Keine pubspec.yaml – nichts zu analysieren");
  }

  std::string command = commands_.analyzeCommand(detector_.usesFvm(project));
  StringMap environment = mergeEnv(extraPath, currentEnvironment(), project.defaultEnv);
  auto started = std::chrono::steady_clock::now();

  // Only a failure to start becomes a result; the exception is noted here
  // because co_await is not allowed inside a handler.
  std::optional<ShellResult> run;
  std::optional<std::string> startError;
  try {
    run = co_await runShellCommand(std::move(command), mode, timeLimit_, std::move(environment),
                                   folder);
  } catch (const std::system_error& error) {
    startError = error.code().message();
  }
  if (startError) {
    co_return AnalysisResult::failed("flutter analyze nicht startbar: " + *startError);
  }

  // A last line of standard output without its line break must not run into
  // the first line of standard error.
  std::string output = run->stdoutText;
  if (!output.empty() && output.back() != '\n' && output.back() != '\r') output += '\n';
  output += run->stderrText;
  std::vector<AnalysisIssue> issues = parseOutput(output);
  if (issues.empty() && run->exitCode == -1) {
    co_return AnalysisResult::failed("Analyse hat länger als 5 Minuten gebraucht");
  }
  if (issues.empty() && run->exitCode != 0) {
    co_return AnalysisResult::failed(failureWithoutFindings(output));
  }

  AnalysisResult result;
  result.issues = std::move(issues);
  result.checkedAt = std::chrono::system_clock::now();
  result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  result.exitCode = run->exitCode;
  co_return result;
}

std::vector<AnalysisIssue> AnalysisService::parseOutput(std::string_view output) {
  static const Regex pattern(
      R"(^\s*(error|warning|info)\s+[•\-]\s+(.+?)\s+[•\-]\s+(\S+)(?:\s+[•\-]\s+(\S+))?\s*$)",
      {.caseInsensitive = true});
  std::vector<AnalysisIssue> issues;
  for (std::string_view rawLine : splitLines(output)) {
    std::string line = stripAnsi(rawLine);
    auto match = pattern.find(line);
    if (!match) continue;
    auto severity = enumFromWire<AnalysisSeverity>(toLowerAscii(match->str(1)));
    if (!severity) continue;
    AnalysisIssue issue;
    issue.severity = *severity;
    issue.message = std::string(trim(match->str(2)));
    issue.location = std::string(trim(match->str(3)));
    if (match->matched(4)) issue.rule = std::string(trim(match->str(4)));
    issues.push_back(std::move(issue));
  }
  return issues;
}

}  // namespace anvilo
