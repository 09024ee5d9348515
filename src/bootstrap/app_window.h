#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <optional>

namespace anvilo {

// What the window opens with, from the resource ":/anvilo/main_window.json"
// that the build puts into the application: its title, the size it opens at
// and the smallest size it can be given. It plays the part of an interface
// file, so that window size and title are data, not code.
struct WindowFrame {
  QString title;
  QSize openingSize;
  QSize minimumSize;

  static constexpr const char* kResource = ":/anvilo/main_window.json";

  // The frame the resource describes. The resource is compiled in, so its
  // absence is a build fault: the process stops with a message.
  static WindowFrame fromResource();
  // The frame of a JSON text {"title", "openingSize": {"width", "height"},
  // "minimumSize": {…}}; nothing when a member is missing, blank or not a
  // positive size, or the minimum exceeds the opening size.
  static std::optional<WindowFrame> fromJson(const QByteArray& text);

  bool operator==(const WindowFrame&) const = default;
};

// The application's one window. While closing is prevented (from start-up on)
// a close request does not close it but is handed to closeRequested(), where
// the main view runs its close sequence; that sequence lifts the prevention
// and closes the window, which ends the process.
class AppWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The opening size on a screen that leaves `available`: as large as the
  // screen where it has less room, never below the minimum.
  static QSize openingSizeFor(QSize available, const WindowFrame& frame);

  explicit AppWindow(QWidget* parent = nullptr);
  explicit AppWindow(const WindowFrame& frame, QWidget* parent = nullptr);

  // Puts the root view into the window. The window keeps the frame it had
  // (from the resource, or as the user moved it): content with a larger size
  // hint does not grow it.
  void setContent(QWidget* content);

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
