#pragma once

#include <QMainWindow>
#include <QSize>

namespace anvilo {

// The application's one window. While closing is prevented (from start-up on)
// a close request does not close it but is handed to closeRequested(), where
// the main view runs its close sequence; that sequence lifts the prevention
// and closes the window, which ends the process.
class AppWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The smallest size the window can be given.
  static constexpr QSize kMinimumSize{1024, 700};
  // The size it opens at.
  static constexpr QSize kOpeningSize{1280, 820};

  // The opening size on a screen that leaves `available`: as large as the
  // screen where it has less room, never below the minimum.
  static QSize openingSizeFor(QSize available);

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
