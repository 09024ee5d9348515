#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QStackedLayout;

namespace anvilo {

class DisclaimerScreen;
namespace client {
class ClientState;
}

// Shows the first-start notice until the settings record its current version
// as accepted, then the main view (made once, on first need). It follows only
// the accepted version of the settings mirror: accepting stores it there, and
// the mirror's change switches the view.
class DisclaimerGate : public QWidget {
  Q_OBJECT

 public:
  DisclaimerGate(client::ClientState& state, std::function<QWidget*()> makeMain,
                 std::function<void()> quit, std::function<void(std::string)> openUrl,
                 QWidget* parent = nullptr);

  bool showsNotice() const;
  // The main view, null until the notice was accepted.
  QWidget* mainView() const { return main_; }

 signals:
  // The main view became visible for the first time.
  void mainShown(QWidget* main);

 private:
  void follow();
  void accept();

  client::ClientState& state_;
  std::function<QWidget*()> makeMain_;
  QStackedLayout* stack_;
  DisclaimerScreen* notice_;
  QWidget* main_ = nullptr;
};

}  // namespace anvilo
