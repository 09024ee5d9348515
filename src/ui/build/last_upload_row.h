#pragma once

#include <QMetaObject>
#include <QWidget>
#include <optional>
#include <string>

#include "models/project.h"
#include "models/upload_record.h"
#include "ui/theme/theme.h"

class QLabel;
class QToolButton;

namespace anvilo {

class ProgressCircle;

namespace client {
class ClientState;
}

// The build tab's line on the newest known upload to the store that the
// chosen preset's platform uploads to (from the local history or the store
// lookup, whichever knows the newer build): its version and time, or that
// nothing was uploaded yet; a button that asks the store again (a spinner
// while it is asked, a cloud-off symbol after the store could not be
// reached); and "Auto-Upload" when the project uploads its builds itself.
// Hidden for platforms without a store and while the store is neither set up
// nor known to hold an upload. Follows the project's last uploads and store
// lookup in the client state, which must outlive the row. UI thread only.
class LastUploadRow : public QWidget {
  Q_OBJECT

 public:
  explicit LastUploadRow(client::ClientState& state, QWidget* parent = nullptr);

  // Shows the store of `preset`'s platform for `project`. Looking the project
  // up starts its store lookup when it is the first.
  void setSubject(const Project& project, const BuildPreset& preset);

 private:
  void watch(const std::string& projectId);
  void refresh();
  void askStore();
  void setShown(bool shown);

  client::ClientState& state_;
  Theme theme_;
  std::optional<Project> project_;
  std::optional<StoreTarget> store_;
  std::string watchedId_;
  QMetaObject::Connection uploadsChanged_;
  QMetaObject::Connection lookupChanged_;
  QLabel* text_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
  QToolButton* askStore_ = nullptr;
  QWidget* autoUpload_ = nullptr;
};

}  // namespace anvilo
