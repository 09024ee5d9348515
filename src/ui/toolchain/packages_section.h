#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "client/autofix_records.h"
#include "models/package_health.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The section "Pakete" of the toolchain dialog: on demand, the project's
// dependency check (discontinued packages, plugins with their own Kotlin
// Gradle plugin, new major versions of direct dependencies), the repairs the
// autofix service proposes for it, and the raise of a direct dependency to a
// newer major version; a proposal is applied with one click and its commands
// are queued. Its state lives while it is shown. `state` outlives it. UI
// thread only.
class PackagesSection : public QWidget {
  Q_OBJECT

 public:
  PackagesSection(client::ClientState& state, Project project, QWidget* parent = nullptr);

  // The version "Anheben …" asks for: the resolvable one when known, else
  // the newest; the newest when that equals the current one.
  static std::string targetVersion(const PackageStatus& status);
  // "<n> direkte Abhängigkeit(en) · <d> eingestellt · <k> mit eigenem KGP ·
  // <m> mit neuer Hauptversion".
  static QString summary(const PackageHealthReport& report);
  // "<name>  <current> → <latest>" and the resolvable version when it
  // differs.
  static QString majorLine(const PackageStatus& status);

  void startCheck();
  void recheck();
  void propose(const PackageStatus& status);
  void apply(const client::FixProposal& proposal);

 private:
  void redraw();
  QWidget* reportView(const PackageHealthReport& report);
  void requestProposals();

  client::ClientState& state_;
  Project project_;
  Theme theme_;
  bool started_ = false;
  bool busy_ = false;
  // The proposal request: none until one was made, then whether it runs
  // and what it gave.
  bool proposalsRequested_ = false;
  bool proposalsLoading_ = false;
  std::optional<std::vector<client::FixProposal>> proposals_;
  uint64_t proposalsGeneration_ = 0;
  std::optional<client::FixProposal> upgrade_;

  QVBoxLayout* slot_ = nullptr;
  QWidget* shown_ = nullptr;
};

}  // namespace anvilo
