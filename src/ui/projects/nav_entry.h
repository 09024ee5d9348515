#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QLabel;

namespace anvilo {

class ElidedLabel;
class ProgressCircle;
class RowHighlight;

// One global entry of the project sidebar: icon (or a small progress circle
// while busy), title, one line of status and a count badge. Highlighted while
// its tab is shown; the highlight fades in. Drawn in the chrome theme.
class NavEntry : public QWidget {
  Q_OBJECT

 public:
  NavEntry(std::string iconName, const QString& title, QWidget* parent = nullptr);

  void setSubtitle(const QString& subtitle);
  QString subtitle() const;
  // No badge for 0 or less; without a colour the badge is the brand colour.
  void setCount(int count, std::optional<QColor> badgeColor = std::nullopt);
  int count() const { return count_; }
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setHighlighted(bool highlighted);
  bool highlighted() const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();

  std::string iconName_;
  QLabel* icon_;
  ProgressCircle* spinner_;
  QLabel* title_;
  ElidedLabel* subtitle_;
  QLabel* badge_;
  int count_ = 0;
  QColor badgeColor_;
  bool busy_ = false;
  RowHighlight* highlight_;
};

}  // namespace anvilo
