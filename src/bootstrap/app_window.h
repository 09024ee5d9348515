#pragma once

#include <QMainWindow>

namespace anvilo {

// The application's one window. While closing is prevented (from start-up on)
// a close request does not close it but is handed to closeRequested(), where
// the main view runs its close sequence; that sequence lifts the prevention
// and closes the window, which ends the process.
class AppWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit AppWindow(QWidget* parent = nullptr);

  void setPreventClose(bool prevent) { preventClose_ = prevent; }
  bool preventClose() const { return preventClose_; }

 signals:
  void closeRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool preventClose_ = true;
};

}  // namespace anvilo
