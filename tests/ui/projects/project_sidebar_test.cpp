// The project sidebar against the real backend: navigation counters and
// tabs, selection, adding through the wizard and by dropping a folder, JSON
// import and export, the row menu's operations, reordering by dragging, and
// the folder marks. The rare queue and expiry states come from scripted
// events.

#include "ui/projects/project_sidebar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/json_utils.h"
#include "models/credential_expiry.h"
#include "models/project_settings.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/export_dialog.h"
#include "ui/projects/nav_entry.h"
#include "ui/projects/project_tile.h"
#include "ui/shell/shell_harness.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A left click (or another button) in the middle of `widget`.
void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF local = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Presses on the row's middle, moves the pointer to `target` (global) and
// lets go there, as a hand dragging the row would.
void dragTo(QWidget* tile, QPoint target) {
  const QPointF local = QRectF(tile->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, local, tile->mapToGlobal(local), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tile, &press);
  const QPointF there = tile->mapFromGlobal(QPointF(target));
  QMouseEvent move(QEvent::MouseMove, there, QPointF(target), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(tile, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, there, QPointF(target), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tile, &release);
}

void dropUrls(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(target)->event(&enter);
  ASSERT_TRUE(enter.isAccepted());
  // Straight to the widget: without a drag of the system the application
  // would not route a drop.
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(target)->event(&drop);
}

// A shown window with the sidebar and a toast host, and the fake wizard and
// editor that record their calls.
struct SidebarWindow {
  explicit SidebarWindow(client::ClientState& state, bool withServices = true) {
    ProjectSidebarServices services;
    if (withServices) {
      services.projectWizard = [this](QWidget*, client::ClientState&,
                                      std::optional<std::string> initialPath,
                                      std::function<void(std::optional<Project>)> done) {
        wizardPaths.push_back(initialPath);
        wizardDone = std::move(done);
      };
      services.projectEditor = [this](QWidget*, client::ClientState&, const Project& project,
                                      std::function<void(std::optional<Project>)> done) {
        edited.push_back(project);
        editorDone = std::move(done);
      };
    }
    window = std::make_unique<QWidget>();
    window->resize(700, 760);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    sidebar = new ProjectSidebar(state, std::move(services));
    sidebar->setFixedWidth(250);
    layout->addWidget(sidebar, 0, Qt::AlignLeft);
    toasts = new ToastHost(window.get(), std::chrono::seconds(30));
    window->show();
  }
  ~SidebarWindow() { window.reset(); }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  NavEntry* nav(const char* name) const { return find<NavEntry>(name); }
  // The rows in list order.
  std::vector<ProjectTile*> tiles() const {
    std::vector<ProjectTile*> rows;
    QLayout* list = find("sidebarProjects")->layout();
    for (int i = 0; i < list->count(); ++i) {
      if (auto* tile = qobject_cast<ProjectTile*>(list->itemAt(i)->widget())) rows.push_back(tile);
    }
    return rows;
  }
  std::vector<std::string> tileIds() const {
    std::vector<std::string> ids;
    for (ProjectTile* tile : tiles()) ids.push_back(tile->projectId());
    return ids;
  }
  // Whether the rows stand on the screen in the list's order: a new order is
  // laid out a turn of the loop after the list took it, and a drag aimed
  // before that would hit the rows' old places.
  bool laidOutInOrder() const {
    int top = -1;
    for (ProjectTile* tile : tiles()) {
      if (tile->geometry().top() <= top) return false;
      top = tile->geometry().top();
    }
    return true;
  }
  ProjectTile* tile(const std::string& id) const {
    for (ProjectTile* row : tiles()) {
      if (row->projectId() == id) return row;
    }
    return nullptr;
  }
  QString subtitle(const std::string& id) const {
    return tile(id)->findChild<ElidedLabel*>(QStringLiteral("projectTileSubtitle"))->text();
  }
  QString toast() const {
    QWidget* current = toasts->currentToast();
    return current ? current->findChild<QLabel*>(QStringLiteral("toastMessage"))->text()
                   : QString();
  }
  bool toastSays(const QString& text) const {
    const bool seen = waitUntil([&] { return toast() == text; }, 10000);
    EXPECT_TRUE(seen) << "toast: " << toast().toStdString();
    return seen;
  }
  template <typename T>
  T* openDialog(const char* name = nullptr) const {
    for (T* dialog : window->findChildren<T*>()) {
      if (dialog->isVisible() && (!name || dialog->objectName() == QString::fromLatin1(name))) {
        return dialog;
      }
    }
    return nullptr;
  }
  QDialog* confirmDialog() const { return openDialog<QDialog>("confirmDialog"); }
  QString confirmMessage() const {
    return confirmDialog()->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text();
  }
  void answerConfirm(bool yes) const {
    confirmDialog()
        ->findChild<QPushButton*>(yes ? QStringLiteral("confirmAccept")
                                      : QStringLiteral("confirmCancel"))
        ->click();
  }
  // Chooses `value` in the row's menu, opened by its actions button.
  void choose(const std::string& id, const char* value) const {
    tile(id)->findChild<QToolButton*>(QStringLiteral("projectTileActions"))->click();
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = openDialogMenu()) != nullptr; }));
    auto* action = menu->findChild<QAction*>(QString::fromLatin1(value));
    ASSERT_NE(action, nullptr) << value;
    action->trigger();
    menu->close();
  }
  QMenu* openDialogMenu() const {
    for (QMenu* menu : window->findChildren<QMenu*>(QStringLiteral("projectMenu"))) {
      if (menu->isVisible()) return menu;
    }
    return nullptr;
  }
  // Accepts the open file panel with `path`, or cancels it.
  void answerFilePanel(const std::optional<fs::path>& path) const {
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = openDialog<QFileDialog>()) != nullptr; }));
    if (!path) {
      panel->reject();
      return;
    }
    panel->selectFile(QString::fromStdString(path->string()));
    static_cast<QDialog*>(panel)->accept();
  }

  std::unique_ptr<QWidget> window;
  ProjectSidebar* sidebar = nullptr;
  ToastHost* toasts = nullptr;
  std::vector<std::optional<std::string>> wizardPaths;
  std::function<void(std::optional<Project>)> wizardDone;
  std::vector<Project> edited;
  std::function<void(std::optional<Project>)> editorDone;
};

