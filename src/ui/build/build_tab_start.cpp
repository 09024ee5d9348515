// The road from the build tab's start buttons to a run in the backend's
// queue: the preset check, the check against the stores' latest builds, the
// question over a failing analysis, the git state, and the request.

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <memory>

#include "client/build_starter.h"
#include "client/store_lookups.h"
#include "models/upload_record.h"
#include "ui/build/build_tab.h"
#include "ui/build/version_conflict_dialog.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"

namespace anvilo {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// How long the start waits for the stores' answer before it relies on the
// local upload history alone.
constexpr int kLookupWaitMs = 5000;

}  // namespace

// Entry of the start. From here each step hands over to the next through a callback, so the call
// returns before the request is sent whenever a step has to wait. The callbacks hold copies of the
// project and the preset, because the caller's references may be gone by then.
void BuildTab::startBuild(const Project& project, const BuildPreset& preset, bool clean,
                          bool announceQueued) {
  // The folder may have gone since it was last asked about: asked again
  // first, so that a start over a missing folder sends nothing, and the
  // banner, the sidebar and the buttons say why. An unanswered question
  // counts the folder as present, as everywhere.
  auto goOn = [this, project, preset, clean, announceQueued](bool exists) {
    if (exists) startInFolder(project, preset, clean, announceQueued);
  };
  ifStillShown(this, state_.pathExists().refresh(project.path), goOn,
               [goOn](const std::string&) { goOn(true); });
}

// Checks the preset first, then runs the steps that may wait or ask. Each one goes on only by
// calling its callback, so a step that never calls it ends the start there.
void BuildTab::startInFolder(const Project& project, const BuildPreset& preset, bool clean,
                             bool announceQueued) {
  const std::vector<ConfigIssue> issues =
      validation_.validatePreset(preset, project.path, project.presets);
  for (const ConfigIssue& issue : issues) {
    // Only errors stop the start, and the toast names the first one in the list; issues of a lower
    // severity pass without a word here.
    if (issue.severity == IssueSeverity::error) {
      showToast(this, QStringLiteral("Preset ist unvollständig: %1").arg(qs(issue.message)));
      return;
    }
  }
  // The order matters: the upload check may change the form, and the request reads the form only
  // in the last step. Git is refreshed after both questions, so that no open dialog lies between
  // its answer and the request.
  checkAlreadyUploaded(project, preset, [this, project, preset, clean, announceQueued](bool goOn) {
    if (!goOn) return;
    confirmAnalysis(project, [this, project, preset, clean, announceQueued] {
      refreshGit(project, [this, project, preset, clean, announceQueued] {
        sendRequest(project, preset, clean, announceQueued);
      });
    });
  });
}

// Calls `done` with true to go on and with false when the user dismisses the conflict dialog. A
// platform without a store has nothing to compare and goes on at once.
void BuildTab::checkAlreadyUploaded(const Project& project, const BuildPreset& preset,
                                    std::function<void(bool)> done) {
  const std::optional<StoreTarget> store = client::BuildStarter::storeOf(preset.platform);
  if (!store) {
    done(true);
    return;
  }
  // The flag is ignored on purpose of the fallback: after a success, an error or a timeout alike,
  // the check uses whatever uploads are known by then.
  whenLookupSettled(project.id, kLookupWaitMs, [this, project, store, done](bool) {
    const client::LastUploads& uploads = state_.lastUploads().refresh(project.id);
    const auto found = uploads.find(*store);
    if (found == uploads.end()) {
      done(true);
      return;
    }
    // Copied, because the check may run only after the file read below, when the entry in the
    // state may have changed.
    const LastUpload upload = found->second;

    auto check = [this, upload, done](std::optional<std::string> version,
                                      std::optional<int64_t> buildNumber) {
      const auto conflict = VersionConflict::check(buildNumber, {upload}, version);
      if (!conflict) {
        done(true);
        return;
      }
      QPointer<BuildTab> self(this);
      showVersionConflictDialog(this, *conflict, form_.writeBack,
                                [self, done](std::optional<VersionConflictResult> result) {
                                  // Three ways out: with the tab gone nothing is called, since
                                  // `done` works on the tab; a dialog closed without a result ends
                                  // the start; otherwise the start goes on.
                                  if (!self || !result) {
                                    if (self) done(false);
                                    return;
                                  }
                                  // Building anyway leaves the form alone. The other choices take
                                  // over the dialog's number, and its version name only if it gave
                                  // one.
                                  if (result->choice != VersionConflictChoice::buildAnyway) {
                                    BuildForm form = self->form_;
                                    if (result->versionName) {
                                      form.versionText = qs(*result->versionName);
                                    }
                                    form.buildNumberText = QString::number(result->buildNumber);
                                    form.writeBack = result->writeBackToPubspec;
                                    self->storeForm(std::move(form));
                                  }
                                  // The start goes on without a second check of the number just
                                  // taken over.
                                  done(true);
                                });
    };

    // The form is read after the wait, so what the user typed in the meantime counts.
    std::optional<std::string> version = form_.buildName();
    std::optional<int64_t> buildNumber = form_.buildNumber();
    if (version && buildNumber) {
      check(version, buildNumber);
      return;
    }
    // Only the missing values come from pubspec.yaml; a failed read ends the
    // start without a word.
    ifStillShown(this, state_.projectFiles().readVersion(project.path),
                 [check, version, buildNumber](PubspecVersion pubspec) {
                   // Form values win one by one: with 2.1.0 typed and no build number, 2.1.0 stays
                   // and only the number comes from the file.
                   check(version ? version : pubspec.name,
                         buildNumber ? buildNumber : pubspec.buildNumber);
                 });
  });
}

