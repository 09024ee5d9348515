#pragma once

#include <optional>
#include <vector>

#include "models/analysis.h"
#include "models/project.h"
#include "ui/build/banner_slot.h"

class QLabel;
class QToolButton;

namespace anvilo {

namespace client {
class ClientState;
}

// The state of a project's code analysis in the build tab, from its entry of
// the analysis mirror (no entry: no result, nothing running):
//   running, no result yet   spinner · "flutter analyze läuft …"
//   no result                help icon · "Analyse noch nicht gelaufen" · Jetzt prüfen
//   failed result            warning banner with the reason · Erneut
//   result                   a collapsed section: verdict icon, title, when
//                            checked and how long it took, re-check (a spinner
//                            while a new analysis runs), and when opened the
//                            issues, errors first, at most kMaxIssues.
// Every action starts a forced analysis and leaves its result to the mirror.
// Whether the section is open survives the mirror's changes of the same
// project. The state must outlive the banner. UI thread only.
class AnalysisBanner : public BannerSlot {
  Q_OBJECT

 public:
  // Issues listed in the opened section; the rest are counted.
  static constexpr int kMaxIssues = 40;

  AnalysisBanner(client::ClientState& state, Project project, QWidget* parent = nullptr);

  // Another project closes the section.
  void setProject(Project project);
  const Project& project() const { return project_; }

  // Whether the section of a result is open.
  bool isOpen() const { return open_; }

  // The issues the opened section lists: at most kMaxIssues, the errors
  // first, each group in the analyzer's order.
  static std::vector<AnalysisIssue> listedIssues(const std::vector<AnalysisIssue>& issues);

 private:
  AnalysisState entry() const;
  void refresh();
  void rebuild();
  void analyze();
  void setOpen(bool open);

  QWidget* runningRow();
  QWidget* notRunRow();
  QWidget* failedBanner(const std::string& reason);
  QWidget* resultSection(const AnalysisResult& result, bool running);
  QWidget* header(const AnalysisResult& result, bool running);
  QWidget* body(const AnalysisResult& result);

  client::ClientState& state_;
  Project project_;
  // The entry the content was built from; none before the first build.
  std::optional<AnalysisState> shown_;
  bool open_ = false;

  // Parts of the result section (nullptr while it is not shown).
  QWidget* header_ = nullptr;
  QWidget* body_ = nullptr;
  QToolButton* toggle_ = nullptr;
};

}  // namespace anvilo
