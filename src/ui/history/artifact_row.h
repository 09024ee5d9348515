#pragma once

#include <QLabel>
#include <QWidget>
#include <string>

#include "client/client_state.h"
#include "models/artifact.h"
#include "ui/theme/theme.h"

namespace anvilo {

// One artifact of a run in three lines: file name with type, size and how it
// was found (and "Datei fehlt" once the backend definitely reports the file
// gone); the path with "~" for the home folder; the start of its checksum
// when one is known. Asks the client state's path family whether the file is
// there and follows its answer; `state` outlives the row.
class ArtifactRow : public QWidget {
  Q_OBJECT

 public:
  ArtifactRow(client::ClientState& state, const Theme& theme, const Artifact& artifact,
              QWidget* parent = nullptr);

  // The path the row shows and checks: the stored copy, else the source.
  static std::string shownPath(const Artifact& artifact);
  // "sha256 " and the first 16 characters of the digest with "…"; a shorter
  // digest whole, without "…".
  static QString checksumText(const std::string& sha256);

 private:
  void showExistence();

  client::AsyncEntry<bool>& exists_;
  QLabel* missing_ = nullptr;
};

}  // namespace anvilo
