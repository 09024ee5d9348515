/*
 * Defines the enumerations of the records and the generic code that turns their members into text
 * and back. An EnumTraits specialisation supplies a table with one row per member; wire(), label()
 * and toString() index that table by the member's numeric value, while enumFromWire() searches it
 * by text. The JSON and stream operators build on these functions, so a new enumeration needs only
 * its declaration and its traits. Because the templates depend on the traits only through their
 * parameter, specialisations may follow them or sit in other headers, as long as they precede
 * their first use.
 */
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// The closed vocabularies of the records. Every member travels as its wire
// string (equal to its name), shows under a German label, and an unknown wire
// string reads as the enumeration's fallback member. Members are declared in
// the order the screens list them.

enum class BuildPlatform { android, ios, web, macos, other };
// Keep the members of these enumerations without explicit values: they then count from 0, which is
// what lets enumMember() use a value as a table index.
enum class CommandMode { flutter, custom };
enum class OutputType { appbundle, apk, ipa, web, macos, custom };
enum class BuildModeOption { release, profile, debug };
// The declaration order is not the running order; order() holds the latter, so sorting by the enum
// value would put pubGet before clean.
enum class PreStep { pubGet, clean, buildRunner, podInstall, pubUpgrade };
enum class RunStatus { queued, running, success, failed, cancelled };
enum class RunKind { build, clean, upload, fix };
enum class AndroidUploadMode { none, api, supply, lane };
enum class IosUploadMode { none, altool, lane };
enum class WindowsUploadMode { none, partnerCenter };
enum class MacosUploadMode { none, appStore, github, webhook, artifact };
// webDir cannot be derived from a file ending, so artifactTypeFromPath() leaves it to be set by
// the caller.
enum class ArtifactType { aab, apk, ipa, msix, app, webDir, other };
enum class ShellMode { loginShell, direct };
enum class ArtifactSource { reported, flutterOutput, glob, expectedPath };

// One row of an enumeration's table. The views do not own their text; the tables here fill them
// with string literals, so views handed out by wire() and label() stay valid for the whole
// program.
template <typename E>
struct EnumMember {
  E value;
  // Stored and exchanged text: changing it makes existing JSON read as unknown, whereas the label
  // can change freely.
  std::string_view wire;
  std::string_view label;
};

// Specialised for every enumeration: `name`, `members` in declaration order and,
// where the enumeration has one, `fallback`.
template <typename E>
struct EnumTraits;

// Without a specialisation EnumTraits<E> is an incomplete type, so the requirement fails quietly
// and the concept is false. That keeps the templates below, to_json and operator<< among them,
// from applying to unrelated types.
template <typename E>
concept LabeledEnum = requires {
  EnumTraits<E>::name;
  EnumTraits<E>::members;
};

// Makes the fallback a compile-time demand: enumFromJson<PreStep>() is rejected because PreStep
// has none, and its callers must decide what an unknown text means.
template <typename E>
concept EnumWithFallback = LabeledEnum<E> && requires {
  EnumTraits<E>::fallback;
};

namespace detail {
// Checks at compile time that row i holds the member with value i. Swapped rows fail, and so does
// an array with more places than rows, since the filled-up row has value 0 at a later index. Only
// the rows of the table are compared, so a new member needs both its row and a larger array size.
template <typename E>
consteval bool membersInDeclarationOrder() {
  for (size_t i = 0; i < EnumTraits<E>::members.size(); ++i) {
    if (static_cast<size_t>(EnumTraits<E>::members[i].value) != i) return false;
  }
  return true;
}
}  // namespace detail

// Looks the row up by index instead of searching: RunStatus::failed has value 3 and gives
// members[3]. The index is not checked at run time, so the value must be a declared member; a
// number cast to the enumeration would need checking first.
template <LabeledEnum E>
constexpr const EnumMember<E>& enumMember(E value) {
  // Evaluated when the function is instantiated for E, so a wrongly ordered table stops the build
  // at its first use.
  static_assert(detail::membersInDeclarationOrder<E>(), "members must follow the declaration");
  return EnumTraits<E>::members[static_cast<size_t>(value)];
}