class ProjectSidebarTest : public ::testing::Test {
 protected:
  ProjectSidebarTest() {
    setFilePickerOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  }
  ~ProjectSidebarTest() override {
    setFilePickerOptions({});
    spinFor(100);
  }

  void load() {
    ASSERT_TRUE(settledValue(live.transport().waitForEvents(10s)));
    settledValue(state.config().load());
    settledValue(state.runs().load());
    settledValue(state.buildQueue().load());
  }
  fs::path folder(const std::string& name) {
    const fs::path path = live.home() / "projects" / name;
    fs::create_directories(path);
    return path;
  }
  Project project(const std::string& id, const std::string& name) {
    Project value;
    value.id = id;
    value.name = name;
    value.path = folder(id).string();
    return value;
  }
  void store(const Project& value) {
    ClientResponse stored =
        live.request("PUT", "/config/projects/" + value.id, value.toJson().dump());
    EXPECT_EQ(stored.status, 200) << stored.text();
  }
  std::vector<Project> storedProjects() {
    std::vector<Project> projects;
    const Json answer = live.request("GET", "/config").json();
    for (const Json& json : answer["config"]["projects"])
      projects.push_back(Project::fromJson(json));
    return projects;
  }
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const Project& value : storedProjects()) ids.push_back(value.id);
    return ids;
  }
  std::optional<Project> stored(const std::string& id) {
    for (const Project& value : storedProjects()) {
      if (value.id == id) return value;
    }
    return std::nullopt;
  }
  // The mirror has what the backend has.
  bool mirrored() {
    return waitUntil([&] {
      std::vector<std::string> ids;
      for (const Project& value : state.config().state().config.projects) ids.push_back(value.id);
      return ids == storedIds();
    });
  }

  LiveBackend live;
  client::ClientState state{live.sharedClient()};
  TempDir files;
};

TEST_F(ProjectSidebarTest, SelectingAProjectLeavesGlobalViewsAndKeepsProjectTabs) {
  store(project("eins", "Eins"));
  store(project("zwei", "Zwei"));
  load();
  SidebarWindow ui(state);
  ASSERT_EQ(ui.tileIds(), (std::vector<std::string>{"eins", "zwei"}));
  // Nothing chosen yet: the first project counts as selected.
  EXPECT_TRUE(ui.tile("eins")->selected());

  struct Case {
    const char* name;
    AppTab before;
    std::string pick;
    AppTab after;
  };
  const Case cases[] = {
      {"from the queue view", AppTab::queue, "zwei", AppTab::build},
      {"from the history tab", AppTab::history, "eins", AppTab::history},
      {"from the settings", AppTab::settings, "zwei", AppTab::build},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.selection().setSelectedTab(c.before);
    click(ui.tile(c.pick));
    EXPECT_EQ(state.selection().selectedProjectId(), c.pick);
    EXPECT_EQ(state.selection().selectedTab(), c.after);
    EXPECT_TRUE(ui.tile(c.pick)->selected());
    EXPECT_EQ(ui.tiles().size(), 2u);
  }

  // A navigation entry selects its tab only.
  click(ui.nav("navPending"));
  EXPECT_EQ(state.selection().selectedTab(), AppTab::pending);
  EXPECT_EQ(state.selection().selectedProjectId(), "zwei");
  EXPECT_TRUE(ui.nav("navPending")->highlighted());
  EXPECT_FALSE(ui.nav("navQueue")->highlighted());
}

