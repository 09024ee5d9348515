#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "core/service_origins.h"
#include "models/codemagic.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class CodemagicArtefactRow;

// The pane of one cloud build beside the Codemagic tab's list: a spinner
// while it loads, the failure where it would be, else, scrolling, the title
// (status dot, "#<index> · <status>", "Abbrechen" while active, "Öffnen"),
// the facts (workflow, ref, commit, who started it, start and duration), the
// service's message as banner, the steps with their failed sub-steps, the
// artefacts and, for a failed build, the tail of the failed steps' logs.
//
//   ┌ ● #12 · fehlgeschlagen                     Abbrechen  Öffnen ┐
//   │ Workflow      release                                        │
//   │ Ref           main                                           │
//   │ [banner: the service's message]                              │
//   │ Schritte                                                     │
//   │ ● Building Android                                    3m 7s  │
//   │     ● flutter build appbundle                         2m 1s  │
//   │ Artefakte                                                    │
//   │ app-release.aab  21.4 MB             Im Finder  In den Store ⤓│
//   │ Log der gescheiterten Schritte                               │
//   └ [code block, 40 lines]                                       ┘
//
// Follows the client state's entry of the build (and of its failure log);
// the tab reloads them. Artefact rows are kept across reloads, so that a
// running download goes on. `state` outlives the pane. UI thread only.
class CodemagicBuildDetail : public QWidget {
  Q_OBJECT

 public:
  CodemagicBuildDetail(client::ClientState& state, std::string buildId, Project project,
                       ServiceOrigins origins = {}, QWidget* parent = nullptr);

  const std::string& buildId() const { return buildId_; }

  // Asks "Build abbrechen?" and, when confirmed, asks Codemagic to stop the
  // build; tells the answer as toast and reloads the build and the list.
  void cancel();

  // One fact: `label` in small type in a column 110 wide, `value` as
  // selectable monospace text.
  static QWidget* kv(const QString& label, const QString& value);

 private:
  void showBuild();
  QWidget* buildContent(const CodemagicBuild& build);

  client::ClientState& state_;
  std::string buildId_;
  Project project_;
  ServiceOrigins origins_;
  Theme theme_;
  QVBoxLayout* column_ = nullptr;
  QWidget* shown_ = nullptr;
  // By artefact name and address.
  std::map<std::string, CodemagicArtefactRow*> artefactRows_;
  QWidget* failureLog_ = nullptr;
};

}  // namespace anvilo
