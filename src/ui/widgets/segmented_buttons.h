#pragma once

#include <QString>
#include <QWidget>
#include <string_view>
#include <vector>

#include "ui/theme/theme.h"

class QButtonGroup;
class QPushButton;

namespace anvilo {

// Material's segmented button: a row of joined, checkable buttons of which
// exactly one is chosen. The chosen segment is filled with the secondary
// container colour (the theme's stylesheet selects the buttons by their
// "segment" property: "first", "middle", "last" or "only"); with check marks
// it also shows a check mark in place of its icon, as Material's default
// does. Segments are numbered from 0 in the order given; the buttons carry
// the names given. UI thread only.
class SegmentedButtons : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    const char* name;  // the button's objectName
    QString text;
    std::string_view icon = {};  // the icon font's name; none when empty
  };
  enum class Marks { checkMark, none };

  SegmentedButtons(const Theme& theme, std::vector<Segment> segments,
                   Marks marks = Marks::checkMark, QWidget* parent = nullptr);

  QPushButton* button(int index) const;
  // The exclusive group of the buttons, each with its index as id; its
  // idClicked tells the user's choice.
  QButtonGroup* group() const { return group_; }
  // The chosen segment, -1 before one is chosen.
  int checkedIndex() const;
  // Chooses `index`, as if the user had, but without idClicked.
  void setCheckedIndex(int index);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showMarks();
  // A segment without an icon of its own is as wide as with the check mark,
  // so that choosing does not move the row.
  void keepWidths();

  Theme theme_;
  std::vector<Segment> segments_;
  Marks marks_;
  QButtonGroup* group_;
};

}  // namespace anvilo
