#include "ui/build/banner_slot.h"

#include <QVBoxLayout>

namespace anvilo {

BannerSlot::BannerSlot(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setContent(nullptr);
}

void BannerSlot::setContent(QWidget* content) {
  if (content_ != nullptr) {
    column_->removeWidget(content_);
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = content;
  if (content_ == nullptr) {
    hide();
    return;
  }
  column_->addWidget(content_);
  // At once rather than in a later turn of the loop, as a layout would.
  content_->show();
  if (parentWidget() != nullptr) {
    show();
  } else {
    // Without a parent show() would open a window of its own; un-hidden this
    // way the slot appears together with the parent it is placed in later.
    setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  }
}

}  // namespace anvilo