template <LabeledEnum E>
constexpr std::string_view wire(E value) {
  return enumMember(value).wire;
}

template <LabeledEnum E>
constexpr std::string_view label(E value) {
  return enumMember(value).label;
}

// All members in declaration order.
template <LabeledEnum E>
std::vector<E> enumValues() {
  std::vector<E> out;
  for (const auto& member : EnumTraits<E>::members) out.push_back(member.value);
  return out;
}

// The member whose wire string equals the text exactly (letter case included).
template <LabeledEnum E>
std::optional<E> enumFromWire(std::string_view text) {
  // A linear search, which suits tables of a few rows. Wire strings must be unique within a table,
  // as the first match wins.
  for (const auto& member : EnumTraits<E>::members) {
    if (member.wire == text) return member.value;
  }
  return std::nullopt;
}

// Lenient reading: anything but a known wire string gives the fallback.
template <EnumWithFallback E>
E enumFromJson(const Json& value) {
  // Must precede get_ref, which throws when the JSON value holds another type; a number, null or
  // list thus gives the fallback too.
  if (!value.is_string()) return EnumTraits<E>::fallback;
  // get_ref borrows the text without copying it. The view made from it is used only during the
  // search, so it cannot outlive the JSON value.
  return enumFromWire<E>(value.get_ref<const std::string&>()).value_or(EnumTraits<E>::fallback);
}

// "RunStatus.failed", for logs.
template <LabeledEnum E>
std::string toString(E value) {
  return std::string(EnumTraits<E>::name) + "." + std::string(wire(value));
}

// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// the enumerations. It is what lets code write json["action"] = action or push a member into an
// array; without it the library would store the member's number.
template <LabeledEnum E>
void to_json(Json& json, E value) {
  json = std::string(wire(value));
}

// Streams the qualified form from toString(), not the wire string, so this output is not meant to
// be read back by enumFromWire().
template <LabeledEnum E>
std::ostream& operator<<(std::ostream& out, E value) {
  return out << toString(value);
}

template <>
struct EnumTraits<BuildPlatform> {
  static constexpr std::string_view name = "BuildPlatform";
  // Lenient readers turn a platform they do not know into this member instead of losing the entry.
  static constexpr BuildPlatform fallback = BuildPlatform::other;
  static constexpr std::array<EnumMember<BuildPlatform>, 5> members{{
      {BuildPlatform::android, "android", "Android"},
      {BuildPlatform::ios, "ios", "iOS"},
      {BuildPlatform::web, "web", "Web"},
      {BuildPlatform::macos, "macos", "macOS"},
      {BuildPlatform::other, "other", "Sonstige"},
  }};
};

template <>
struct EnumTraits<CommandMode> {
  static constexpr std::string_view name = "CommandMode";
  static constexpr CommandMode fallback = CommandMode::flutter;
  static constexpr std::array<EnumMember<CommandMode>, 2> members{{
      {CommandMode::flutter, "flutter", "Flutter-Befehl"},
      {CommandMode::custom, "custom", "Eigenes Script"},
  }};
};

template <>
struct EnumTraits<OutputType> {
  static constexpr std::string_view name = "OutputType";
  static constexpr OutputType fallback = OutputType::custom;
  static constexpr std::array<EnumMember<OutputType>, 6> members{{
      {OutputType::appbundle, "appbundle", "App Bundle (.aab)"},
      {OutputType::apk, "apk", "APK (.apk)"},
      {OutputType::ipa, "ipa", "IPA (.ipa)"},
      {OutputType::web, "web", "Web"},
      {OutputType::macos, "macos", "macOS (.app)"},
      {OutputType::custom, "custom", "Eigenes Ergebnis"},
  }};
};

