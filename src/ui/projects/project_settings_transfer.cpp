/*
 * Writes a project's settings to its folder and loads them back, with the user asked in between.
 * Exporting checks that the folder exists, opens the export dialog and writes once that returns
 * its list of omitted values. Importing reads the file, asks with a summary of what it brings, and
 * only after a yes merges it into the project and stores that. Each step waits for an answer, so
 * the widget the messages belong to may be gone by the next one and is checked again along the
 * way.
 */
#include "ui/projects/project_settings_transfer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "client/project_settings_file_api.h"
#include "core/text_paths.h"
#include "models/project_settings.h"
#include "ui/common/feedback.h"
#include "ui/common/formatting.h"
#include "ui/common/still_shown.h"
#include "ui/projects/export_dialog.h"

namespace anvilo {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

void writeExport(QWidget* context, client::ClientState& state, Project project,
                 std::vector<OmittedValue> omitted) {
  const client::ProjectSettingsFileApi files(state.api());
  ifStillShown(
      context, files.write(std::move(project), std::move(omitted)),
      [context](std::string path) {
        showToast(context, QStringLiteral("Exportiert nach ") + text(collapseTilde(path)));
      },
      [context](const std::string& error) {
        showToast(context, QStringLiteral("Export fehlgeschlagen: ") + text(error));
      });
}

// The confirmation's text: what is replaced, from when, and what the file
// would run here.
QString importQuestion(const Project& project, const ProjectSettingsExport& file) {
  QString message = QStringLiteral(
                        "Presets, Env, Dart-Defines, Upload- und Codemagic-Einstellungen "
                        "von „") +
                    text(project.name) +
                    QStringLiteral("\" werden durch den Stand aus anvilo.json");
  if (file.exportedAt) {
    // QDateTime is built from whole milliseconds since the epoch, so finer parts are cut off:
    // 1,700,000,000.5 seconds become 1700000000500. The date is then in local time.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(file.exportedAt->time_since_epoch());
    message += QStringLiteral(" (exportiert am ") +
               formatGermanDate(QDateTime::fromMSecsSinceEpoch(millis.count())) +
               QStringLiteral(")");
  }
  message += QStringLiteral(" ersetzt. Zugangsdaten im Schlüsselbund bleiben unberührt.");
  const std::vector<std::string> commands = ProjectSettingsFile::commandsCarried(file.project);
  // The warning appears only when the file carries commands, and each gets its own line so that
  // the user can read it before agreeing.
  if (!commands.empty()) {
    message += QStringLiteral(
        "\n\nDie Datei bringt Befehle mit, die beim Build auf diesem Mac laufen – bitte prüfen:");
    for (const std::string& line : commands) message += QStringLiteral("\n• ") + text(line);
  }
  return message;
}

// The parameters are taken by value because the coroutine goes on after its caller has returned.
// `state` is a reference and has to outlive the whole import, including the question and the
// storing.
QCoro::Task<void> runImport(QPointer<QWidget> context, client::ClientState& state, Project project,
                            std::function<void(const Project&)> loaded) {
  const client::ProjectSettingsFileApi files(state.api());
  std::optional<ProjectSettingsExport> file;
  try {
    QCoro::Task<std::optional<ProjectSettingsExport>> request = files.read(project.path);
    file = co_await std::move(request);
  } catch (const ProjectFileFormatError& error) {
    // A file that was found but cannot be understood gets its own message, apart from a failed
    // read below.
    if (context) showToast(context, QStringLiteral("anvilo.json unlesbar: ") + error.what());
    co_return;
  } catch (const std::exception& error) {
    if (context) {
      showToast(context, QStringLiteral("anvilo.json nicht gelesen: ") + text(failureText(error)));
    }
    co_return;
  }
  // The widget may have been closed during the wait. An absent file is no error and gets a plain
  // message.
  if (!context) co_return;
  if (!file) {
    showToast(context, QStringLiteral("Keine anvilo.json im Projektordner."));
    co_return;
  }
  const ProjectSettingsExport read = *file;
  confirm(
      context, importQuestion(project, read),
      QStringLiteral("Einstellungen aus dem Projektordner laden?"),
      [context, &state, project, read, loaded](bool yes) {
        // Checked again because the question may stay open for long. Up to here nothing has been
        // changed, so a no leaves the project as it was.
        if (!yes || !context) return;
        const Project adopted = ProjectSettingsFile().adopt(read, project.path, project);
        ifStillShown(
            context, state.config().upsertProject(adopted),
            [context, adopted, loaded] {
              showToast(context, QStringLiteral("Einstellungen geladen"));
              // Runs only after the store has succeeded, with the project as stored; the handler
              // may be empty.
              if (loaded) loaded(adopted);
            },
            [context](const std::string& error) {
              showToast(context, QStringLiteral("Laden fehlgeschlagen: ") + text(error));
            });
      },
      ConfirmOptions{.confirmLabel = QStringLiteral("Laden"), .destructive = false});
}

}  // namespace

void exportProjectSettings(QWidget* context, client::ClientState& state, Project project) {
  // Copied first because `project` is moved into the handler within the same call, and the order
  // in which arguments are evaluated is not fixed; project.path could already be empty.
  const std::string folder = project.path;
  ifStillShown(
      context, state.projectFiles().directoryExists(folder),
      [context, &state, project = std::move(project)](bool exists) {
        if (!exists) {
          showToast(context, QStringLiteral("Projektordner fehlt: ") + text(project.path));
          return;
        }
        // The dialog's handler holds a QPointer because it runs when the user is done, by which
        // time the widget may be gone.
        openExportDialog(context, project, client::ProjectSettingsFileApi(state.api()),
                         [context = QPointer<QWidget>(context), &state,
                          project](std::optional<std::vector<OmittedValue>> omitted) {
                           // No list means the dialog was left without exporting; an empty list is
                           // an answer and is written.
                           if (!omitted || !context) return;
                           writeExport(context, state, project, std::move(*omitted));
                         });
      },
      [context](const std::string& error) {
        showToast(context, QStringLiteral("Export fehlgeschlagen: ") + text(error));
      });
}

void importProjectSettings(QWidget* context, client::ClientState& state, Project project,
                           std::function<void(const Project&)> loaded) {
  // Returns without waiting for the import; the outcome arrives through the messages and `loaded`.
  client::startLogged(
      runImport(QPointer<QWidget>(context), state, std::move(project), std::move(loaded)),
      "Einstellungen laden");
}

}  // namespace anvilo
