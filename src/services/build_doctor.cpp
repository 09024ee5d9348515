/*
 * Turns the output of a failed build into a list of known failures with commands that may repair
 * them. collectLog joins a run's error summary with the end of its log file, and diagnose tests
 * that text against a fixed catalogue of patterns. Catalogue and compiled matchers are built once
 * on first use, shared by later calls, and paired by index, so both must keep the same order.
 * Matching first looks for plain text in a lower-cased copy of the log and runs the regular
 * expression only on lines that contain it. Commands hold placeholders until diagnose fills them
 * in for the given project.
 */
#include "services/build_doctor.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "core/regex.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "core/utf8.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Inserted into commands as flutterExecutable returns it, without quoting, whereas the pod folder
// is passed through shQuote first.
constexpr std::string_view kFlutterPlaceholder = "{{flutter}}";
constexpr std::string_view kPodDirPlaceholder = "{{podDir}}";

// The braces fill FixOption by position, so the order here must follow the order of its fields.
FixOption option(std::string label, std::string explanation, std::vector<CommandStep> commands,
                 bool needsTerminal = false) {
  return FixOption{std::move(label), std::move(explanation), std::move(commands), needsTerminal};
}

// Steps are written command first, as they read in a terminal.
CommandStep step(std::string command, std::string label) {
  // Swaps the two arguments, because CommandStep holds the label first. Both are strings, so a
  // mix-up would compile and show the command as the label.
  return CommandStep{std::move(label), std::move(command)};
}

