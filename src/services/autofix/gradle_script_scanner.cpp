/*
 * Extracts facts about Kotlin and the compile SDK from the text of a Gradle script with shared
 * regular expressions, and converts them to and from JSON. inspect runs a separate search for each
 * fact, so one that is not found leaves its own field unset and does not disturb the others. The
 * script is not evaluated: a version held in a variable is not resolved.
 */
#include "services/autofix/gradle_script_scanner.h"

#include <charconv>

#include "core/regex.h"

namespace anvilo {

namespace {

const Regex& compileSdkPattern() {
  // Group 1 takes a literal number, group 2 the Flutter constant, and a match fills just one of
  // them: "compileSdkVersion 34" puts "34" into group 1. inspect depends on this numbering.
  static const Regex pattern(
      R"(compileSdk(?:Version)?\s*(?:=|\()?\s*(?:(\d+)|(flutter\.compileSdkVersion)))");
  return pattern;
}

const Regex& languageVersionPattern() {
  // Both spellings end in the same two groups: "1.8" in quotes and KotlinVersion.KOTLIN_1_8 each
  // give 1 and 8.
  static const Regex pattern(
      R"(languageVersion\s*(?:=|\.set\()?\s*(?:["']|(?:\S*KotlinVersion\.)?KOTLIN_)(\d+)[._](\d+))");
  return pattern;
}

// The plugin ids and the version-catalogue aliases of the Kotlin Android
// plugin, in a plugins block before any nested brace; an entry must start its
// line (or follow the opening brace) and end it (or the block).
const Regex& groovyKgpPattern() {
  // In the first branch \1 makes the closing quote equal the opening one. The lookahead at the end
  // rejects an entry followed by more text, so a line ending in "apply false" does not count as
  // applying the plugin.
  static const Regex pattern(
      R"(^[ \t]*apply[ \t]+plugin[ \t]*:[ \t]*(['"])(?:kotlin-android|org\.jetbrains\.kotlin\.android)\1)"
      R"(|^[ \t]*plugins[ \t]*\{[^{}]*?(?<=[\n{])[ \t]*(?:id|alias)(?:[ \t]*\(\s*|[ \t]+))"
      R"((['"](?:kotlin-android|org\.jetbrains\.kotlin\.android)['"]|libs\.plugins\.(?:android|kotlin)\.android))"
      R"((?:\s*\))?(?=[ \t]*(\n|$|\})))",
      RegexOptions{.multiLine = true});
  return pattern;
}

const Regex& kotlinKgpPattern() {
  // Kotlin script needs the parentheses that Groovy may omit. The last branch takes
  // kotlin("android") at the start of a line, whatever follows it.
  static const Regex pattern(
      R"(^[ \t]*plugins[ \t]*\{[^{}]*?(?<=[\n{])[ \t]*(?:id|alias)[ \t]*\(\s*)"
      R"((['"](?:kotlin-android|org\.jetbrains\.kotlin\.android)['"]|libs\.plugins\.(?:android|kotlin)\.android))"
      R"(\s*\)(?=[ \t]*(\n|$|\})))"
      R"(|^[ \t]*kotlin\(\s*["']android["']\s*\))",
      RegexOptions{.multiLine = true});
  return pattern;
}

}  // namespace

Json PluginAndroidInfo::toJson() const {
  Json json{{"hasAndroid", hasAndroid}, {"appliesKgp", appliesKgp}};
  if (languageVersion) json["languageVersion"] = *languageVersion;
  if (compileSdk) json["compileSdk"] = *compileSdk;
  if (compileSdkFromFlutter) json["compileSdkFromFlutter"] = true;
  return json;
}

PluginAndroidInfo PluginAndroidInfo::fromJson(const Json& json) {
  PluginAndroidInfo info;
  auto flag = [&json](std::string_view key) {
    const Json& value = jsonAt(json, key);
    return value.is_boolean() && value.get<bool>();
  };
  info.hasAndroid = flag("hasAndroid");
  info.appliesKgp = flag("appliesKgp");
  info.compileSdkFromFlutter = flag("compileSdkFromFlutter");
  if (const Json& version = jsonAt(json, "languageVersion"); version.is_string()) {
    info.languageVersion = version.get<std::string>();
  }
  if (const Json& sdk = jsonAt(json, "compileSdk"); sdk.is_number()) {
    info.compileSdk = sdk.is_number_float() ? integerFromReal(sdk.get<double>())
                                            : std::optional<int64_t>(sdk.get<int64_t>());
  }
  return info;
}

PluginAndroidInfo GradleScriptScanner::inspect(std::string_view text, bool kotlinScript,
                                               std::optional<std::string> file) {
  PluginAndroidInfo info;
  // Set for whatever text comes in, even an empty one, so call this only for a script that was
  // found.
  info.hasAndroid = true;
  if (std::optional<RegexMatch> sdk = compileSdkPattern().find(text)) {
    if (sdk->matched(1)) {
      const std::string_view digits = sdk->str(1);
      int64_t number = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), number);
      // A run of digits too long for int64_t gives an error from from_chars and leaves compileSdk
      // unset rather than wrong.
      if (error == std::errc() && end == digits.data() + digits.size()) info.compileSdk = number;
    }
    info.compileSdkFromFlutter = sdk->matched(2);
  }
  info.appliesKgp = appliesKgp(text, kotlinScript);
  info.languageVersion = languageVersionOf(text);
  info.file = std::move(file);
  return info;
}

bool GradleScriptScanner::appliesKgp(std::string_view text, bool kotlinScript) {
  return (kotlinScript ? kotlinKgpPattern() : groovyKgpPattern()).search(text);
}

std::optional<std::string> GradleScriptScanner::languageVersionOf(std::string_view text) {
  std::optional<RegexMatch> match = languageVersionPattern().find(text);
  if (!match) return std::nullopt;
  return std::string(match->str(1)) + "." + std::string(match->str(2));
}

}  // namespace anvilo
