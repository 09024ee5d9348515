/*
 * Checks a project's packages and offers edits that raise them. The package health entry is not
 * read until the check button is pressed; after that the section follows it and rebuilds its
 * content on each change. A finished report sets off a request for proposals, and propose can
 * fetch one more for a single package with a new major version. Both kinds of card end in apply,
 * which writes the files, queues the commands and has the proposals requested anew. A generation
 * counter lets answers to outdated proposal requests fall away.
 */
#include "ui/toolchain/packages_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "core/plural.h"
#include "ui/autofix/proposal_card.h"
#include "ui/common/feedback.h"
#include "ui/common/form_fields.h"
#include "ui/common/message_banner.h"
#include "ui/common/section_header.h"
#include "ui/common/still_shown.h"
#include "ui/common/utf8_text.h"
#include "ui/common/visuals.h"
#include "ui/toolchain/toolchain_parts.h"
#include "ui/widgets/progress_circle.h"

// Control names: packagesSection, packagesCheck, packagesLoading,
// packagesFailed, packagesReportError, packagesSummary, packagesRecheck,
// packagesProposalsLoading, packagesProposal, packagesIndirectKgp,
// packagesUpgrade, majorHeading, majorLine (its "package" property),
// majorRaise, packagesNothing.

namespace anvilo {

namespace {

QString qs(const std::string& text) { return utf8Text(text); }

// This and the next two coroutines take their data by value, so it lives in the coroutine's frame
// while the request runs, whatever becomes of the section. The api is a reference and has to
// outlive the request.
QCoro::Task<std::vector<client::FixProposal>> proposalsOf(client::AutoFixApi& api,
                                                          std::string projectId) {
  QCoro::Task<std::vector<client::FixProposal>> request = api.packageProposals(projectId);
  co_return co_await std::move(request);
}

QCoro::Task<std::optional<client::FixProposal>> upgradeOf(client::AutoFixApi& api,
                                                          std::string projectId, std::string name,
                                                          std::string version,
                                                          std::optional<std::string> current) {
  QCoro::Task<std::optional<client::FixProposal>> request =
      api.upgradePackage(projectId, name, version, current);
  co_return co_await std::move(request);
}

QCoro::Task<ApplyResult> applyOf(client::AutoFixApi& api, std::string projectId,
                                 client::FixProposal proposal) {
  QCoro::Task<ApplyResult> request = api.applyPackageProposal(projectId, proposal);
  co_return co_await std::move(request);
}

}  // namespace

PackagesSection::PackagesSection(client::ClientState& state, Project project, QWidget* parent)
    : QWidget(parent), state_(state), project_(std::move(project)), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("packagesSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new SectionHeader(
      theme_, QStringLiteral("Pakete"),
      QStringLiteral("Eingestellte Pakete, Plugins mit eigenem Kotlin Gradle Plugin und neue "
                     "Hauptversionen der direkten Abhängigkeiten.")));
  slot_ = new QVBoxLayout;
  slot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(slot_);
  redraw();
}

// Prefers the resolvable version and falls back to the latest, also when the resolvable one is
// already in use. With current 5.1.0 and latest 6.0.0, a resolvable 5.4.0 gives 5.4.0, while a
// resolvable 5.1.0 gives 6.0.0. The result is empty when the latest is needed but unknown.
std::string PackagesSection::targetVersion(const PackageStatus& status) {
  const std::string latest = status.latest.value_or("");
  std::string target = status.resolvable.value_or(latest);
  if (status.current && target == *status.current) target = latest;
  return target;
}

QString PackagesSection::summary(const PackageHealthReport& report) {
  QStringList parts;
  parts << qs(countOf(static_cast<int64_t>(report.direct().size()), "direkte Abhängigkeit",
                      "direkte Abhängigkeiten"));
  parts << QStringLiteral("%1 eingestellt").arg(report.discontinued().size());
  // This count includes indirect packages, which reportView names in a line of their own.
  parts << QStringLiteral("%1 mit eigenem KGP").arg(report.withKgp().size());
  parts << QStringLiteral("%1 mit neuer Hauptversion").arg(report.majorUpdates().size());
  return parts.join(QStringLiteral(" · "));
}

QString PackagesSection::majorLine(const PackageStatus& status) {
  QString line =
      QStringLiteral("%1  %2 → %3")
          .arg(qs(status.name), qs(status.current.value_or("")), qs(status.latest.value_or("")));
  if (status.resolvable && *status.resolvable != status.latest.value_or("")) {
    line += QStringLiteral("  (auflösbar: %1)").arg(qs(*status.resolvable));
  }
  return line;
}

void PackagesSection::startCheck() {
  // Set before the redraw, which then reads the entry and no longer builds the check button that
  // leads here.
  started_ = true;
  auto& report = state_.autofix().packageHealth().of(project_.id);
  connect(&report, &client::FamilyEntry::changed, this, [this] { redraw(); });
  redraw();
}