TEST_F(ProjectSidebarTest, AddsThroughTheWizardAndStartsItWithADroppedFolder) {
  store(project("eins", "Eins"));
  load();
  SidebarWindow ui(state);

  ui.find<QPushButton>("sidebarAddProject")->click();
  ASSERT_EQ(ui.wizardPaths.size(), 1u);
  EXPECT_EQ(ui.wizardPaths[0], std::nullopt);
  ui.wizardDone(project("neu", "Neu"));
  ASSERT_TRUE(waitUntil([&] { return storedIds().size() == 2; }));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"eins", "neu"}));
  EXPECT_EQ(state.selection().selectedProjectId(), "neu");
  ASSERT_TRUE(waitUntil([&] { return ui.tile("neu") && ui.tile("neu")->selected(); }));

  // A wizard closed without a project changes nothing.
  ui.find<QPushButton>("sidebarAddProject")->click();
  ui.wizardDone(std::nullopt);
  spinFor(200);
  EXPECT_EQ(storedIds().size(), 2u);

  // Only the first dropped item counts: a file is refused, a folder starts
  // the wizard there.
  const fs::path folderPath = folder("abgelegt");
  const fs::path filePath = folderPath / "pubspec.yaml";
  writeFile(filePath, "name: abgelegt\n");
  const QUrl folderUrl = QUrl::fromLocalFile(QString::fromStdString(folderPath.string()));
  const QUrl fileUrl = QUrl::fromLocalFile(QString::fromStdString(filePath.string()));
  dropUrls(ui.sidebar, {fileUrl, folderUrl});
  ui.toastSays(QStringLiteral("Bitte einen Ordner ablegen, keine Datei."));
  EXPECT_EQ(ui.wizardPaths.size(), 2u);
  dropUrls(ui.sidebar, {folderUrl, fileUrl});
  ASSERT_TRUE(waitUntil([&] { return ui.wizardPaths.size() == 3; }));
  EXPECT_EQ(ui.wizardPaths[2], folderPath.string());
  Project dropped = project("abgelegt", "Abgelegt");
  ui.wizardDone(dropped);
  ASSERT_TRUE(waitUntil([&] { return stored("abgelegt").has_value(); }));
  EXPECT_EQ(state.selection().selectedProjectId(), "abgelegt");
}

TEST_F(ProjectSidebarTest, ReloadReadsTheConfigurationFileAgain) {
  store(project("eins", "Eins"));
  load();
  SidebarWindow ui(state);
  ASSERT_EQ(ui.tileIds(), (std::vector<std::string>{"eins"}));
  // Changed on disk behind the backend's back, e.g. by hand.
  Json file = Json::parse(readFile(live.paths().configFile()));
  Json extra = project("zwei", "Zwei").toJson();
  file["projects"].push_back(extra);
  writeFile(live.paths().configFile(), file.dump(2));
  ui.find<QToolButton>("sidebarReload")->click();
  ASSERT_TRUE(waitUntil([&] { return ui.tileIds().size() == 2; }));
  EXPECT_EQ(ui.tileIds(), (std::vector<std::string>{"eins", "zwei"}));
}

TEST_F(ProjectSidebarTest, WithoutWizardAndEditorTheirControlsAreDisabled) {
  store(project("eins", "Eins"));
  load();
  SidebarWindow ui(state, false);
  EXPECT_FALSE(ui.find<QPushButton>("sidebarAddProject")->isEnabled());
  // A secondary click opens the row's menu as well.
  click(ui.tile("eins"), Qt::RightButton);
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (menu = ui.openDialogMenu()) != nullptr; }));
  EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("edit"))->isEnabled());
  EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("secrets"))->isEnabled());
  QStringList labels;
  for (QAction* action : menu->actions()) {
    labels << (action->isSeparator() ? QStringLiteral("—") : action->text());
  }
  EXPECT_EQ(labels, (QStringList{"Bearbeiten …", "Duplizieren", "Als JSON exportieren …", "—",
                                 "Einstellungen in Projektordner exportieren …",
                                 "Einstellungen aus Projektordner laden …", "Zugangsdaten prüfen …",
                                 "—", "Im Finder zeigen", "In Terminal öffnen", "—", "Löschen …"}));
  menu->close();
}

