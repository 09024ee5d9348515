#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

namespace client {
class MacActions;
}

// One file or folder of the application in the settings: the label in a fixed
// column, the path in monospace with the home folder shown as "~", for
// config.json a button that opens the file in its editor, and a button that
// shows it in the Finder. Keeps nothing but the path it shows. `mac` outlives
// it. UI thread only.
class PathRow : public QWidget {
  Q_OBJECT

 public:
  PathRow(const Theme& theme, const QString& label, bool offersEditor, client::MacActions& mac,
          std::string home, QWidget* parent = nullptr);

  // The full path; empty while it is not known.
  void setPath(const std::string& path);
  const std::string& path() const { return path_; }

 private:
  void openInEditor();

  client::MacActions& mac_;
  std::string home_;
  std::string path_;
  QLabel* text_;
};

}  // namespace anvilo
