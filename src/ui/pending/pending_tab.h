#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "models/build_run.h"
#include "ui/common/run_sections.h"
#include "ui/theme/theme.h"

class QButtonGroup;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace anvilo {

class PendingCard;

// The pending view of the main window: across all projects, the successful
// builds whose checklist still has open steps (the client's pending runs,
// newest first), each as a card with its next step, opened to its uploads and
// checklist. A header counts builds, open steps and projects and switches
// between newest first and grouped by project. Without pending builds it says
// so and offers the history (`toHistory`). The tab has no data of its own: a
// build whose last step is ticked leaves it, one unticked elsewhere comes
// back. The grouping and the collapsed cards (by run id, also of builds that
// left) last as long as the tab. `state` outlives the tab. UI thread only.
class PendingTab : public QWidget {
  Q_OBJECT

 public:
  enum class Grouping { chronological, byProject };

  // The builds of one project, in the list's order, under "<name> (<count>)".
  struct Group {
    std::string projectId;
    QString title;
    std::vector<const BuildRun*> runs;
  };

  PendingTab(client::ClientState& state, std::function<void()> toHistory,
             UploadSectionFactory uploadSection = {}, QWidget* parent = nullptr);

  Grouping grouping() const { return grouping_; }

  // "Neueste zuerst" or "Nach Projekt".
  static QString groupingLabel(Grouping grouping);
  // "<n> Build(s) · <m> offene Schritte": m counts the items not done.
  static QString summaryText(const client::RunRefs& runs);
  // "aus <n> Projekt(en)", counting distinct project ids.
  static QString projectsText(const client::RunRefs& runs);
  // The runs grouped by project id; groups in the order their project first
  // occurs, runs in the list's order. The pointers point into `runs`.
  static std::vector<Group> groupByProject(const client::RunRefs& runs);

 private:
  QWidget* emptyBlock();
  QWidget* headerRow();
  void refresh();
  void toggle(const std::string& runId);
  void setGrouping(Grouping grouping);
  PendingCard* cardFor(const BuildRun& run, std::map<std::string, PendingCard*>& kept);

  client::ClientState& state_;
  std::function<void()> toHistory_;
  UploadSectionFactory uploadSection_;
  Theme theme_;
  Grouping grouping_ = Grouping::chronological;
  std::set<std::string> collapsed_;

  QWidget* empty_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* projects_ = nullptr;
  QButtonGroup* groupingButtons_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  std::map<std::string, PendingCard*> cardsById_;
  std::vector<QWidget*> groupHeaders_;
};

}  // namespace anvilo
