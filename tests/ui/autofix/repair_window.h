#pragma once

#include <QSize>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "client/autofix_live.h"
#include "ui/common/toast_host.h"

namespace anvilo::test {

// The repair world with a shown window: a column that ends in a stretch,
// for the screen under test, and a toast host.
class RepairWindowLive : public RepairLive {
 protected:
  void openWindow(QSize size) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    column = new QVBoxLayout(window.get());
    column->addStretch(1);
    new ToastHost(window.get());
    window->show();
  }

  void TearDown() override {
    RepairLive::TearDown();
    if (state) live.settle();
    window.reset();
  }

  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
};

}  // namespace anvilo::test
