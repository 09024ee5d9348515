#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.h"
#include "models/build_request.h"
#include "models/enums.h"
#include "models/project.h"

namespace anvilo {

// The shell command lines of a build: the flutter build command, the
// pre-steps, analysis and upgrade, and their display forms. Stateless; every
// member is static, so one constant instance (or none) serves everyone.
class CommandBuilder {
 public:
  // "fvm flutter" or "flutter".
  static std::string flutterExecutable(bool fvm);
  // "fvm dart" or "dart".
  static std::string dartExecutable(bool fvm);

  // The flutter build command line of the request, every value quoted for the
  // shell except the extra arguments, which are taken verbatim.
  static std::string buildCommand(const BuildRequest& request, bool fvm);

  // buildCommand as users and logs may see it: values of dart defines whose key
  // looksSecret appear as --dart-define='KEY=***', and any other secret value
  // of the request (secretValuesOf) is masked as maskSecrets does. The one
  // display form of a build command line.
  static std::string displayCommand(const BuildRequest& request, bool fvm);

  // One --dart-define=<quoted KEY=value> per entry, keys in ascending byte
  // order, joined by blanks; empty for no defines.
  static std::string dartDefineArgs(const StringMap& defines);

  static std::string preStepCommand(PreStep step, bool fvm);
  static std::string pubUpgradeCommand(bool fvm);
  static std::string analyzeCommand(bool fvm);

  // A long command on several lines ("\" continuations), the flutter head on
  // the first line and every further argument on its own indented line; a
  // --flavor or -t keeps its value beside it. Commands of fewer than four words
  // are returned as they are. Masked values stay masked: words are only moved.
  static std::string prettyCommand(std::string_view command);
};

// The non-blank values of every map a build request carries whose key
// looksSecret: the request's dart defines and environment, the project's
// default environment and dart defines, the preset's environment and dart
// defines. Each value once, in that order. For maskSecrets.
std::vector<std::string> secretValuesOf(const BuildRequest& request);

// The same for a project alone (its defaults and all its presets), for
// commands that run without a build request.
std::vector<std::string> secretValuesOf(const Project& project);

}  // namespace anvilo