// The order of entries is the order in which diagnose reports them. Patterns are regular
// expressions matched without regard to case within a single line, so a dot meant literally needs
// a backslash. Placeholders are filled in only inside commands; in a title, label or explanation
// they would stay visible.
std::vector<KnownFailure> makeCatalogue() {
  std::vector<KnownFailure> entries;

  entries.push_back({
      .id = "cocoapods_broken",
      .title = "CocoaPods ist installiert, aber nicht lauffähig",
      .cause = "CocoaPods wurde mit einer anderen Ruby-Version installiert als der, die es gerade "
               "aufruft. Typisch nach einem macOS-Update oder nachdem Homebrew Ruby aktualisiert "
               "hat. Flutter überspringt dann `pod install` und bricht beim Archivieren ab.",
      .patterns = {R"(CocoaPods is installed but broken)",
                   R"(CocoaPods not installed or not in valid state)",
                   R"(You appear to have CocoaPods installed but it is not working)"},
      .options =
          {option("Über Homebrew neu installieren",
                  "Homebrew bringt sein eigenes Ruby mit – damit passen Installation und Aufruf "
                  "wieder zusammen. Kein Administrator-Passwort nötig.",
                  {step("brew install cocoapods", "CocoaPods installieren"),
                   step("pod --version", "Version prüfen")}),
           option("Als Gem neu installieren",
                  "Der klassische Weg. Braucht das Administrator-Passwort und deshalb ein echtes "
                  "Terminal – die App kann das nicht abfragen.",
                  {step("sudo gem install cocoapods", "CocoaPods als Gem")},
                  /*needsTerminal=*/true)},
      .action = FixAction::none,
      .retryHint = true,
      .docUrl = "https://guides.cocoapods.org/using/getting-started.html#installation",
  });

  // The exclusion looks at the whole log, not just the matching line: one line saying that
  // CocoaPods is installed but broken suppresses this entry, wherever it stands. The two "command
  // not found" patterns cover bash, which puts the name first, and zsh, which puts it last.
  entries.push_back({
      .id = "cocoapods_missing",
      .title = "CocoaPods fehlt",
      .cause = "Ein iOS- oder macOS-Build braucht CocoaPods, um die nativen Abhängigkeiten der "
               "Plugins einzubinden.",
      .patterns = {R"(CocoaPods not installed)", R"(pod: command not found)",
                   R"(command not found: pod)"},
      .excludePatterns = {R"(CocoaPods is installed but broken)"},
      .options = {option("Über Homebrew installieren", "Der Weg ohne Administrator-Passwort.",
                         {step("brew install cocoapods", "CocoaPods installieren")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  // Each step that needs the pod folder changes into it itself, and the removal names its paths
  // from the project root, so no step relies on a folder change made by the one before.
  entries.push_back({
      .id = "pods_out_of_sync",
      .title = "Podfile.lock passt nicht zum installierten Stand",
      .cause = "Die Abhängigkeiten haben sich geändert (neues Plugin, `pub upgrade`), aber `pod "
               "install` lief seitdem nicht. Xcode baut deshalb gegen einen Stand, den es nicht "
               "gibt.",
      .patterns = {R"(The sandbox is not in sync with the Podfile\.lock)", R"(run 'pod install')"},
      .options = {option("pod install nachholen",
                         "Bringt den Pods-Ordner auf den Stand der Podfile.lock.",
                         {step("cd {{podDir}} && pod install", "pod install")}),
                  option(
                      "Pods komplett neu aufbauen",
                      "Wenn `pod install` allein nicht reicht – löscht Pods und Podfile.lock und "
                      "lädt alles neu. Dauert länger.",
                      {step("rm -rf {{podDir}}/Pods {{podDir}}/Podfile.lock", "Pods entfernen"),
                       step("cd {{podDir}} && pod install", "pod install")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  // The index has to be refreshed before the install, since the install resolves versions against
  // the local index and would otherwise fail on the same missing version.
  entries.push_back({
      .id = "pod_repo_outdated",
      .title = "Der lokale CocoaPods-Index ist veraltet",
      .cause = "CocoaPods sucht eine Version, die es in seinem lokalen Index noch nicht gibt. Der "
               "Index wird nicht automatisch aktualisiert.",
      .patterns = {R"(CocoaPods could not find compatible versions)", R"(pod repo update)",
                   R"(try `pod repo update`)"},
      .options = {option("Index aktualisieren und neu auflösen",
                         "Lädt den Paketindex neu. Beim ersten Mal dauert das einige Minuten.",
                         {step("cd {{podDir}} && pod repo update", "pod repo update"),
                          step("cd {{podDir}} && pod install", "pod install")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  // The "\s*" parts could also match a line break, so a hit in the whole log may span two lines.
  // LineMatcher therefore accepts a hit only if one line matches by itself.
  entries.push_back({
      .id = "fvm_sdk_missing",
      .title = "Die für das Projekt festgelegte Flutter-Version fehlt",
      .cause = "In `.fvmrc` steht eine Version, die fvm lokal nicht vorliegen hat – typisch nach "
               "einem frischen Checkout oder einem Versionswechsel.",
      .patterns = {R"(SDK Version\s*:\s*\S+\s*is not installed)",
                   R"(Flutter SDK: SDK Version .* is not installed)"},
      .options = {option("Version installieren",
                         "Lädt genau die Version, die in `.fvmrc` steht. Beim ersten Mal ein "
                         "vollständiger SDK-Download.",
                         {step("fvm install", "fvm install")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  entries.push_back({
      .id = "fvm_missing",
      .title = "fvm ist nicht auffindbar",
      .cause = "Entweder fehlt fvm, oder die Login-Shell dieser App sieht es nicht. Eine per "
               "Finder gestartete GUI-App erbt den PATH aus `~/.zshrc` nicht automatisch.",
      .patterns = {R"(fvm: command not found)", R"(command not found: fvm)"},
      .options = {option("fvm über Homebrew installieren",
                         "Ist fvm bereits installiert, hilft stattdessen ein PATH-Eintrag unter "
                         "Einstellungen → Toolchain.",
                         {step("brew tap leoafarias/fvm", "Tap hinzufügen"),
                          step("brew install fvm", "fvm installieren")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  entries.push_back({
      .id = "gradle_daemon",
      .title = "Der Gradle-Daemon ist weggebrochen",
      .cause = "Ein Daemon aus einem früheren (abgebrochenen) Build hängt oder hat zu wenig "
               "Speicher bekommen. Er überlebt das Ende des Builds.",
      .patterns = {R"(Gradle build daemon disappeared)",
                   R"(Could not connect to the Gradle daemon)",
                   R"(Unable to start the daemon process)"},
      .options = {option("Daemons stoppen",
                         "Beim nächsten Build startet ein frischer Daemon. Der erste Build danach "
                         "dauert etwas länger.",
                         {step("cd android && ./gradlew --stop", "gradlew --stop")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  // Has no commands of its own; the way on is the toolchainCheck action. An entry may leave its
  // options empty, and diagnose then simply has nothing to fill in.
  entries.push_back({
      .id = "jdk_incompatible",
      .title = "Das JDK passt nicht zur Gradle-Version",
      .cause = "Gradle läuft mit einem JDK, das es noch nicht kennt – typisch nach einem Java- "
               "oder Android-Studio-Update. „Unsupported class file major version 69\" heißt JDK "
               "25, 68 heißt JDK 24 (Version minus 44). Der Versions-Check zeigt, welches JDK "
               "Flutter nutzt, und stellt auf ein passendes um oder hebt Gradle an.",
      .patterns = {R"(Unsupported class file major version \d+)",
                   R"(Your build is currently configured to use incompatible Java)",
                   R"(Android Gradle plugin requires Java \d+ to run)"},
      .action = FixAction::toolchainCheck,
      .retryHint = true,
      .docUrl = "https://docs.gradle.org/current/userguide/compatibility.html",
  });

  entries.push_back({
      .id = "gradle_too_old_for_agp",
      .title = "Gradle ist zu alt für das Android-Gradle-Plugin",
      .cause = "Jede AGP-Version verlangt eine Mindestversion von Gradle. Meist passiert das, wenn "
               "AGP angehoben wurde, der Gradle-Wrapper aber nicht.",
      .patterns = {R"(Minimum supported Gradle version is [\d.]+)"},
      .action = FixAction::toolchainCheck,
      .retryHint = true,
      .docUrl = "https://developer.android.com/build/releases/gradle-plugin#updating-gradle",
  });

  entries.push_back({
      .id = "no_space",
      .title = "Die Platte ist voll",
      .cause = "Mehrere Kundenvarianten desselben Projekts sammeln schnell zweistellige Gigabyte "
               "an Zwischenergebnissen an.",
      .patterns = {R"(No space left on device)", R"(There is not enough space on the disk)"},
      .action = FixAction::cleanDialog,
      .retryHint = true,
  });

  entries.push_back({
      .id = "xcode_signing",
      .title = "Xcode kann nicht signieren",
      .cause = "Team, Bundle-ID oder Provisioning-Profil passen nicht zusammen. Das lässt sich nur "
               "in Xcode selbst geradeziehen – über die Shell gibt es keinen verlässlichen Weg.",
      .patterns = {R"(requires a development team)", R"(No profiles for '.*' were found)",
                   R"(Code Signing Error)", R"(No signing certificate .* found)"},
      .options = {option("Projekt in Xcode öffnen",
                         "Runner → Signing & Capabilities: Team wählen, Bundle-ID prüfen. Danach "
                         "hier erneut bauen.",
                         {step("open {{podDir}}/Runner.xcworkspace", "Xcode öffnen")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  entries.push_back({
      .id = "keystore_missing",
      .title = "Der Android-Keystore fehlt",
      .cause = "Die in `key.properties` bzw. `build.gradle` hinterlegte Keystore-Datei liegt nicht "
               "am erwarteten Ort. Sie gehört nicht ins Repository und fehlt deshalb nach einem "
               "frischen Checkout.",
      .patterns = {R"(Keystore file .* not found)",
                   R"(keystore\.jks.*\(No such file or directory\))"},
      .action = FixAction::none,
      .retryHint = false,
  });

  // Shows how the plain text for the quick test is picked: the second pattern yields "because " (8
  // characters), " depends on " (12) and " which depends on" (17), and the longest one is used.
  entries.push_back({
      .id = "version_solving",
      .title = "Die Abhängigkeiten lassen sich nicht auflösen",
      .cause = "Zwei Pakete verlangen unvereinbare Versionen. `pub get` kann daraus nichts machen, "
               "`pub upgrade` darf die Lock-Datei neu schreiben und findet oft eine Kombination.",
      .patterns = {R"(version solving failed)", R"(Because .* depends on .* which depends on)"},
      .options = {option("Abhängigkeiten neu auflösen",
                         "Schreibt `pubspec.lock` neu. Damit ändern sich womöglich Versionen, die "
                         "bisher funktioniert haben – danach einmal testen.",
                         {step("{{flutter}} pub upgrade", "pub upgrade")})},
      .action = FixAction::none,
      .retryHint = true,
  });

  // The entry offers neither commands nor an action, so the title and the cause carry all the
  // help.
  entries.push_back({
      .id = "version_code_used",
      .title = "Diese Build-Nummer gibt es im Store schon",
      .cause = "Play Console und App Store Connect nehmen jede Build-Nummer nur einmal an. Der "
               "Build selbst ist in Ordnung – er braucht nur eine höhere Nummer.",
      .patterns = {R"(Version code \d+ has already been used)",
                   R"(The bundle version .* has already been used)",
                   R"(ENTITY_ERROR\.ATTRIBUTE\.INVALID\.DUPLICATE)"},
      .action = FixAction::none,
      .retryHint = false,
  });

  entries.push_back({
      .id = "asc_auth",
      .title = "Der Store nimmt die Zugangsdaten nicht an",
      .cause = "Key-ID, Issuer-ID und Schlüsseldatei gehören nicht zusammen, oder der "
               "Service-Account hat in der Konsole keine Rechte auf diese App.",
      .patterns = {R"(Could not find the API key file)", R"(Unable to authenticate)",
                   R"(The provided entity is not authorized)",
                   R"(Authentication credentials are missing or invalid)"},
      .action = FixAction::uploadSetup,
      .retryHint = false,
  });

  entries.push_back({
      .id = "fvm_legacy_config",
      .title = "Alte fvm_config.json widerspricht .fvmrc",
      .cause = "Im Projekt liegt noch die .fvm/fvm_config.json aus fvm 2 mit einer anderen "
               "Flutter-Version. fvm nimmt .fvmrc, Editoren womöglich die alte Datei.",
      .patterns = {R"(Found fvm_config\.json with SDK version different than \.fvmrc)"},
      .action = FixAction::toolchainCheck,
      .retryHint = false,
  });

  return entries;
}

// "A"–"Z" in lower case, every other byte as it is. Branch-free, so that the
// compiler can fold many bytes at once.
char foldAscii(char c) {
  // The cast to unsigned char lets one comparison check both ends of the range: "A" gives 0 and
  // "Z" gives 25, while "@", just below "A", gives -1, which wraps to 255 and fails the test.
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// The longest run of plain characters that every match of the pattern must
// contain, lower-cased: a cheap test that rules out almost every line before
// the expression runs. Nothing when the pattern is too involved to tell
// (groups, alternatives, escapes that stand for characters).
std::optional<std::string> requiredLiteral(std::string_view pattern) {
  // The run collects characters that must stand next to each other; best keeps the longest
  // finished run, and the earlier one on a tie.
  std::string best;
  std::string run;
  auto endRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Every doubtful case must shorten the result or give up. A literal that is too short only costs
  // time, but one that a matching line need not contain would make firstLine miss that line.
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    switch (c) {
      case '(':
      case ')':
      case '|':
        // Text inside a group or beside an alternative need not occur in each match, and this scan
        // does not track which parts are optional.
        return std::nullopt;
      case '*':
      case '?':
      case '+':
      case '{':
        // The item before a quantifier may be missing or repeated.
        if (!run.empty()) run.pop_back();
        // For "ab?c" the run "ab" loses its "b", so "a" and "c" are kept as separate runs. With
        // "+" the item does occur at least once, but dropping it is still correct, just shorter.
        endRun();
        // Jumps over the bounds, so that the digits in something like "{2,3}" are not taken for
        // text the log must contain.
        if (c == '{') {
          size_t close = pattern.find('}', i);
          if (close == std::string_view::npos) return std::nullopt;
          i = close;
        }
        break;
      case '.':
      case '^':
      case '$':
        // A dot can stand for many characters and an anchor for none; ending the run is right for
        // both.
        endRun();
        break;
      case '[': {
        // A character class matches one of several characters, so it adds nothing to the literal.
        // "Minimum supported Gradle version is [\d.]+" yields "minimum supported gradle version is
        // ", with the blank at its end.
        endRun();
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '^') ++j;
        // A "]" directly after "[" or "[^" is a member of the class and does not close it.
        if (j < pattern.size() && pattern[j] == ']') ++j;
        while (j < pattern.size() && pattern[j] != ']') j += pattern[j] == '\\' ? 2 : 1;
        if (j >= pattern.size()) return std::nullopt;
        // Leaves the index on the closing bracket; the loop's own increment then moves past it.
        i = j;
        break;
      }
      case '\\': {
        if (i + 1 >= pattern.size()) return std::nullopt;
        char next = pattern[++i];
        if (std::string_view("dDsSwWbB").find(next) != std::string_view::npos) {
          // Classes such as "\d" match varying characters, and "\b" matches none at all, so the
          // run ends here.
          endRun();
        } else if (std::isalnum(static_cast<unsigned char>(next)) ||
                   static_cast<unsigned char>(next) >= 0x80) {
          // Other escapes with a letter or digit, such as "\n" or "\x41", stand for something
          // other than the character written, so no literal can be read from them.
          return std::nullopt;
        } else {
          // Escaped punctuation stands for itself and has no case to fold: "keystore\.jks" gives
          // "keystore.jks".
          run += next;
        }
        break;
      }
      default:
        // Beyond ASCII, case folding is Unicode's business.
        if (static_cast<unsigned char>(c) >= 0x80) {
          endRun();
        } else {
          run += foldAscii(c);
        }
    }
  }
  endRun();
  // An empty literal would be found at each position and rule out nothing, so it is reported as
  // none.
  if (best.empty()) return std::nullopt;
  return best;
}

// A log, and for the literal test its ASCII letters in lower case. Without
// the lower-case copy only the expressions decide: caseless matching also
// takes the Kelvin sign for "k" and the long s for "s", which no byte
// comparison would.
struct LogText {
  // A view only: the log passed to the constructor must outlive this object and any line that
  // firstLine returns from it.
  std::string_view text;
  std::optional<std::string> folded;

  explicit LogText(std::string_view log) : text(log) {
    constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
    constexpr std::string_view kLongS = "\xC5\xBF";
    if (log.find(kKelvinSign) == std::string_view::npos &&
        log.find(kLongS) == std::string_view::npos) {
      // Folding changes bytes in place and never the length, so an offset found in the lower-case
      // copy is also valid in the original text. firstLine depends on this.
      std::string lower(log);
      for (char& c : lower) c = foldAscii(c);
      folded = std::move(lower);
    }
  }
};

// Both characters count on their own, so "\r\n" ends a line and leaves an empty one between the
// two.
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The bounds of the line around `position`, not reaching before `floor`.
std::pair<size_t, size_t> lineAround(std::string_view text, size_t position, size_t floor) {
  // The floor keeps the walk back from entering text that an earlier round has already examined.
  // The returned end is exclusive and leaves out the line break.
  size_t start = position;
  while (start > floor && !isLineBreak(text[start - 1])) --start;
  size_t end = position;
  while (end < text.size() && !isLineBreak(text[end])) ++end;
  return {start, end};
}

size_t findBytes(std::string_view text, std::string_view needle, size_t from) {
  // Callers continue at the end of a line plus one, which after the last line is one past the
  // size. Without this check the length below would wrap around to a huge number.
  if (from > text.size()) return std::string_view::npos;
  // The result is measured from the start of the text, not from the position where the search
  // began.
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

// Alternative patterns (case-insensitive, matched anywhere in a line), ready
// to find the first line of a log that one of them matches.
class LineMatcher {
 public:
  explicit LineMatcher(const std::vector<std::string>& patterns) {
    // Leaves the expression unset, so firstLine finds nothing. A catalogue entry without exclude
    // patterns is therefore never excluded.
    if (patterns.empty()) return;
    std::string joined;
    for (const std::string& pattern : patterns) {
      if (!joined.empty()) joined += '|';
      // The group keeps an alternative inside one pattern from running into its neighbours once
      // all are joined with "|".
      joined += "(?:" + pattern + ")";
      std::optional<std::string> literal = requiredLiteral(pattern);
      if (literal) literals_.push_back(std::move(*literal));
    }
    regex_.emplace(joined, RegexOptions{.caseInsensitive = true});
    // The literals are usable only if each pattern has one: a line matched solely by a pattern
    // without a literal would never be looked at. A single pattern with a group, such as "(a|b)",
    // therefore moves its whole entry to the slower search.
    if (literals_.size() != patterns.size()) literals_.clear();
  }

  // The first line (split at line feeds and carriage returns) that one of
  // the patterns matches; nothing without patterns.
  std::optional<std::string_view> firstLine(const LogText& log) const {
    if (!regex_) return std::nullopt;
    if (!log.folded || literals_.empty()) return firstLineByExpression(log.text);
    // A line that one pattern matches holds that pattern's literal, so the
    // first line found for each literal, and the earliest of those, is exact.
    std::string_view text = log.text;
    // Start and end of the earliest matching line so far, across the literals already tried.
    std::optional<std::pair<size_t, size_t>> first;
    for (const std::string& literal : literals_) {
      size_t from = 0;
      // Hits come from the lower-case copy, but the line is cut from the original text. The
      // literal only nominates a line; the joined expression confirms it, and it does not matter
      // which of the patterns matches.
      for (size_t hit; (hit = findBytes(*log.folded, literal, from)) != std::string_view::npos;) {
        auto [start, end] = lineAround(text, hit, from);
        // Hits for one literal only move forward, so once a line starts at or after the best one,
        // this literal cannot improve the result.
        if (first && start >= first->first) break;
        if (regex_->search(text.substr(start, end - start))) {
          first = {start, end};
          break;
        }
        // Goes on after the line break, so a rejected line is tested once per literal even if it
        // holds the literal several times.
        from = end + 1;
      }
    }
    if (!first) return std::nullopt;
    return text.substr(first->first, first->second - first->first);
  }

 private:
  // Searches the whole text and checks the line of each hit on its own: a hit
  // inside a line is also a hit in the whole text, found no later, so only
  // hits that reach over a line break (possible with "\s") need the check.
  std::optional<std::string_view> firstLineByExpression(std::string_view text) const {
    size_t from = 0;
    while (from <= text.size()) {
      std::optional<RegexMatch> hit = regex_->find(text, from);
      if (!hit) return std::nullopt;
      // The search resumes only at the start of a line, so using that position as the floor never
      // cuts a line short.
      auto [start, end] = lineAround(text, hit->position(), from);
      std::string_view line = text.substr(start, end - start);
      // For "SDK Version: 3.1" followed by "is not installed" on the next line, the whole text
      // matches because "\s*" takes the line break, but the first line alone does not. It is
      // rejected and the search goes on with the next line.
      if (regex_->search(line)) return line;
      from = end + 1;
    }
    return std::nullopt;
  }

  // Unset when there are no patterns; otherwise all of them joined into one expression.
  std::optional<Regex> regex_;
  std::vector<std::string> literals_;  // one per pattern, or none at all
};

// The matchers for one catalogue entry, found at the same index as the entry itself.
struct CompiledEntry {
  LineMatcher patterns;
  LineMatcher excludes;
};

// Compiled once: the doctor runs over whole logs, and the catalogue never
// changes.
const std::vector<CompiledEntry>& compiledCatalogue() {
  // The language guarantees that a local static is initialised once, even when several threads
  // arrive together. Later calls just return the same list.
  static const std::vector<CompiledEntry> compiled = [] {
    std::vector<CompiledEntry> entries;
    for (const KnownFailure& failure : BuildDoctor::catalogue()) {
      entries.push_back({LineMatcher(failure.patterns), LineMatcher(failure.excludePatterns)});
    }
    return entries;
  }();
  return compiled;
}

// The last bytes of a file, at most `limit`; nothing when it cannot be read.
std::optional<std::string> readTail(const fs::path& file, std::uintmax_t limit) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(file, error);
  if (error) return std::nullopt;
  // With a size of 1000 and a limit of 300, reading starts at 700; a file within the limit is read
  // from its start.
  std::uintmax_t offset = size > limit ? size - limit : 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return std::nullopt;
  // The size is taken once, so whatever is appended to the file while it is being read is left
  // out.
  std::string bytes(static_cast<size_t>(size - offset), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A read that comes up short sets the end and fail flags but not the bad flag. A file that
  // shrank meanwhile thus still gives the bytes that were there, and the resize below drops the
  // unused rest.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Uses the overload that reports through an error code, so a folder that cannot be accessed counts
// as absent instead of throwing.
bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Continues behind the inserted value, so a value that contains the placeholder is not expanded
// again and the loop ends. The placeholder must not be empty.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

const std::vector<KnownFailure>& BuildDoctor::catalogue() {
  // Built on the first call and kept until the program ends, so references to entries stay valid.
  static const std::vector<KnownFailure> entries = makeCatalogue();
  return entries;
}

// The summary goes before the tail, and since a diagnosis quotes the first matching line, a line
// from the summary is preferred as evidence. If the file cannot be read, the summary stands alone;
// if both are blank, the result is empty.
std::string BuildDoctor::collectLog(const BuildRun& run) const {
  std::string summary;
  for (size_t i = 0; i < run.errorSummary.size(); ++i) {
    if (i > 0) summary += '\n';
    summary += run.errorSummary[i];
  }
  std::string tail;
  if (run.logPath) {
    if (std::optional<std::string> bytes = readTail(*run.logPath, kLogTailBytes)) {
      // The tail starts at a byte offset that may fall inside a multi-byte character, so the bytes
      // have to be repaired before they are used as text.
      tail = toValidUtf8(*bytes);
    }
  }
  std::string log;
  for (const std::string* part : {&summary, &tail}) {
    // Skipping blank parts also avoids a stray line break before or after the remaining one.
    if (isBlank(*part)) continue;
    if (!log.empty()) log += '\n';
    log += *part;
  }
  return log;
}

// Gives at most one diagnosis per catalogue entry, in catalogue order, and several entries may
// apply to one log. Without a project the commands assume no fvm and the "ios" folder.
std::vector<Diagnosis> BuildDoctor::diagnose(std::string_view log, const Project* project) const {
  std::vector<Diagnosis> diagnoses;
  if (isBlank(log)) return diagnoses;

  bool fvm = false;
  std::string podDir = "ios";
  if (project != nullptr) {
    // A folder the system refuses to look at is treated like one without fvm:
    // the diagnosis itself does not depend on it.
    try {
      fvm = detector_.usesFvm(*project);
    } catch (const fs::filesystem_error&) {
      fvm = false;
    }
    fs::path folder = expandTilde(project->path);
    // "macos" is chosen only if it has a Podfile and "ios" has none. With both, or with neither,
    // the folder stays "ios".
    if (!entryExists(folder / "ios" / "Podfile") && entryExists(folder / "macos" / "Podfile")) {
      podDir = "macos";
    }
  }
  const std::string flutter = commands_.flutterExecutable(fvm);
  const std::string quotedPodDir = shQuote(podDir);

  // Built once for all entries, so the log is copied and folded a single time however long the
  // catalogue is.
  const LogText text(log);
  const std::vector<KnownFailure>& failures = catalogue();
  const std::vector<CompiledEntry>& compiled = compiledCatalogue();
  for (size_t i = 0; i < failures.size(); ++i) {
    const CompiledEntry& entry = compiled[i];
    // Tested before the patterns, because an excluding line anywhere in the log rules the entry
    // out whatever else matches.
    if (entry.excludes.firstLine(text)) continue;
    std::optional<std::string_view> line = entry.patterns.firstLine(text);
    if (!line) continue;

    // The options are copied so that filling in the placeholders changes only this diagnosis; the
    // shared catalogue keeps them for the next project. The matched line is copied too, as it is
    // only a view into the log.
    Diagnosis diagnosis{failures[i], std::string(trim(*line)), failures[i].options};
    for (FixOption& option : diagnosis.options) {
      for (CommandStep& command : option.commands) {
        replaceAll(command.command, kFlutterPlaceholder, flutter);
        replaceAll(command.command, kPodDirPlaceholder, quotedPodDir);
      }
    }
    diagnoses.push_back(std::move(diagnosis));
  }
  return diagnoses;
}

}  // namespace anvilo