TEST_F(ProjectSidebarTest, ImportsAProjectFromJsonUnderAFreeId) {
  store(project("demo", "Demo"));
  load();
  SidebarWindow ui(state);
  const fs::path target = folder("ziel");

  struct Case {
    const char* name;
    std::string content;
    bool chooseFolder;
    std::string savedId;  // empty: nothing saved
    QString toast;        // empty: only checked to start with "Import fehlgeschlagen: "
  };
  const Case cases[] = {
      {"free id kept", R"({"id": "neu", "name": "Neu"})", true, "neu",
       QStringLiteral("Projekt \"Neu\" importiert")},
      {"taken id numbered", R"({"id": "demo", "name": "Demo"})", true, "demo-2",
       QStringLiteral("Projekt \"Demo\" importiert")},
      {"empty id from the name", R"({"id": "", "name": "Kunden App"})", true, "kunden-app",
       QStringLiteral("Projekt \"Kunden App\" importiert")},
      {"slug taken", R"({"name": "Kunden App"})", true, "kunden-app-2",
       QStringLiteral("Projekt \"Kunden App\" importiert")},
      {"list on top", R"([{"id": "x"}])", false, "",
       QStringLiteral("Import fehlgeschlagen: Kein JSON-Objekt")},
      {"no JSON", "{kaputt", false, "", QString()},
      {"folder chooser cancelled", R"({"id": "weg", "name": "Weg"})", false, "", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = storedIds().size();
    const fs::path file = files / "import.json";
    writeFile(file, c.content);
    ui.find<QToolButton>("sidebarImportJson")->click();
    ui.answerFilePanel(file);
    const bool parsed = c.content.front() == '{' && c.content != "{kaputt";
    if (parsed) {
      ASSERT_TRUE(waitUntil([&] { return ui.openDialog<QFileDialog>() != nullptr; }));
      EXPECT_EQ(ui.openDialog<QFileDialog>()->windowTitle(),
                QStringLiteral("Projektordner für \"%1\" wählen")
                    .arg(QString::fromStdString(Project::fromJson(Json::parse(c.content)).name)));
      ui.answerFilePanel(c.chooseFolder ? std::optional<fs::path>(target) : std::nullopt);
    }
    if (!c.toast.isEmpty()) {
      ui.toastSays(c.toast);
    } else if (!parsed) {
      EXPECT_TRUE(waitUntil(
          [&] { return ui.toast().startsWith(QStringLiteral("Import fehlgeschlagen: ")); }));
    }
    if (c.savedId.empty()) {
      spinFor(200);
      EXPECT_EQ(storedIds().size(), before);
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return stored(c.savedId).has_value(); }));
    EXPECT_EQ(stored(c.savedId)->path, target.string());
    EXPECT_EQ(storedIds().size(), before + 1);
    EXPECT_EQ(state.selection().selectedProjectId(), c.savedId);
    ASSERT_TRUE(mirrored());
  }
  EXPECT_EQ(stored("demo")->name, "Demo");
}

TEST_F(ProjectSidebarTest, ImportOfAFileWithOwnCommandsAsksFirst) {
  load();
  SidebarWindow ui(state);
  const fs::path file = files / "skript.json";
  writeFile(file, R"({"id": "skript", "name": "Skript", "presets": [
      {"id": "apk", "name": "Android", "customCommand": "./release.sh"}]})");

  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "taken" : "declined");
    ui.find<QToolButton>("sidebarImportJson")->click();
    ui.answerFilePanel(file);
    ASSERT_TRUE(waitUntil([&] { return ui.confirmDialog() != nullptr; }));
    EXPECT_TRUE(ui.confirmMessage().contains(
        QStringLiteral("• Preset „Android\": eigener Befehl ./release.sh")))
        << ui.confirmMessage().toStdString();
    ui.answerConfirm(yes);
    if (!yes) {
      spinFor(300);
      EXPECT_EQ(ui.openDialog<QFileDialog>(), nullptr);
      EXPECT_TRUE(storedIds().empty());
      continue;
    }
    ui.answerFilePanel(folder("skript"));
    ASSERT_TRUE(waitUntil([&] { return stored("skript").has_value(); }));
    ASSERT_EQ(stored("skript")->presets.size(), 1u);
  }
}