// These wire strings have a second use: flag() puts "--" before them and capitalized() raises
// their first letter. They must therefore stay lower-case and equal to the command-line flag
// names.
template <>
struct EnumTraits<BuildModeOption> {
  static constexpr std::string_view name = "BuildModeOption";
  static constexpr BuildModeOption fallback = BuildModeOption::release;
  static constexpr std::array<EnumMember<BuildModeOption>, 3> members{{
      {BuildModeOption::release, "release", "Release"},
      {BuildModeOption::profile, "profile", "Profile"},
      {BuildModeOption::debug, "debug", "Debug"},
  }};
};

// Deliberately without a fallback, since any substitute would be a real step to run;
// preStepsFromJson() drops unknown names instead.
template <>
struct EnumTraits<PreStep> {
  static constexpr std::string_view name = "PreStep";
  static constexpr std::array<EnumMember<PreStep>, 5> members{{
      {PreStep::pubGet, "pubGet", "pub get"},
      {PreStep::clean, "clean", "clean"},
      {PreStep::buildRunner, "buildRunner", "build_runner"},
      {PreStep::podInstall, "podInstall", "pod install"},
      {PreStep::pubUpgrade, "pubUpgrade", "pub upgrade"},
  }};
};

template <>
struct EnumTraits<RunStatus> {
  static constexpr std::string_view name = "RunStatus";
  // An unreadable status counts as finished without success, so such a run appears neither as
  // pending nor as successful.
  static constexpr RunStatus fallback = RunStatus::failed;
  static constexpr std::array<EnumMember<RunStatus>, 5> members{{
      {RunStatus::queued, "queued", "Wartet"},
      {RunStatus::running, "running", "Läuft"},
      {RunStatus::success, "success", "Erfolgreich"},
      {RunStatus::failed, "failed", "Fehlgeschlagen"},
      {RunStatus::cancelled, "cancelled", "Abgebrochen"},
  }};
};

template <>
struct EnumTraits<RunKind> {
  static constexpr std::string_view name = "RunKind";
  static constexpr RunKind fallback = RunKind::build;
  static constexpr std::array<EnumMember<RunKind>, 4> members{{
      {RunKind::build, "build", "Build"},
      {RunKind::clean, "clean", "Aufräumen"},
      {RunKind::upload, "upload", "Upload"},
      {RunKind::fix, "fix", "Reparatur"},
  }};
};

template <>
struct EnumTraits<AndroidUploadMode> {
  static constexpr std::string_view name = "AndroidUploadMode";
  // An unknown mode reads as no upload, so a damaged value cannot select an upload path; the other
  // upload modes follow the same rule.
  static constexpr AndroidUploadMode fallback = AndroidUploadMode::none;
  static constexpr std::array<EnumMember<AndroidUploadMode>, 4> members{{
      {AndroidUploadMode::none, "none", "Kein Upload"},
      {AndroidUploadMode::api, "api", "Google Play API"},
      {AndroidUploadMode::supply, "supply", "fastlane supply"},
      {AndroidUploadMode::lane, "lane", "Eigene fastlane-Lane"},
  }};
};

template <>
struct EnumTraits<IosUploadMode> {
  static constexpr std::string_view name = "IosUploadMode";
  static constexpr IosUploadMode fallback = IosUploadMode::none;
  static constexpr std::array<EnumMember<IosUploadMode>, 3> members{{
      {IosUploadMode::none, "none", "Kein Upload"},
      {IosUploadMode::altool, "altool", "xcrun altool"},
      {IosUploadMode::lane, "lane", "Eigene fastlane-Lane"},
  }};
};

template <>
struct EnumTraits<WindowsUploadMode> {
  static constexpr std::string_view name = "WindowsUploadMode";
  static constexpr WindowsUploadMode fallback = WindowsUploadMode::none;
  static constexpr std::array<EnumMember<WindowsUploadMode>, 2> members{{
      {WindowsUploadMode::none, "none", "Kein Upload"},
      {WindowsUploadMode::partnerCenter, "partnerCenter", "Partner Center API"},
  }};
};