void PackagesSection::recheck() {
  // The proposal state is cleared before the report is invalidated, because the change can redraw
  // the section, and a redraw with a new report requests proposals only when this flag is false.
  proposalsRequested_ = false;
  proposalsLoading_ = false;
  proposals_.reset();
  // Disowns a request still under way: its handlers find a different number and leave the new
  // state alone.
  ++proposalsGeneration_;
  upgrade_.reset();
  state_.autofix().packageHealth().invalidate(project_.id);
  redraw();
}

void PackagesSection::requestProposals() {
  // Called from within redraw, so the flag is set before the request starts; a redraw in the
  // meantime then does not send a second one.
  proposalsRequested_ = true;
  proposalsLoading_ = true;
  proposals_.reset();
  // The handlers keep this number. If it is 4 here and a recheck raises the counter to 5, the
  // answer to request 4 is dropped.
  const uint64_t generation = ++proposalsGeneration_;
  ifStillShown(
      this, proposalsOf(state_.autoFixApi(), project_.id),
      [this, generation](std::vector<client::FixProposal> proposals) {
        if (generation != proposalsGeneration_) return;
        proposalsLoading_ = false;
        proposals_ = std::move(proposals);
        redraw();
      },
      [this, generation](const std::string&) {
        // A failed request shows no cards.
        if (generation != proposalsGeneration_) return;
        // proposalsRequested_ stays set, so the redraw below does not repeat a failed request at
        // once. The next one comes after a recheck or an applied proposal.
        proposalsLoading_ = false;
        proposals_ = std::vector<client::FixProposal>{};
        redraw();
      });
}

void PackagesSection::propose(const PackageStatus& status) {
  // Target and name are copied out of status, which belongs to the handler of a button that a
  // redraw can delete while the request runs.
  const std::string target = targetVersion(status);
  const std::string name = status.name;
  ifStillShown(
      this, upgradeOf(state_.autoFixApi(), project_.id, name, target, status.current),
      [this, name](std::optional<client::FixProposal> proposal) {
        if (!proposal) {
          showToast(this, QStringLiteral("%1 steht nicht direkt im pubspec.yaml.").arg(qs(name)));
          return;
        }
        // There is one place for such a proposal, so asking for another package replaces the card
        // shown before.
        upgrade_ = std::move(*proposal);
        redraw();
      },
      [this](const std::string& error) { showToast(this, qs(error)); });
}

void PackagesSection::apply(const client::FixProposal& proposal) {
  // Allows one apply at a time. The redraw below hands the state to the cards and disables the
  // buttons for rechecking and raising.
  if (busy_) return;
  busy_ = true;
  // The proposal may belong to a card that this redraw discards. The card is deleted later by the
  // event loop, so the reference still holds while the calls below copy it.
  redraw();
  ifStillShown(
      this, applyOf(state_.autoFixApi(), project_.id, proposal),
      [this, proposal](const ApplyResult& result) {
        // Without a backup id the edits count as not written: no command is queued and the cards
        // stay, with the buttons enabled again.
        if (!result.backupId) {
          showToast(this, QStringLiteral("Die Dateien haben sich geändert – bitte neu prüfen."));
          busy_ = false;
          redraw();
          return;
        }
        if (!proposal.commands.empty()) {
          client::startLogged(queueCommands(state_.buildStarter(), proposal.commands,
                                            "Pakete · " + proposal.title, "Auto-Fix", project_),
                              "Paket-Befehle einreihen");
        }
        showToast(this, QStringLiteral("%1 Datei(en) geändert. pub get ist eingereiht – danach "
                                       "„Neu prüfen\".")
                            .arg(result.written.size()));
        // The edits make the held toolchain outdated. The package report is kept on purpose until
        // a recheck, as pub get has only been queued at this point.
        state_.toolchain().projectToolchain().invalidate(project_.id);
        // Compares ids so that applying one of the other proposals leaves an open upgrade card in
        // place.
        if (upgrade_ && upgrade_->id == proposal.id) upgrade_.reset();
        // With the flag cleared, the redraw at the end requests proposals for the files as they
        // are now, and the raised generation drops an answer that was computed from the old ones.
        proposalsRequested_ = false;
        proposals_.reset();
        ++proposalsGeneration_;
        busy_ = false;
        redraw();
      },
      [this](const std::string& error) {
        busy_ = false;
        showToast(this, qs(error));
        redraw();
      });
}