TEST_F(ProjectSidebarTest, DuplicateTakesTheNextFreeCopyIdAndKeepsTheSelection) {
  Project app = project("app", "App");
  app.gitBranch = "main";
  BuildPreset preset;
  preset.id = "apk";
  preset.name = "Android";
  app.presets = {preset};
  app.defaultEnv.set("REGION", "eu");
  store(app);
  store(project("app-kopie", "Erste Kopie"));
  store(project("app-kopie-2", "Zweite Kopie"));
  load();
  state.selection().setSelectedProjectId("app-kopie");
  SidebarWindow ui(state);

  ui.choose("app", "duplicate");
  ASSERT_TRUE(waitUntil([&] { return stored("app-kopie-3").has_value(); }));
  Project expected = app;
  expected.id = "app-kopie-3";
  expected.name = "App (Kopie)";
  EXPECT_EQ(*stored("app-kopie-3"), expected);
  EXPECT_EQ(storedIds().back(), "app-kopie-3");
  EXPECT_EQ(state.selection().selectedProjectId(), "app-kopie");

  // The editor's answer is saved.
  ui.choose("app", "edit");
  ASSERT_EQ(ui.edited.size(), 1u);
  EXPECT_EQ(ui.edited[0], app);
  Project renamed = app;
  renamed.name = "App neu";
  ui.editorDone(renamed);
  ASSERT_TRUE(waitUntil([&] { return stored("app")->name == "App neu"; }));
}

TEST_F(ProjectSidebarTest, JsonExportLeavesTickedSecretsEmptyAndImportsBackTheSame) {
  Project demo = project("demo", "Demo");
  demo.gitBranch = "main";
  demo.bundleId = "de.ostrikon.demo";
  demo.defaultEnv.set("API_KEY", "geheim-123");
  demo.defaultEnv.set("REGION", "eu");
  BuildPreset preset;
  preset.id = "apk";
  preset.name = "Android";
  preset.dartDefines.set("SENTRY_DSN", "https://dsn");
  demo.presets = {preset};
  store(demo);
  load();
  SidebarWindow ui(state);

  // Cancelling the omission step exports nothing.
  ui.choose("demo", "export");
  ASSERT_TRUE(waitUntil([&] { return ui.openDialog<ExportDialog>() != nullptr; }));
  ui.openDialog<ExportDialog>()
      ->findChild<QPushButton*>(QStringLiteral("projectExportCancel"))
      ->click();
  spinFor(200);
  EXPECT_EQ(ui.openDialog<QFileDialog>(), nullptr);

  ui.choose("demo", "export");
  ASSERT_TRUE(waitUntil([&] { return ui.openDialog<ExportDialog>() != nullptr; }));
  ExportDialog* dialog = ui.openDialog<ExportDialog>();
  EXPECT_EQ(dialog->findChild<ElidedLabel*>(QStringLiteral("projectExportTarget"))->text(),
            QStringLiteral("demo.json"));
  const QList<QCheckBox*> ticks =
      dialog->findChildren<QCheckBox*>(QStringLiteral("projectExportValue"));
  ASSERT_EQ(ticks.size(), 2);
  EXPECT_EQ(ticks[0]->property("path").toString(), QStringLiteral("defaultEnv.API_KEY"));
  EXPECT_EQ(ticks[1]->property("path").toString(),
            QStringLiteral("presets.apk.dartDefines.SENTRY_DSN"));
  // The DSN may travel.
  ticks[1]->setChecked(false);
  dialog->findChild<QPushButton*>(QStringLiteral("projectExportConfirm"))->click();
  const fs::path file = files / "demo.json";
  ui.answerFilePanel(file);
  ui.toastSays(QStringLiteral("Exportiert nach ") + QString::fromStdString(file.string()));

  Project emptied = demo;
  emptied.defaultEnv.set("API_KEY", "");
  const std::string written = readFile(file);
  EXPECT_EQ(written, dumpJson(emptied.toJson(), 2));
  EXPECT_EQ(written.find("geheim-123"), std::string::npos);
  EXPECT_NE(written.back(), '\n');
  EXPECT_NE(written.find("\n  \"id\": \"demo\""), std::string::npos);

  // Back in under the next free id, into the same folder: all equal but the
  // left-out value.
  ui.find<QToolButton>("sidebarImportJson")->click();
  ui.answerFilePanel(file);
  ui.answerFilePanel(fs::path(demo.path));
  ASSERT_TRUE(waitUntil([&] { return stored("demo-2").has_value(); }));
  Project expected = emptied;
  expected.id = "demo-2";
  EXPECT_EQ(*stored("demo-2"), expected);
}

