/*
 * Lets the user choose targets and folders, shows what a clean would free and queues the cleans.
 * The state lies in keys_ (targets), chosen_ (folder paths) and folders_ (grouped from the
 * configuration); sizes stay in the client state's project space entries. A configuration change
 * runs regroup, which rebuilds folders_ and its watches and then calls redraw; chip clicks, row
 * choices, size changes and queue changes go to redraw directly. Cleaning goes from clean through
 * a confirmation to enqueueCleans, which reports how many runs were queued.
 */
#include "ui/cleanup/project_space_panel.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/cleanup/clean_targets.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/log/toggle_chip.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/progress_circle.h"

// Control names: projectSpacePanel, spaceChip:<key>, spaceList, spaceNoProjects,
// spaceChooseAll, spaceMeasuring, spaceMeasuringText, spaceFreed, spaceRemeasure,
// spaceCleanChosen, and the rows' own.

namespace anvilo {

namespace {

constexpr int kListHeight = 420;
constexpr int kIconSize = 18;

// Queues one clean per project, one after the other; how many runs came
// back. A refused request counts as none and the others still go.
QCoro::Task<int> enqueueCleans(client::BuildStarter& starter, std::vector<Project> projects,
                               std::set<std::string> keys) {
  // The projects and keys are parameters by value, so they live in the coroutine across its waits.
  // The starter is a reference and has to outlive the run.
  int queued = 0;
  for (const Project& project : projects) {
    try {
      QCoro::Task<std::optional<BuildRun>> request = starter.enqueueClean(project, keys);
      // Waiting here, inside the loop, means the next request starts after this one has been
      // answered.
      std::optional<BuildRun> run = co_await std::move(request);
      if (run) ++queued;
    } catch (const std::exception& error) {
      qWarning().noquote() << "Aufräumen einreihen:" << QString::fromStdString(failureText(error));
    }
  }
  co_return queued;
}

}  // namespace

ProjectSpacePanel::ProjectSpacePanel(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("projectSpacePanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* chipsBox = new QWidget;
  auto* chips = new FlowLayout(chipsBox, 8, 8);
  chips->setContentsMargins(0, 0, 0, 0);
  auto* leeren = new QLabel(QStringLiteral("Leeren:"));
  leeren->setMinimumHeight(ToggleChip::kHeight);
  chips->addWidget(leeren);
  for (const CleanTargetInfo& target : kCleanTargets) {
    const std::string key(target.key);
    auto* chip = new ToggleChip(theme_, targetLabel(target), keys_.contains(key), {});
    chip->setObjectName(QStringLiteral("spaceChip:") + QString::fromStdString(key));
    chip->setFont(monoFont(13));
    chip->setToolTip(targetHint(target));
    // The new key set changes the freeable size of the folders and with it their order, the sums
    // and the buttons, so the whole list is redrawn.
    connect(chip, &QAbstractButton::clicked, this, [this, key](bool on) {
      if (on) {
        keys_.insert(key);
      } else {
        keys_.erase(key);
      }
      redraw();
    });
    chips->addWidget(chip);
  }
  column->addWidget(chipsBox);

  list_ = new QWidget;
  listFrame_ = new QScrollArea;
  listFrame_->setObjectName(QStringLiteral("spaceList"));
  listFrame_->setProperty(kRoleProperty, QStringLiteral("card"));
  listFrame_->setWidgetResizable(true);
  listFrame_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listFrame_->setWidget(list_);
  column->addWidget(listFrame_);
  noProjects_ = plainLabel(QStringLiteral("Noch keine Projekte angelegt."), "spaceNoProjects");
  column->addWidget(noProjects_);

  auto* sums = new QHBoxLayout;
  sums->setSpacing(8);
  chooseAll_ = new QPushButton;
  chooseAll_->setObjectName(QStringLiteral("spaceChooseAll"));
  chooseAll_->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(chooseAll_, &QPushButton::clicked, this, [this] {
    // Compares the folders found, not the size of chosen_, which may still hold paths that left
    // the configuration. With 3 of 3 chosen the click clears the choice; with 2 of 3 it adds the
    // missing one.
    if (!folders_.empty() && chosenFolders().size() == folders_.size()) {
      chosen_.clear();
    } else {
      for (const ProjectFolder& folder : folders_) chosen_.insert(folder.path);
    }
    redraw();
  });
  sums->addWidget(chooseAll_);
  measuringCircle_ = new ProgressCircle(14, 2);
  sums->addWidget(measuringCircle_);
  measuring_ = plainLabel(QString(), "spaceMeasuringText", false);
  sums->addWidget(measuring_);
  sums->addStretch(1);
  freed_ = plainLabel(QString(), "spaceFreed", false);
  sums->addWidget(freed_);
  column->addLayout(sums);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addWidget(
      smallText(theme_, QStringLiteral("Die Artefakte im Sammelordner bleiben unberührt. "
                                       "Gelöscht wird über die Warteschlange, nie mitten "
                                       "in einen laufenden Build.")),
      1);
  auto* remeasure = new QPushButton(QStringLiteral("Neu messen"));
  remeasure->setObjectName(QStringLiteral("spaceRemeasure"));
  remeasure->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(remeasure, &QPushButton::clicked, this, &ProjectSpacePanel::remeasure);
  actions->addWidget(remeasure, 0, Qt::AlignVCenter);
  cleanChosen_ =
      new QPushButton(icon("cleaning_services", QColor(Qt::white), kIconSize), QString());
  cleanChosen_->setObjectName(QStringLiteral("spaceCleanChosen"));
  cleanChosen_->setProperty(kVariantProperty, QStringLiteral("filled"));
  cleanChosen_->setIconSize(QSize(kIconSize, kIconSize));
  // The folders are collected at the moment of the click, so the button needs no update of its own
  // when the choice changes.
  connect(cleanChosen_, &QPushButton::clicked, this, [this] { clean(chosenFolders()); });
  actions->addWidget(cleanChosen_, 0, Qt::AlignVCenter);
  column->addLayout(actions);

  // Changed projects can change the set of folders and need regroup; a queue change affects just
  // the busy marks, for which redraw is enough.
  connect(&state_.config(), &client::ConfigNotifier::changed, this, &ProjectSpacePanel::regroup);
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, &ProjectSpacePanel::redraw);
  // Has to come last, because it ends in redraw, which uses the widgets created above.
  regroup();
}

std::vector<ProjectFolder> ProjectSpacePanel::chosenFolders() const {
  std::vector<ProjectFolder> chosen;
  // Walking folders_ rather than chosen_ keeps the folder order and drops chosen paths that no
  // longer belong to a folder.
  for (const ProjectFolder& folder : folders_) {
    if (chosen_.contains(folder.path)) chosen.push_back(folder);
  }
  return chosen;
}

FolderMeasurement ProjectSpacePanel::measurementOf(const ProjectFolder& folder) const {
  const auto& entry = state_.projectSpace().of(folder.path);
  FolderMeasurement measurement;
  measurement.loading = entry.loading();
  // An entry that is loading again does not count as failed, even if it still carries an error. A
  // failed one passes on no value, so its size is unknown to freeable and its row shows the
  // failure.
  measurement.failed = !entry.loading() && entry.error().has_value();
  if (!measurement.failed) measurement.space = entry.value();
  return measurement;
}

int64_t ProjectSpacePanel::chosenBytes() const {
  int64_t sum = 0;
  for (const ProjectFolder& folder : chosenFolders()) {
    // A folder without a usable measurement adds 0, so the sum can grow while measurements are
    // still coming in.
    sum += measurementOf(folder).freeable(keys_).value_or(0);
  }
  return sum;
}

int64_t ProjectSpacePanel::allBytes() const {
  int64_t sum = 0;
  for (const ProjectFolder& folder : folders_) {
    // Counts in the same way as chosenBytes, so the chosen part and the total shown side by side
    // use the same keys.
    sum += measurementOf(folder).freeable(keys_).value_or(0);
  }
  return sum;
}

void ProjectSpacePanel::regroup() {
  // chosen_ is not touched, so folders whose path stays the same keep their choice.
  folders_ = ProjectFolder::group(state_.config().state().config.projects, state_.homeDirectory());
  // Without this, a folder that stays in the configuration would be watched twice after the next
  // change and redraw the panel twice for one signal.
  for (const QMetaObject::Connection& connection : watching_) disconnect(connection);
  watching_.clear();
  for (const ProjectFolder& folder : folders_) {
    auto& entry = state_.projectSpace().of(folder.path);
    watching_.push_back(
        connect(&entry, &client::FamilyEntry::changed, this, &ProjectSpacePanel::redraw));
  }
  redraw();
}

void ProjectSpacePanel::redraw() {
  struct Shown {
    // Points into folders_ and is valid just within this call, which leaves folders_ alone.
    const ProjectFolder* folder;
    FolderMeasurement measurement;
    std::optional<int64_t> freeable;
  };
  std::vector<Shown> shown;
  int measuring = 0;
  for (const ProjectFolder& folder : folders_) {
    FolderMeasurement measurement = measurementOf(folder);
    if (measurement.loading) ++measuring;
    const std::optional<int64_t> freeable = measurement.freeable(keys_);
    shown.push_back({&folder, std::move(measurement), freeable});
  }
  // Known sizes first, largest first; then the others by their names.
  std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
    // Past this test both sizes are known or both are missing, so the next line may dereference
    // both. Sizes of 5, unknown and 9 come out as 9, 5, unknown; equal sizes keep the order of
    // folders_, since the sort is stable.
    if (a.freeable.has_value() != b.freeable.has_value()) return a.freeable.has_value();
    if (a.freeable) return *a.freeable > *b.freeable;
    return a.folder->names() < b.folder->names();
  });

  // The rows are made anew: they only show what they are given.
  delete list_->layout();
  // Deleting the layout leaves its widgets alive as children of list_, so they are removed here.
  // Direct children are enough, as the contents of a row go with it.
  for (QWidget* old : list_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    old->hide();
    // Deletion waits for the event loop because redraw can be running inside a click signal from
    // one of these rows, whose sender and callback must survive until it returns.
    old->deleteLater();
  }
  // A widget takes a new layout only while it has none, so the old one must be gone by now.
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  bool first = true;
  for (const Shown& each : shown) {
    if (!first) {
      auto* line = new QFrame;
      line->setProperty(kRoleProperty, QStringLiteral("divider"));
      rows->addWidget(line);
      line->show();
    }
    first = false;
    const std::string path = each.folder->path;
    // The callbacks get their own copies of path and folder, because regroup may replace folders_
    // while the row still exists.
    const ProjectFolder folder = *each.folder;
    auto* folderRow = new FolderRow(
        theme_, folder, each.measurement, keys_, chosen_.contains(path),
        state_.buildQueue().isPathBusy(path), state_.homeDirectory(),
        [this, path](bool on) {
          if (on) {
            chosen_.insert(path);
          } else {
            chosen_.erase(path);
          }
          redraw();
        },
        [this, folder] { clean({folder}); });
    rows->addWidget(folderRow);
    // Shown at once, not on the loop's next turn, so the list never stands
    // empty in between.
    folderRow->show();
  }
  rows->addStretch(1);
  const bool any = !folders_.empty();
  listFrame_->setVisible(any);
  noProjects_->setVisible(!any);
  // Fits short lists and caps long ones: a height hint of 300 gives 302, while 600 gives 420 and
  // the rest scrolls.
  listFrame_->setFixedHeight(std::min(kListHeight, list_->sizeHint().height() + 2));

  const size_t chosenCount = chosenFolders().size();
  // With no folders both counts are 0, so without the test of any the button would offer to choose
  // none.
  const bool all = any && chosenCount == folders_.size();
  chooseAll_->setText(all ? QStringLiteral("Keinen wählen") : QStringLiteral("Alle wählen"));
  measuringCircle_->setVisible(measuring > 0);
  measuring_->setVisible(measuring > 0);
  measuring_->setText(QStringLiteral("messe noch %1 …").arg(measuring));
  freed_->setText(QStringLiteral("Wird frei: ") + byteText(chosenBytes()) +
                  QStringLiteral(" von ") + byteText(allBytes()));
  cleanChosen_->setText(QString::number(chosenCount) + QStringLiteral(" Ordner leeren"));
  cleanChosen_->setEnabled(!keys_.empty() && chosenCount > 0);
}