template <>
struct EnumTraits<MacosUploadMode> {
  static constexpr std::string_view name = "MacosUploadMode";
  static constexpr MacosUploadMode fallback = MacosUploadMode::none;
  static constexpr std::array<EnumMember<MacosUploadMode>, 5> members{{
      {MacosUploadMode::none, "none", "Kein Upload"},
      {MacosUploadMode::appStore, "appStore", "Mac App Store"},
      {MacosUploadMode::github, "github", "GitHub-Release (DMG)"},
      {MacosUploadMode::webhook, "webhook", "HTTPS-Webhook (DMG)"},
      {MacosUploadMode::artifact, "artifact", "Ostrikon Artifact"},
  }};
};

template <>
struct EnumTraits<ArtifactType> {
  static constexpr std::string_view name = "ArtifactType";
  // The same member that artifactTypeFromPath() returns for an unrecognised ending, so both ways
  // of obtaining a type agree.
  static constexpr ArtifactType fallback = ArtifactType::other;
  static constexpr std::array<EnumMember<ArtifactType>, 7> members{{
      {ArtifactType::aab, "aab", "AAB"},
      {ArtifactType::apk, "apk", "APK"},
      {ArtifactType::ipa, "ipa", "IPA"},
      {ArtifactType::msix, "msix", "MSIX"},
      {ArtifactType::app, "app", "App"},
      {ArtifactType::webDir, "webDir", "Web-Ordner"},
      {ArtifactType::other, "other", "Datei"},
  }};
};

template <>
struct EnumTraits<ShellMode> {
  static constexpr std::string_view name = "ShellMode";
  // The two modes differ in the shell's -l flag, as their labels show: a login shell also reads
  // the user's login profile, which can change PATH.
  static constexpr ShellMode fallback = ShellMode::loginShell;
  static constexpr std::array<EnumMember<ShellMode>, 2> members{{
      {ShellMode::loginShell, "loginShell", "Login-Shell (/bin/zsh -lc)"},
      {ShellMode::direct, "direct", "Direkt (/bin/zsh -c)"},
  }};
};

template <>
struct EnumTraits<ArtifactSource> {
  static constexpr std::string_view name = "ArtifactSource";
  // Neither the first nor the last member, so reordering the table does not change what an unknown
  // source reads as.
  static constexpr ArtifactSource fallback = ArtifactSource::glob;
  static constexpr std::array<EnumMember<ArtifactSource>, 4> members{{
      {ArtifactSource::reported, "reported", "vom Script gemeldet"},
      {ArtifactSource::flutterOutput, "flutterOutput", "aus der Flutter-Ausgabe"},
      {ArtifactSource::glob, "glob", "über artifactGlobs"},
      {ArtifactSource::expectedPath, "expectedPath", "erwarteter Pfad"},
  }};
};

// Extra operations of single enumerations.

// "--release", "--profile", "--debug".
std::string flag(BuildModeOption mode);
// "Release", "Profile", "Debug".
std::string capitalized(BuildModeOption mode);

// The rank in which pre-steps run: clean, pub get, pub upgrade, build_runner, pod install.
int order(PreStep step);
// All pre-steps in the order they run.
std::vector<PreStep> orderedPreSteps();
// A sorted copy (by rank, stable); duplicates stay.
std::vector<PreStep> sortedPreSteps(std::vector<PreStep> steps);
// The known pre-steps of a JSON list in their given order; unknown entries are dropped.
std::vector<PreStep> preStepsFromJson(const Json& value);
// Pre-steps as their wire strings, in list order.
Json preStepsToJson(const std::vector<PreStep>& steps);

// The type that a file name's ending gives (".aab", ".apk", ".ipa", ".msix…",
// ".app"), any letter case; else `other`. Never `webDir`: callers type web folders.
ArtifactType artifactTypeFromPath(std::string_view path);

// The macOS upload modes offered in the screens.
std::vector<MacosUploadMode> availableMacosUploadModes();

}  // namespace anvilo
