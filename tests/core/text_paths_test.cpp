#include "core/text_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo {
namespace {

TEST(WithoutFilePaths, LeavesNoAbsolutePathOfTheMachine) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string home = "/Users/demo";
  const std::vector<Case> cases{
      {"Logdatei nicht lesbar: Permission denied (/Users/demo/Library/Application "
       "Support/com.qv.anvilo/logs/r1.log)",
       "Logdatei nicht lesbar: Permission denied (~/Library/Application "
       "Support/com.qv.anvilo/logs/r1.log)"},
      {"filesystem error: cannot open: No such file [/var/tmp/anvilo/x.json]",
       "filesystem error: cannot open: No such file […/x.json]"},
      {"„/opt/kunde/app/pubspec.yaml\" fehlt.", "„…/pubspec.yaml\" fehlt."},
      {"Ordner /srv/builds/ gibt es nicht.", "Ordner …/builds gibt es nicht."},
      {"path=/etc/passwd; Ende", "path=…/passwd; Ende"},
      {"Zuhause: /Users/demo.", "Zuhause: ~."},
      {"Andere: /Users/demo2/x", "Andere: …/x"},
      {"Zwei: /a/b, /c/d", "Zwei: …/b, …/d"},
      {"Wurzel: /", "Wurzel: /"},
      {"Brüche 1/2 und und/oder, Adresse http://127.0.0.1:8080/api bleiben.",
       "Brüche 1/2 und und/oder, Adresse http://127.0.0.1:8080/api bleiben."},
      {"Kein Pfad.", "Kein Pfad."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(withoutFilePaths(c.text, home), c.expected);
  }
  EXPECT_EQ(withoutFilePaths("in /Users/demo/x", "/Users/demo/"), "in ~/x");
  EXPECT_EQ(withoutFilePaths("in /x/y", ""), "in …/y") << "without a home folder";
}

}  // namespace
}  // namespace anvilo