TEST_F(ProjectSidebarTest, SettingsFileRoundTripFromTheMenuKeepsSecretsOutOfTheFile) {
  Project demo = project("demo", "Demo");
  demo.defaultEnv.set("API_TOKEN", "geheim-456");
  demo.defaultEnv.set("REGION", "eu");
  store(demo);
  load();
  SidebarWindow ui(state);

  ui.choose("demo", "settings-export");
  ASSERT_TRUE(waitUntil([&] { return ui.openDialog<ExportDialog>() != nullptr; }));
  ui.openDialog<ExportDialog>()
      ->findChild<QPushButton*>(QStringLiteral("projectExportConfirm"))
      ->click();
  const fs::path file = fs::path(demo.path) / "anvilo.json";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(file); }, 10000));
  EXPECT_EQ(readFile(file).find("geheim-456"), std::string::npos);

  // Changed meanwhile; the file brings the old settings back and this
  // project's secret stays.
  Project changed = demo;
  changed.name = "Anders";
  changed.defaultEnv.set("REGION", "us");
  store(changed);
  ASSERT_TRUE(waitUntil([&] {
    return ui.tile("demo") && state.config().state().config.projects[0].name == "Anders";
  }));
  ui.choose("demo", "settings-import");
  ASSERT_TRUE(waitUntil([&] { return ui.confirmDialog() != nullptr; }));
  ui.answerConfirm(true);
  ui.toastSays(QStringLiteral("Einstellungen geladen"));
  ASSERT_TRUE(waitUntil([&] { return stored("demo")->name == "Demo"; }));
  EXPECT_EQ(*stored("demo"), demo);
}

TEST_F(ProjectSidebarTest, DeleteNamesTheRunsThatStayInTheHistory) {
  addLiveProject(live, "demo");
  store(project("leer", "Leer"));
  const std::string first = startLiveCommands(live, "demo", "true");
  const std::string second = startLiveCommands(live, "demo", "true");
  ASSERT_TRUE(waitUntil(
      [&] {
        return liveRunStatus(live, first) == "success" && liveRunStatus(live, second) == "success";
      },
      20000));
  load();
  ASSERT_TRUE(waitUntil([&] { return state.runs().state().size() == 2; }));
  SidebarWindow ui(state);

  struct Case {
    const char* name;
    std::string id;
    QString title;
    QString message;
    bool yes;
  };
  const Case cases[] = {
      {"no run, declined", "leer", QStringLiteral("Projekt \"Leer\" löschen?"),
       QStringLiteral("Das Projekt wird aus der Konfiguration entfernt. Der Projektordner auf der "
                      "Festplatte bleibt unangetastet."),
       false},
      {"two runs, confirmed", "demo", QStringLiteral("Projekt \"Demo\" löschen?"),
       QStringLiteral("Das Projekt wird aus der Konfiguration entfernt. 2 Einträge in der "
                      "Historie bleiben erhalten und werden künftig als „Projekt gelöscht\" "
                      "angezeigt. Artefakte werden nicht gelöscht – das passiert nur über den "
                      "Bereich „Aufräumen\"."),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.choose(c.id, "delete");
    ASSERT_TRUE(waitUntil([&] { return ui.confirmDialog() != nullptr; }));
    EXPECT_EQ(ui.confirmDialog()->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
              c.title);
    EXPECT_EQ(ui.confirmMessage(), c.message);
    ui.answerConfirm(c.yes);
    if (c.yes) {
      ASSERT_TRUE(waitUntil([&] { return !stored(c.id).has_value(); }));
      ASSERT_TRUE(waitUntil([&] { return ui.tile(c.id) == nullptr; }));
    } else {
      spinFor(200);
      EXPECT_TRUE(stored(c.id).has_value());
    }
  }
  // The runs, the folder and the other project stay.
  size_t runs = 0;
  const Json history = live.request("GET", "/runs").json();
  for (const Json& run : history) {
    if (jsonStringOr(jsonAt(run, "projectId"), "") == "demo") ++runs;
  }
  EXPECT_EQ(runs, 2u);
  EXPECT_TRUE(fs::exists(live.home() / "projects" / "demo"));
  EXPECT_EQ(ui.tileIds(), (std::vector<std::string>{"leer"}));
}

TEST_F(ProjectSidebarTest, DraggingARowReordersThroughTheBackend) {
  store(project("a", "A"));
  store(project("b", "B"));
  store(project("c", "C"));
  load();
  SidebarWindow ui(state);
  ASSERT_EQ(ui.tileIds(), (std::vector<std::string>{"a", "b", "c"}));
  int changes = 0;
  QObject::connect(&state.config(), &client::ConfigNotifier::changed, [&] { ++changes; });

  // At its own place (a little below its middle) nothing is sent.
  ProjectTile* a = ui.tile("a");
  dragTo(a, a->mapToGlobal(QPoint(a->width() / 2, a->height() / 2 + 12)));
  spinFor(300);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "b", "c"}));

  struct Case {
    const char* name;
    std::string dragged;
    std::string over;  // the row under the pointer
    int offset;        // from that row's middle
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"one place down: index 0 to 1", "a", "b", 6, {"b", "a", "c"}},
      {"last to the top", "c", "b", -6, {"c", "b", "a"}},
      {"middle to the end", "b", "a", 6, {"c", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectTile* over = ui.tile(c.over);
    dragTo(ui.tile(c.dragged),
           over->mapToGlobal(QPoint(over->width() / 2, over->height() / 2 + c.offset)));
    ASSERT_TRUE(waitUntil([&] { return storedIds() == c.order; }));
    ASSERT_TRUE(waitUntil([&] { return ui.tileIds() == c.order && ui.laidOutInOrder(); }));
  }
}

