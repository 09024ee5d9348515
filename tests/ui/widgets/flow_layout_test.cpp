/*
 * Checks how FlowLayout breaks boxes of a fixed size into lines, with 8 pixels between neighbours
 * and 6 between lines. Both the height computed for a width and the geometry given to the boxes
 * are compared, since the two must agree on where lines break.
 */
#include "ui/widgets/flow_layout.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <vector>

namespace anvilo::test {
namespace {

// A widget of a fixed size hint, like a card.
class Box : public QWidget {
 public:
  explicit Box(QSize size) : size_(size) {}
  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }

 private:
  QSize size_;
};

TEST(FlowLayout, WrapsToTheNextLineWhenTheNextItemWouldPassTheEdge) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 8, 6);
  std::vector<Box*> boxes;
  for (int i = 0; i < 5; ++i) {
    boxes.push_back(new Box(QSize(100, 30)));
    flow->addWidget(boxes.back());
  }
  // 100 + 8 + 100 = 208 fit into 250, a third box does not.
  EXPECT_EQ(flow->heightForWidth(250), 3 * 30 + 2 * 6);
  // Five boxes and four gaps need 5 * 100 + 4 * 8 = 532, well under 1000.
  EXPECT_EQ(flow->heightForWidth(1000), 30) << "everything on one line";
  EXPECT_EQ(flow->heightForWidth(50), 5 * 30 + 4 * 6) << "one per line, never an empty line";

  host.resize(250, 200);
  flow->setGeometry(QRect(0, 0, 250, 200));
  EXPECT_EQ(boxes[0]->geometry(), QRect(0, 0, 100, 30));
  EXPECT_EQ(boxes[1]->geometry(), QRect(108, 0, 100, 30));
  EXPECT_EQ(boxes[2]->geometry(), QRect(0, 36, 100, 30));
  // The fifth box is alone on the third line, at y = 2 * (30 + 6) = 72.
  EXPECT_EQ(boxes[4]->geometry(), QRect(0, 72, 100, 30));
}

TEST(FlowLayout, HiddenItemsTakeNoPlace) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 8, 6);
  auto* first = new Box(QSize(100, 30));
  auto* hidden = new Box(QSize(100, 30));
  auto* last = new Box(QSize(100, 30));
  flow->addWidget(first);
  flow->addWidget(hidden);
  flow->addWidget(last);
  // Hidden explicitly before the host is shown, so that showing the host leaves it hidden.
  hidden->hide();
  host.show();
  flow->setGeometry(QRect(0, 0, 250, 100));
  // If the hidden box counted, the last one would wrap to (0, 36) and the height would be 66.
  EXPECT_EQ(last->geometry().topLeft(), QPoint(108, 0));
  EXPECT_EQ(flow->heightForWidth(250), 30);
}

}  // namespace
}  // namespace anvilo::test