void PackagesSection::redraw() {
  QWidget* made = nullptr;
  if (!started_) {
    made = new QWidget;
    auto* line = new QHBoxLayout(made);
    line->setContentsMargins(0, 0, 0, 0);
    QPushButton* check = formButton(QStringLiteral("Pakete prüfen (flutter pub outdated)"),
                                    "packagesCheck", "outlined");
    connect(check, &QPushButton::clicked, this, &PackagesSection::startCheck);
    line->addWidget(check);
    line->addStretch(1);
  } else {
    const client::AsyncEntry<PackageHealthReport>& entry =
        state_.autofix().packageHealth().of(project_.id);
    // Loading is tested first, so a recheck shows the spinner even while the entry still holds an
    // old report or error.
    if (entry.loading()) {
      made = new QWidget;
      made->setObjectName(QStringLiteral("packagesLoading"));
      auto* line = new QHBoxLayout(made);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      line->addWidget(new ProgressCircle(14, 2));
      line->addWidget(toolchainLabel(QStringLiteral("flutter pub outdated läuft …"),
                                     QStringLiteral("packagesLoadingText")),
                      1);
    } else if (entry.error()) {
      made = new MessageBanner(theme_, qs(*entry.error()), IssueSeverity::error);
      made->setObjectName(QStringLiteral("packagesFailed"));
    } else if (entry.value() && entry.value()->error) {
      made = new MessageBanner(theme_, qs(*entry.value()->error), IssueSeverity::error);
      made->setObjectName(QStringLiteral("packagesReportError"));
    } else if (entry.value()) {
      // Comes before reportView, so that proposalsLoading_ is already set and the new view shows
      // the progress bar.
      if (!proposalsRequested_) requestProposals();
      made = reportView(*entry.value());
    } else {
      made = new QWidget;
    }
  }
  // A redraw can start from a click on a button inside the old widget. Its deletion is left to the
  // event loop, because deleting it here would destroy the sender during its own signal.
  if (shown_ != nullptr) {
    shown_->hide();
    shown_->deleteLater();
  }
  shown_ = made;
  slot_->addWidget(made);
}

QWidget* PackagesSection::reportView(const PackageHealthReport& report) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* summaryRow = new QHBoxLayout;
  summaryRow->setSpacing(8);
  summaryRow->addWidget(toolchainLabel(summary(report), QStringLiteral("packagesSummary")), 1);
  QPushButton* again = formButton(QStringLiteral("Neu prüfen"), "packagesRecheck", "text");
  again->setEnabled(!busy_);
  connect(again, &QPushButton::clicked, this, &PackagesSection::recheck);
  summaryRow->addWidget(again, 0, Qt::AlignTop);
  column->addLayout(summaryRow);

  const QString folder = qs(project_.path);
  // Adds a card whose handler owns a copy of the proposal, since proposals_ and upgrade_ can be
  // reset while the card still exists.
  auto card = [&](const client::FixProposal& proposal, bool open, const char* name) {
    auto* made = new ProposalCard(proposal, folder, busy_, open, false,
                                  [this, proposal](bool) { apply(proposal); });
    made->setObjectName(QLatin1String(name));
    column->addWidget(made);
  };
  if (proposalsLoading_) {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("packagesProposalsLoading"));
    // A range from 0 to 0 makes the bar a busy indicator, as the request reports no progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
  } else if (proposals_) {
    for (const client::FixProposal& proposal : *proposals_)
      card(proposal, false, "packagesProposal");
  }

  // The project cannot raise an indirect package through its own entry, so these are named
  // together with a hint instead of getting a button.
  QStringList indirect;
  for (const PackageStatus& status : report.withKgp()) {
    if (!status.isDirect()) indirect << qs(status.name);
  }
  if (!indirect.isEmpty()) {
    column->addWidget(toolchainLabel(QStringLiteral("Indirekt eingebunden und mit eigenem KGP: ") +
                                         indirect.join(QStringLiteral(", ")) +
                                         QStringLiteral(". Das löst sich mit einem Update des "
                                                        "Pakets, das sie einbindet."),
                                     QStringLiteral("packagesIndirectKgp")));
  }
  if (upgrade_) card(*upgrade_, true, "packagesUpgrade");

  const std::vector<PackageStatus> majors = report.majorUpdates();
  if (!majors.empty()) {
    auto* heading = new QLabel(QStringLiteral("Neue Hauptversionen"));
    heading->setObjectName(QStringLiteral("majorHeading"));
    heading->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
    column->addWidget(heading);
    for (const PackageStatus& status : majors) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("majorLine"));
      // The rows share one object name; this property tells them apart.
      row->setProperty("package", qs(status.name));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      QLabel* text = toolchainLabel(majorLine(status), QStringLiteral("majorText"));
      text->setFont(Theme::monospaceFont());
      line->addWidget(text, 1);
      QPushButton* raise = formButton(QStringLiteral("Anheben …"), "majorRaise", "outlined");
      raise->setEnabled(!busy_);
      // Captures the status as a copy, because majors is gone once this function returns.
      connect(raise, &QPushButton::clicked, this, [this, status] { propose(status); });
      line->addWidget(raise);
      column->addWidget(row);
    }
  }
  if (report.discontinued().empty() && report.withKgp().empty() && majors.empty()) {
    column->addWidget(
        toolchainLabel(QStringLiteral("Nichts zu tun."), QStringLiteral("packagesNothing")));
  }
  return view;
}

}  // namespace anvilo
