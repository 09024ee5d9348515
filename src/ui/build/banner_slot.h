#pragma once

#include <QWidget>

class QVBoxLayout;

namespace anvilo {

// The place of one of the build tab's banners: holds at most one content
// widget over the full width and hides itself while it holds none, so that
// a banner with nothing to say takes no room (nor the spacing of the layout
// it sits in). UI thread only.
class BannerSlot : public QWidget {
  Q_OBJECT

 public:
  explicit BannerSlot(QWidget* parent = nullptr);

  // What the banner shows now; nullptr while it is hidden.
  QWidget* content() const { return content_; }

 protected:
  // Puts `content` (may be nullptr) in place of the old content. The old one
  // leaves at once and is deleted later, since it may be the sender of the
  // signal that led here.
  void setContent(QWidget* content);

 private:
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
};

}  // namespace anvilo
