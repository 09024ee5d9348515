#pragma once

#include <QCoroTask>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "models/codemagic.h"
#include "models/enums.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace anvilo {

namespace client {
class ClientState;
}

class ElidedLabel;

// Where an artefact lands locally and whether a file is there.
struct ArtefactRowTarget {
  bool exists = false;
  std::string path;
};

// One artefact of a cloud build: its name and size, "Im Finder" once the
// file is in the artifact root, "In den Store" for store types (ipa, aab,
// apk, msix) and the (re-)download button; while a download runs a progress
// bar with the bytes so far. A row runs one download at a time, its buttons
// disabled meanwhile; answers that arrive after the row has gone are dropped.
// `state` outlives the row. UI thread only.
//
//   ┌ app-release.aab  21,4 MB ···········  Im Finder  In den Store  ⤓ ┐
//   └ ▓▓▓▓▓▓▓▓░░░░░░░░  10,0 MB / 21,4 MB                              ┘
class CodemagicArtefactRow : public QWidget {
  Q_OBJECT

 public:
  CodemagicArtefactRow(client::ClientState& state, const Theme& theme, const Project& project,
                       const CodemagicBuild& build, const CodemagicArtefact& artefact,
                       QWidget* parent = nullptr);

  // The build as it was loaded last (its artefact stays the same).
  void setBuild(const CodemagicBuild& build);

  // Asks where the artefact lands and keeps the answer.
  QCoro::Task<std::optional<ArtefactRowTarget>> loadTarget();
  // Downloads the artefact into the artifact root; the local path, none
  // after a failure (shown as toast) or when the row went meanwhile.
  QCoro::Task<std::optional<std::string>> download();
  // Hands the artefact to the store upload: with a plan, downloads it when
  // needed, checks it and asks for the upload's confirmation; without a plan
  // or with blocking issues it opens the store set-up.
  QCoro::Task<void> upload();

  // The artefact's type by its file ending, and whether a store takes it.
  ArtifactType type() const { return type_; }
  bool uploadable() const;
  bool downloading() const { return downloading_; }
  int64_t receivedBytes() const { return receivedBytes_; }
  std::optional<int64_t> totalBytes() const { return totalBytes_; }
  const std::optional<ArtefactRowTarget>& target() const { return target_; }

  // "10,0 MB" or "10,0 MB / 21,4 MB".
  static QString progressText(int64_t received, std::optional<int64_t> total);

 private:
  void showState();
  void revealInFinder();

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  CodemagicBuild build_;
  CodemagicArtefact artefact_;
  ArtifactType type_;

  bool downloading_ = false;
  int64_t receivedBytes_ = 0;
  std::optional<int64_t> totalBytes_;
  std::optional<ArtefactRowTarget> target_;

  QPushButton* finder_ = nullptr;
  QPushButton* store_ = nullptr;
  QToolButton* download_ = nullptr;
  QWidget* progressLine_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* progressText_ = nullptr;
};

}  // namespace anvilo