// Uses the analysis result the state already holds and starts no analysis. A project without an
// entry is treated like one without a result.
void BuildTab::confirmAnalysis(const Project& project, std::function<void()> goOn) {
  const auto& states = state_.analysis().state();
  const auto found = states.find(project.id);
  const auto question =
      analysisQuestionOf(found != states.end() ? found->second.result : std::nullopt);
  if (!question) {
    goOn();
    return;
  }
  ConfirmOptions options;
  options.confirmLabel = QStringLiteral("Trotzdem bauen");
  options.destructive = false;
  QPointer<BuildTab> self(this);
  confirm(
      this, question->message, question->title,
      [self, goOn](bool confirmed) {
        // Declining simply drops `goOn`, which ends the start with nothing sent.
        if (self && confirmed) goOn();
      },
      options);
}

void BuildTab::sendRequest(const Project& project, const BuildPreset& preset, bool clean,
                           bool announceQueued) {
  const std::string runId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  BuildRequest request = buildRequestOf(form_, project, preset, state_.settings().state(),
                                        state_.config().state().config.artifactRoot, runId, clean);
  // Read before the request goes out, since the new run could itself make the project busy by the
  // time the answer arrives.
  const bool busy = state_.buildQueue().isProjectBusy(project.id);
  const QString presetName = qs(preset.name);
  // The log switches to the new run once the backend has taken it; a refused
  // request shows its reason and leaves the log as it was.
  ifStillShown(
      this, state_.buildStarter().start(std::move(request)),
      [this, projectId = project.id, presetName, busy, announceQueued](const BuildRun& run) {
        shownRuns_[projectId] = run.id;
        updateLogArea();
        // The waiting notice appears whatever `announceQueued` says; the flag only decides whether
        // a start on an idle project is announced.
        if (busy) {
          showToast(this, QStringLiteral("„%1\" eingereiht – läuft, sobald der aktuelle Build "
                                         "dieses Projekts fertig ist.")
                              .arg(presetName));
        } else if (announceQueued) {
          showToast(this, QStringLiteral("„%1\" zur Warteschlange hinzugefügt.").arg(presetName));
        }
      },
      [this](const std::string& error) { showToast(this, qs(error)); });
}

void BuildTab::resuggestAfterStoreLookup(const Project& project, const BuildPreset& preset,
                                         std::optional<int64_t> pubspecBuild,
                                         std::optional<int64_t> earlier) {
  if (!client::BuildStarter::storeOf(preset.platform)) return;
  // No time limit here: a late answer is still useful, and the checks below discard it if the form
  // has moved on.
  whenLookupSettled(
      project.id, std::nullopt, [this, project, preset, pubspecBuild, earlier](bool succeeded) {
        if (!succeeded) return;
        const QString earlierText = earlier ? QString::number(*earlier) : QString();
        // A number the user typed meanwhile stays.
        if (lastProjectId_ != project.id || selectedPresetId_ != preset.id ||
            buildNumberEdit_->text().trimmed() != earlierText) {
          return;
        }
        const auto again = state_.buildStarter().suggestBuildNumber(preset, project, pubspecBuild);
        if (again == earlier) return;
        BuildForm form = form_;
        form.buildNumberText = again ? QString::number(*again) : QString();
        storeForm(std::move(form));
      });
}

// Calls `then` at most once: with true when the lookup ended without an error, with false on an
// error or a timeout. If nothing is loading, the call comes before this method returns.
void BuildTab::whenLookupSettled(const std::string& projectId, std::optional<int> timeoutMs,
                                 std::function<void(bool)> then) {
  auto& entry = state_.storeLookups().of(projectId);
  // Called only so that the uploads entry exists before the connection below: it recomputes on a
  // lookup change and should do so before `then` reads it.
  state_.lastUploads().of(projectId);
  if (!entry.loading()) {
    then(!entry.error());
    return;
  }
  // Shared by the signal and the timer, so that whichever comes first wins. If the lookup ends
  // after 1200 ms, the timer still fires at 5000 ms, finds the flag set and does nothing.
  auto finished = std::make_shared<bool>(false);
  // On the heap because the lambda must hold the connection before `connect` has returned it.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      connect(&entry, &client::FamilyEntry::changed, this, [&entry, finished, connection, then] {
        // The entry may report changes while it is still loading; those are passed over.
        if (*finished || entry.loading()) return;
        *finished = true;
        QObject::disconnect(*connection);
        then(!entry.error());
      });
  if (timeoutMs) {
    QTimer::singleShot(*timeoutMs, this, [finished, connection, then] {
      if (*finished) return;
      *finished = true;
      QObject::disconnect(*connection);
      then(false);
    });
  }
}

}  // namespace anvilo
