/*
 * Checks which folders artifactRootRefusal accepts as a root. The test builds a temporary tree of
 * real folders and symbolic links, then passes each root together with a home folder from that
 * tree, so the user's real home plays no part. A refused root must give back the exact German
 * message, an accepted one an empty optional.
 */
#include "core/artifact_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

// Quotes the root exactly as it was passed in, so a trailing slash or an unresolved link must
// reappear in the message.
std::string refusalOf(const std::string& root) {
  return "Als Sammelordner ungeeignet: " + root + ".";
}

TEST(ArtifactRootRefusal, OnlyAbsoluteRootsThatLeadToNoSystemFolder) {
  test::TempDir dir;
  // Resolved first because the system's temp folder may itself lie behind a link, as /tmp does on
  // macOS.
  const fs::path base = fs::canonical(dir.path());
  const std::string home = (base / "home").string();
  fs::create_directories(base / "home");
  fs::create_directories(base / "builds");
  fs::create_symlink("/", base / "top");
  fs::create_symlink("/etc", base / "etc-link");
  // The link stores its target unnormalised, so the ".." is met only when the link is followed.
  fs::create_symlink("/usr/../etc", base / "dotted-link");
  fs::create_symlink(base / "home", base / "home-link");
  fs::create_symlink(base / "top", base / "link-to-link");
  fs::create_symlink(base / "builds", base / "builds-link");

  struct Case {
    std::string root;
    bool refused;
  };
  // What counts is where a path ends up: top/usr/.. leads back to "/" and is refused, while
  // top/opt/builds leads to /opt/builds and passes.
  const std::vector<Case> cases = {
      // Relative: taken from the working folder, which is "/" on the Mac.
      {"etc", true},
      {"./etc", true},
      {"usr/../etc", true},
      {"Builds", true},
      {"~user/Builds", true},
      {"../" + base.filename().string(), true},
      // Links to the top, a system folder or the home folder.
      {(base / "top").string(), true},
      {(base / "top").string() + "/", true},
      {(base / "link-to-link").string(), true},
      {(base / "etc-link").string(), true},
      {(base / "dotted-link").string(), true},
      {(base / "home-link").string(), true},
      {(base / "top/etc").string(), true},
      {(base / "top/usr/..").string(), true},
      // Absolute folders of one's own, also through a link or not there yet.
      {(base / "builds").string(), false},
      {(base / "builds-link").string(), false},
      {(base / "builds-link/neu").string(), false},
      {(base / "not-yet/builds").string(), false},
      {"~/Builds", false},
      {(base / "top/opt/builds").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const std::optional<std::string> refusal = artifactRootRefusal(c.root, home);
    if (c.refused) {
      // An empty optional equals no string, so a wrongly accepted root fails here too.
      EXPECT_EQ(refusal, refusalOf(c.root));
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
  }
  // The explicit length 7 keeps the NUL and the "/etc" behind it; without it the string would end
  // at "/x".
  EXPECT_EQ(artifactRootRefusal(std::string("/x\0/etc", 7), home),
            refusalOf(std::string("/x\0/etc", 7)));
}

}  // namespace
}  // namespace anvilo