QString ProjectSpacePanel::confirmationTitle(const std::vector<ProjectFolder>& folders) {
  // A single folder is named by its projects, so two projects A and B sharing it read "A, B
  // leeren?".
  if (folders.size() == 1) return folders.front().names() + QStringLiteral(" leeren?");
  return QString::number(folders.size()) + QStringLiteral(" Projektordner leeren?");
}

QString ProjectSpacePanel::confirmationMessage(const std::vector<ProjectFolder>& folders,
                                               const std::set<std::string>& keys) {
  const QString where = folders.size() == 1
                            ? QStringLiteral("diesem Ordner")
                            : QStringLiteral("jedem der %1 Ordner").arg(folders.size());
  return QStringLiteral("Gelöscht wird ") + chosenLabels(keys) + QStringLiteral(" in ") + where +
         QStringLiteral(
             ". Alles davon entsteht beim nächsten Build neu, kostet dann aber Zeit "
             "(und bei Pods/Gradle einen Download).");
}

void ProjectSpacePanel::clean(std::vector<ProjectFolder> folders) {
  // Stops before the dialog when there is nothing to delete or nowhere to delete it. The front()
  // below relies on a folder having a project, which group ensures by adding one whenever it
  // creates a folder.
  if (folders.empty() || keys_.empty()) return;
  // The question and the later requests use this one copy, so what is queued is what was
  // confirmed, even if a chip changes in between.
  const std::set<std::string> keys = keys_;
  std::vector<Project> projects;
  // One project stands for its folder: three projects sharing a folder lead to one clean, not
  // three.
  for (const ProjectFolder& folder : folders) projects.push_back(folder.projects.front());
  // Becomes null if the panel is destroyed while the question is open, which the callback checks
  // before using it.
  QPointer<ProjectSpacePanel> self(this);
  confirm(
      this, confirmationMessage(folders, keys), confirmationTitle(folders),
      [self, keys, projects](bool confirmed) {
        if (!self || !confirmed) return;
        ifStillShown(self.data(), enqueueCleans(self->state_.buildStarter(), projects, keys),
                     [self](int queued) {
                       // The choice is cleared whatever the count is; the toast then tells how
                       // many were queued, for example "2×" when one of three requests was
                       // refused.
                       self->chosen_.clear();
                       self->redraw();
                       showToast(self, queued > 0 ? QString::number(queued) +
                                                        QStringLiteral("× Aufräumen eingereiht – "
                                                                       "Fortschritt im Tab "
                                                                       "„Warteschlange\".")
                                                  : QStringLiteral("Nichts eingereiht."));
                     });
      },
      ConfirmOptions{.confirmLabel = QStringLiteral("Leeren")});
}

void ProjectSpacePanel::remeasure() {
  // Uses the same path under which measurementOf looks the entry up. Nothing is redrawn here; that
  // follows from the changed signals that regroup connected.
  for (const ProjectFolder& folder : folders_) state_.projectSpace().drop(folder.path);
}

}  // namespace anvilo
