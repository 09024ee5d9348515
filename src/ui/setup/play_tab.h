#pragma once

#include <QWidget>

#include "ui/setup/store_setup_host.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace anvilo {

class SecretRow;
class TestRow;

// The Google Play tab of the store set-up dialog: the API switch, the
// service-account key file, track and draft flag, and the connection test.
// Named playTab; shows the host's working state on refresh().
class PlayTab : public QWidget {
  Q_OBJECT

 public:
  explicit PlayTab(StoreSetupHost& host, QWidget* parent = nullptr);

  void refresh();

 private:
  void pickFile();
  std::string packageName() const;

  StoreSetupHost& host_;
  QCheckBox* apiSwitch_;
  SecretRow* keyRow_;
  QComboBox* track_;
  QCheckBox* draft_;
  QWidget* productionWarning_;
  TestRow* testRow_;
};

}  // namespace anvilo
