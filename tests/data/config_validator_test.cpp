#include "data/config_validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/config_issues.h"

namespace anvilo {
namespace {

using test::E;
using test::lines;
using test::W;

// A project that produces no finding of its own, with the given members added.
std::string project(const std::string& members) {
  std::string base = R"("id":"a","path":"/p","presets":[])";
  return "{" + (members.empty() ? base : members + "," + base) + "}";
}

// The same, but with the presets replaced.
std::string projectWithPresets(const std::string& presets) {
  return R"({"id":"a","path":"/p","presets":[)" + presets + "]}";
}

std::string docWithProjects(const std::string& projects) {
  return R"({"projects":[)" + projects + "]}";
}

const std::string kPlatforms = "android, ios, web, macos, other";
const std::string kSteps = "pubGet, clean, buildRunner, podInstall, pubUpgrade";

struct Case {
  const char* name;
  std::string document;
  std::vector<ConfigIssue> expected;
};

std::vector<Case> cases() {
  const std::string p = "projects[0]";
  const std::string q = "projects[0].presets[0]";
  return {
      // Document
      {"valid document",
       R"({"schemaVersion":1,"artifactRoot":"/a","projects":[)" +
           project(R"("name":"A","flutterVersion":"3.22.0","packageName":"x",)"
                   R"("bundleId":"y","autoFlutterHotfix":true,)"
                   R"("commitWebBuild":false,"playConsoleUrl":"https://play.x/a",)"
                   R"("appStoreConnectUrl":"mailto:a@b.c","defaultEnv":{},)"
                   R"("defaultDartDefines":{"A":"1"},"checklistTemplate":[],)"
                   R"("codemagic":{"appId":"c","appName":"n","yamlPath":"y",)"
                   R"("defaultWorkflowId":"w"})") +
           "]}",
       {}},
      {"schemaVersion as text",
       R"({"schemaVersion":"1","projects":[]})",
       {E("schemaVersion", "muss eine Zahl sein")}},
      {"schemaVersion as real",
       R"({"schemaVersion":1.0,"projects":[]})",
       {E("schemaVersion", "muss eine Zahl sein")}},
      {"schemaVersion with exponent",
       R"({"schemaVersion":1e0,"projects":[]})",
       {E("schemaVersion", "muss eine Zahl sein")}},
      {"schemaVersion newer",
       R"({"schemaVersion":2,"projects":[]})",
       {W("schemaVersion",
          "Version 2 ist neuer als diese App (1) – unbekannte Felder werden ignoriert")}},
      {"schemaVersion older or null",
       R"({"schemaVersion":0,"artifactRoot":null,"projects":[]})",
       {}},
      {"artifactRoot not a text",
       R"({"artifactRoot":5,"projects":[]})",
       {E("artifactRoot", "muss ein Text sein")}},
      {"projects missing",
       R"({"artifactRoot":"/a"})",
       {W("projects", "fehlt – keine Projekte konfiguriert")}},
      {"projects null",
       R"({"projects":null})",
       {W("projects", "fehlt – keine Projekte konfiguriert")}},
      {"projects not a list",
       R"({"schemaVersion":"x","projects":{"id":"a"}})",
       {E("schemaVersion", "muss eine Zahl sein"), E("projects", "muss eine Liste sein")}},
      {"project not an object",
       docWithProjects(R"("a",null,)" + project("")),
       {E("projects[0]", "muss ein Objekt sein"), E("projects[1]", "muss ein Objekt sein")}},
      // Project
      {"project id missing",
       docWithProjects(R"({"path":"/p","presets":[]})"),
       {E(p + ".id", "ist Pflicht und muss ein Text sein")}},
      {"project id blank",
       docWithProjects(R"({"id":" \t","path":"/p","presets":[]})"),
       {E(p + ".id", "ist Pflicht und muss ein Text sein")}},
      {"project id not a text",
       docWithProjects(R"({"id":7,"path":"/p","presets":[]})"),
       {E(p + ".id", "ist Pflicht und muss ein Text sein")}},
      {"project id twice",
       docWithProjects(project("") + "," + project("")),
       {E("projects[1].id", "ist doppelt vergeben: \"a\"")}},
      {"project ids compared untrimmed",
       docWithProjects(project("") + R"(,{"id":"a ","path":"/p","presets":[]})"),
       {}},
      {"project name not a text",
       docWithProjects(project(R"("name":1)")),
       {E(p + ".name", "muss ein Text sein")}},
      {"project path missing",
       docWithProjects(R"({"id":"a","presets":[]})"),
       {E(p + ".path", "ist Pflicht (Pfad zum Projektordner)")}},
      {"project path blank or not a text",
       docWithProjects(R"({"id":"a","path":"  ","presets":[]},{"id":"b","path":1,"presets":[]})"),
       {E(p + ".path", "ist Pflicht (Pfad zum Projektordner)"),
        E("projects[1].path", "ist Pflicht (Pfad zum Projektordner)")}},
      {"project texts",
       docWithProjects(project(R"("bundleId":1,"packageName":[],"flutterVersion":false)")),
       {E(p + ".flutterVersion", "muss ein Text sein"), E(p + ".packageName", "muss ein Text sein"),
        E(p + ".bundleId", "muss ein Text sein")}},
      {"project booleans",
       docWithProjects(project(R"("commitWebBuild":1,"autoFlutterHotfix":"true")")),
       {E(p + ".autoFlutterHotfix", "muss true oder false sein"),
        E(p + ".commitWebBuild", "muss true oder false sein")}},
      {"store urls not texts",
       docWithProjects(project(R"("playConsoleUrl":5,"appStoreConnectUrl":{})")),
       {E(p + ".playConsoleUrl", "muss ein Text sein"),
        E(p + ".appStoreConnectUrl", "muss ein Text sein")}},
      {"store urls without scheme",
       docWithProjects(project(R"("playConsoleUrl":"","appStoreConnectUrl":"play.google.com/x")")),
       {W(p + ".playConsoleUrl", "ist keine gültige URL"),
        W(p + ".appStoreConnectUrl", "ist keine gültige URL")}},
      {"store url not a URI reference",
       docWithProjects(project(R"("playConsoleUrl":"https://a b")")),
       {W(p + ".playConsoleUrl", "ist keine gültige URL")}},
      {"store url errors come before url warnings",
       docWithProjects(project(R"("playConsoleUrl":"nope","appStoreConnectUrl":3)")),
       {E(p + ".appStoreConnectUrl", "muss ein Text sein"),
        W(p + ".playConsoleUrl", "ist keine gültige URL")}},
      {"project maps not objects",
       docWithProjects(project(R"("defaultEnv":[],"defaultDartDefines":"A=1")")),
       {E(p + ".defaultEnv", "muss ein Objekt sein"),
        E(p + ".defaultDartDefines", "muss ein Objekt sein")}},
      {"checklistTemplate not a list",
       docWithProjects(project(R"("checklistTemplate":{})")),
       {E(p + ".checklistTemplate", "muss eine Liste sein")}},
      {"codemagic not an object",
       docWithProjects(project(R"("codemagic":"abc")")),
       {E(p + ".codemagic", "muss ein Objekt sein")}},
      {"codemagic without appId",
       docWithProjects(project(R"("codemagic":{})")),
       {W(p + ".codemagic.appId",
          "fehlt – ohne App-ID ist das Projekt nicht mit Codemagic verknüpft")}},
      {"codemagic members",
       docWithProjects(project(
           R"("codemagic":{"appId":" ","appName":1,"yamlPath":true,"defaultWorkflowId":[]})")),
       {W(p + ".codemagic.appId",
          "fehlt – ohne App-ID ist das Projekt nicht mit Codemagic verknüpft"),
        E(p + ".codemagic.appName", "muss ein Text sein"),
        E(p + ".codemagic.yamlPath", "muss ein Text sein"),
        E(p + ".codemagic.defaultWorkflowId", "muss ein Text sein")}},
      {"presets missing",
       docWithProjects(R"({"id":"a","path":"/p"})"),
       {W(p + ".presets", "keine Presets definiert")}},
      {"presets not a list",
       docWithProjects(R"({"id":"a","path":"/p","presets":"x"})"),
       {E(p + ".presets", "muss eine Liste sein")}},
      {"preset not an object",
       docWithProjects(projectWithPresets(R"({"id":"x"},3,[])")),
       {E("projects[0].presets[1]", "muss ein Objekt sein"),
        E("projects[0].presets[2]", "muss ein Objekt sein")}},
      // Preset
      {"preset id missing or blank",
       docWithProjects(projectWithPresets(R"({},{"id":""},{"id":2})")),
       {E(q + ".id", "ist Pflicht und muss ein Text sein"),
        E("projects[0].presets[1].id", "ist Pflicht und muss ein Text sein"),
        E("projects[0].presets[2].id", "ist Pflicht und muss ein Text sein")}},
      {"preset id twice in a project",
       docWithProjects(projectWithPresets(R"({"id":"x"},{"id":"y"},{"id":"x"})")),
       {E("projects[0].presets[2].id", "ist im Projekt doppelt vergeben: \"x\"")}},
      {"platform unknown",
       docWithProjects(projectWithPresets(R"({"id":"x","platform":"windows"})")),
       {E(q + ".platform", "unbekannter Wert \"windows\" – erlaubt: " + kPlatforms)}},
      {"enumerations in order",
       docWithProjects(projectWithPresets(
           R"({"id":"x","buildMode":true,"outputType":3,"commandMode":"Custom","platform":null})")),
       {E(q + ".commandMode", "unbekannter Wert \"Custom\" – erlaubt: flutter, custom"),
        E(q + ".outputType",
          "unbekannter Wert \"3\" – erlaubt: appbundle, apk, ipa, web, macos, custom"),
        E(q + ".buildMode", "unbekannter Wert \"true\" – erlaubt: release, profile, debug")}},
      {"enumeration values of other kinds",
       docWithProjects(projectWithPresets(R"({"id":"x","outputType":{"a":1},"buildMode":["x"]})")),
       {E(q + ".outputType",
          "unbekannter Wert \"{\"a\":1}\" – erlaubt: appbundle, apk, ipa, web, macos, custom"),
        E(q + ".buildMode", "unbekannter Wert \"[\"x\"]\" – erlaubt: release, profile, debug")}},
      {"known enumeration values",
       docWithProjects(projectWithPresets(
           R"({"id":"x","platform":"other","commandMode":"flutter","outputType":"custom",)"
           R"("buildMode":"debug","preSteps":["pubUpgrade","clean"],"timeoutMinutes":30})")),
       {}},
      {"preSteps not a list",
       docWithProjects(projectWithPresets(R"({"id":"x","preSteps":"clean"})")),
       {E(q + ".preSteps", "muss eine Liste sein")}},
      {"preSteps unknown steps",
       docWithProjects(
           projectWithPresets(R"({"id":"x","preSteps":["pubGet","pub_get",3,null,1.5]})")),
       {W(q + ".preSteps", "unbekannter Schritt \"pub_get\" – erlaubt: " + kSteps),
        W(q + ".preSteps", "unbekannter Schritt \"3\" – erlaubt: " + kSteps),
        W(q + ".preSteps", "unbekannter Schritt \"null\" – erlaubt: " + kSteps),
        W(q + ".preSteps", "unbekannter Schritt \"1.5\" – erlaubt: " + kSteps)}},
      {"preset maps not objects",
       docWithProjects(projectWithPresets(R"({"id":"x","env":"A=1","dartDefines":[]})")),
       {E(q + ".dartDefines", "muss ein Objekt sein"), E(q + ".env", "muss ein Objekt sein")}},
      {"preset lists not lists",
       docWithProjects(projectWithPresets(R"({"id":"x","artifactGlobs":"*.aab","extraArgs":{}})")),
       {E(q + ".extraArgs", "muss eine Liste sein"),
        E(q + ".artifactGlobs", "muss eine Liste sein")}},
      {"custom mode without command or script",
       docWithProjects(projectWithPresets(
           R"({"id":"x","commandMode":"custom","customCommand":" ","customScriptPath":5,)"
           R"("artifactGlobs":[]})")),
       {E(q, "commandMode \"custom\" braucht customCommand oder customScriptPath"),
        W(q + ".artifactGlobs", "ohne Globs werden Artefakte nur über ANVILO_ARTIFACT= erkannt")}},
      {"custom mode with globs of the wrong kind",
       docWithProjects(projectWithPresets(
           R"({"id":"x","commandMode":"custom","customCommand":"make","artifactGlobs":"*.aab"})")),
       {E(q + ".artifactGlobs", "muss eine Liste sein"),
        W(q + ".artifactGlobs", "ohne Globs werden Artefakte nur über ANVILO_ARTIFACT= erkannt")}},
      {"custom mode with script and no globs",
       docWithProjects(projectWithPresets(
           R"({"id":"x","commandMode":"custom","customScriptPath":"tools/build.sh"})")),
       {W(q + ".artifactGlobs", "ohne Globs werden Artefakte nur über ANVILO_ARTIFACT= erkannt")}},
      {"custom mode complete",
       docWithProjects(projectWithPresets(
           R"({"id":"x","commandMode":"custom","customCommand":"make","artifactGlobs":["*.aab"]})")),
       {}},
      {"flutter mode needs neither command nor globs",
       docWithProjects(projectWithPresets(R"({"id":"x","commandMode":"flutter"})")),
       {}},
      {"timeoutMinutes real",
       docWithProjects(projectWithPresets(R"({"id":"x","timeoutMinutes":12.5})")),
       {E(q + ".timeoutMinutes", "muss eine Zahl sein")}},
      {"timeoutMinutes text or exponent",
       docWithProjects(projectWithPresets(
           R"({"id":"x","timeoutMinutes":"15"},{"id":"y","timeoutMinutes":1e2})")),
       {E(q + ".timeoutMinutes", "muss eine Zahl sein"),
        E("projects[0].presets[1].timeoutMinutes", "muss eine Zahl sein")}},
  };
}

TEST(ConfigValidator, FindsEachDeviationWithSeverityPathAndText) {
  const ConfigValidator validator;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Json document = Json::parse(c.document);
    EXPECT_EQ(lines(validator.validate(document)), lines(c.expected));
    EXPECT_EQ(validator.validate(document), c.expected);
  }
}

TEST(ConfigValidator, DocumentThatIsNoObjectCountsAsEmptyObject) {
  const ConfigValidator validator;
  const std::vector<ConfigIssue> expected{W("projects", "fehlt – keine Projekte konfiguriert")};
  for (const Json& document :
       {Json::object(), Json(), Json::array({1, 2}), Json("text"), Json(3), Json(true)}) {
    SCOPED_TRACE(document.dump());
    EXPECT_EQ(lines(validator.validate(document)), lines(expected));
  }
}

TEST(ConfigValidator, ProjectIdsAreSharedAcrossTheDocumentPresetIdsPerProject) {
  Json document = Json::parse(R"({"projects":[
      {"id":"a","path":"/p","presets":[{"id":"x"},{"id":"y"}]},
      {"id":"a","path":"/q","presets":[{"id":"x"},{"id":"x"}]},
      {"id":"  ","path":"/r","presets":[]}]})");
  EXPECT_EQ(lines(ConfigValidator().validate(document)),
            lines({E("projects[1].id", "ist doppelt vergeben: \"a\""),
                   E("projects[1].presets[1].id", "ist im Projekt doppelt vergeben: \"x\""),
                   E("projects[2].id", "ist Pflicht und muss ein Text sein")}));
}

TEST(ConfigValidator, ReportsInDocumentProjectPresetOrder) {
  Json document = Json::parse(R"({"projects":[
      [1],
      {"name":1,"id":"a","path":"/p","codemagic":{},
       "presets":[2,{"platform":"x","id":"x","timeoutMinutes":1.5},{"id":"y","env":[]}]},
      {"id":"a","codemagic":1,"presets":[]},
      {"id":"b","path":"/q"}],
      "artifactRoot":false,"schemaVersion":3})");
  EXPECT_EQ(
      lines(ConfigValidator().validate(document)),
      lines(
          {W("schemaVersion",
             "Version 3 ist neuer als diese App (1) – unbekannte Felder werden ignoriert"),
           E("artifactRoot", "muss ein Text sein"), E("projects[0]", "muss ein Objekt sein"),
           E("projects[1].name", "muss ein Text sein"),
           W("projects[1].codemagic.appId",
             "fehlt – ohne App-ID ist das Projekt nicht mit Codemagic verknüpft"),
           E("projects[1].presets[0]", "muss ein Objekt sein"),
           E("projects[1].presets[1].platform", "unbekannter Wert \"x\" – erlaubt: " + kPlatforms),
           E("projects[1].presets[1].timeoutMinutes", "muss eine Zahl sein"),
           E("projects[1].presets[2].env", "muss ein Objekt sein"),
           E("projects[2].id", "ist doppelt vergeben: \"a\""),
           E("projects[2].path", "ist Pflicht (Pfad zum Projektordner)"),
           E("projects[2].codemagic", "muss ein Objekt sein"),
           W("projects[3].presets", "keine Presets definiert")}));
}

TEST(ConfigValidator, LeavesTheDocumentUnchanged) {
  Json document =
      Json::parse(docWithProjects(R"({"id":"a","presets":[{"commandMode":"custom"}]})"));
  const Json before = document;
  EXPECT_FALSE(ConfigValidator().validate(document).empty());
  EXPECT_EQ(document, before);
}

}  // namespace
}  // namespace anvilo