TEST_F(ProjectSidebarTest, RowsShowPresetsBranchAndAMissingFolderAndAnEmptyListItsPrompt) {
  load();
  SidebarWindow ui(state);
  EXPECT_TRUE(ui.find("sidebarEmpty")->isVisible());
  EXPECT_FALSE(ui.find("sidebarProjects")->isVisible());
  EXPECT_TRUE(ui.find("sidebarAddProject")->isVisible());
  ui.find<QPushButton>("sidebarCreateFirst")->click();
  ASSERT_EQ(ui.wizardPaths.size(), 1u);

  Project one = project("eins", "Eins");
  one.gitBranch = "main";
  one.presets = {BuildPreset{}};
  Project none = project("leer", "Leer");
  none.path = (live.home() / "gibt-es-nicht").string();
  Project three = project("drei", "Drei");
  three.presets = {BuildPreset{}, BuildPreset{}, BuildPreset{}};
  for (const Project& value : {one, none, three}) store(value);
  ASSERT_TRUE(waitUntil([&] { return ui.tileIds().size() == 3; }));
  EXPECT_FALSE(ui.find("sidebarEmpty")->isVisible());
  EXPECT_TRUE(ui.find("sidebarProjects")->isVisible());

  struct Case {
    std::string id;
    QString subtitle;
    bool missing;
  };
  const Case cases[] = {
      {"eins", QStringLiteral("1 Preset · ⑂ main"), false},
      {"leer", QStringLiteral("0 Presets · Ordner fehlt"), true},
      {"drei", QStringLiteral("3 Presets"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(waitUntil([&] { return ui.subtitle(c.id) == c.subtitle; }))
        << ui.subtitle(c.id).toStdString();
    EXPECT_EQ(ui.tile(c.id)->folderMissing(), c.missing);
    auto* mark = ui.tile(c.id)->findChild<QWidget*>(QStringLiteral("projectTileMark"));
    EXPECT_EQ(mark->toolTip(), c.missing ? QStringLiteral("Ordner nicht gefunden") : QString());
  }

  // The folder appears: the mark follows once it is asked again.
  fs::create_directories(none.path);
  state.pathExists().invalidate(none.path);
  ASSERT_TRUE(waitUntil([&] { return !ui.tile("leer")->folderMissing(); }));
  EXPECT_EQ(ui.subtitle("leer"), QStringLiteral("0 Presets"));
}

TEST(ProjectSidebarMac, FinderAndTerminalOpenTheProjectFolderThroughTheBackend) {
  FakeTools tools;
  BackendOptions options;
  options.state.openProgram = tools.add("open", "exit 0").string();
  LiveBackend live(std::move(options));
  client::ClientState state(live.sharedClient());
  const fs::path folder = live.home() / "projects" / "demo";
  fs::create_directories(folder);
  Project demo;
  demo.id = "demo";
  demo.name = "Demo";
  demo.path = folder.string();
  ASSERT_EQ(live.request("PUT", "/config/projects/demo", demo.toJson().dump()).status, 200);
  settledValue(state.config().load());
  SidebarWindow ui(state);

  // One after the other: the fake's log keeps one call whole at a time.
  ui.choose("demo", "finder");
  ASSERT_TRUE(waitUntil([&] { return tools.calls("open").size() == 1; }, 10000));
  ui.choose("demo", "terminal");
  ASSERT_TRUE(waitUntil([&] { return tools.calls("open").size() == 2; }, 10000));
  EXPECT_EQ(tools.calls("open")[0], (std::vector<std::string>{"-R", demo.path}));
  EXPECT_EQ(tools.calls("open")[1], (std::vector<std::string>{"-a", "Terminal", demo.path}));
  // The fake has run; its answer comes back before the client goes.
  EXPECT_TRUE(live.settle());
}

// The queue, the runs and the expiries as the backend's events bring them.
class ProjectSidebarScripted : public ::testing::Test {
 protected:
  ProjectSidebarScripted() {
    // Only folders named "fehlt" are missing.
    client.transport->setAnswer([](const GatedTransport::Request& request) {
      if (request.path == "/fs/exists") {
        const std::string path = jsonStringOr(jsonAt(*request.body, "path"), "");
        const bool there = path.find("fehlt") == std::string::npos;
        return Json{{"file", false}, {"directory", there}};
      }
      if (request.path == "/credentials/expiry") return expiries();
      return Json();
    });
  }

  static Json expiries() {
    const auto now = std::chrono::system_clock::now();
    Json list = Json::array();
    for (const int days : {20, 5, 200}) {
      CredentialExpiry expiry;
      expiry.name = "Zertifikat " + std::to_string(days);
      expiry.expiresAt = now + std::chrono::hours(24 * days + 12);
      list.push_back(expiry.toJson());
    }
    return list;
  }

  ScriptedClient client;
};

TEST_F(ProjectSidebarScripted, NavigationCountsQueueRunsPendingAndExpiries) {
  SidebarWindow ui(client.state);
  EXPECT_EQ(ui.nav("navOverview")->subtitle(), QStringLiteral("Stand beim Kunden"));
  EXPECT_EQ(ui.nav("navOverview")->count(), 0);
  EXPECT_EQ(ui.nav("navPending")->subtitle(), QStringLiteral("Nichts abzuarbeiten"));
  EXPECT_EQ(ui.nav("navCleanup")->subtitle(), QStringLiteral("Projekte, Xcode, Android, Flutter"));
  EXPECT_EQ(ui.nav("navSettings")->subtitle(), QStringLiteral("Toolchain, Ablage, Wartung"));

  struct Case {
    const char* name;
    std::vector<BuildRun> runs;
    QString subtitle;
    int count;
    bool busy;
  };
  const Case cases[] = {
      {"two waiting",
       {makeRun("r1", "a", RunStatus::queued), makeRun("r2", "b", RunStatus::queued)},
       QStringLiteral("0 laufend · 2 wartend"),
       2,
       false},
      {"one running, one waiting",
       {makeRun("r1", "a", RunStatus::running), makeRun("r2", "b", RunStatus::queued)},
       QStringLiteral("1 laufend · 1 wartend"),
       2,
       true},
      {"empty", {}, QStringLiteral("Keine Builds eingereiht"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.publishQueue(c.runs);
    NavEntry* queue = ui.nav("navQueue");
    ASSERT_TRUE(waitUntil([&] { return queue->subtitle() == c.subtitle; }))
        << queue->subtitle().toStdString();
    EXPECT_EQ(queue->subtitle(), c.subtitle);
    EXPECT_EQ(queue->count(), c.count);
    EXPECT_EQ(queue->findChild<QLabel*>(QStringLiteral("navEntryBadge"))->isVisible(), c.count > 0);
    EXPECT_EQ(queue->busy(), c.busy);
    EXPECT_EQ(queue->findChild<ProgressCircle*>()->isVisible(), c.busy);
  }

  BuildRun open = makeRun("r3", "a", RunStatus::success);
  open.checklist = {ChecklistItem{.key = "store", .label = "Store prüfen"}};
  client.publishRuns({open});
  ASSERT_TRUE(waitUntil([&] { return ui.nav("navPending")->count() == 1; }));
  EXPECT_EQ(ui.nav("navPending")->subtitle(), QStringLiteral("1 Build mit offenen Schritten"));

  // Two of three credentials need attention: soon and critical.
  settledValue(client.state.credentialExpiry().load());
  ASSERT_TRUE(waitUntil([&] { return ui.nav("navOverview")->count() == 2; }));
  EXPECT_EQ(ui.nav("navOverview")->subtitle(), QStringLiteral("2 Zugänge laufen bald ab"));
}

TEST_F(ProjectSidebarScripted, Snapshots) {
  ConfigState config;
  for (const auto& [id, name, path] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"kunde", "Kunden-App", "/work/kunde"},
           {"shop", "Shop mit sehr langem Projektnamen", "/work/shop"},
           {"alt", "Altes Projekt", "/work/fehlt"},
       }) {
    Project value;
    value.id = id;
    value.name = name;
    value.path = path;
    value.gitBranch = id == "kunde" ? std::optional<std::string>("main") : std::nullopt;
    value.presets = {BuildPreset{}, BuildPreset{}};
    config.config.projects.push_back(value);
  }
  client.publishConfig(config);
  client.state.selection().setSelectedProjectId("kunde");
  client.state.selection().setSelectedTab(AppTab::build);
  client.publishQueue({makeRun("r1", "shop", RunStatus::running)});

  inEachScheme([&](const QString& suffix) {
    SidebarWindow ui(client.state);
    ASSERT_TRUE(waitUntil([&] { return ui.tile("alt")->folderMissing(); }));
    EXPECT_TRUE(ui.tile("kunde")->selected());
    EXPECT_TRUE(ui.tile("shop")
                    ->findChild<ProgressCircle*>(QStringLiteral("projectTileSpinner"))
                    ->isVisible());
    spinFor(300);
    EXPECT_TRUE(saveSnapshot(*ui.sidebar, QStringLiteral("sidebar_") + suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
