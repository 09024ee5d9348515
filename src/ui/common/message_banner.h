#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "models/config_issue.h"
#include "ui/theme/theme.h"

namespace anvilo {

// A box over the full width telling of an error or a warning: a severity
// icon, the message with optional monospace detail lines under it, and the
// given action controls at the right. Holds no state beyond what it shows.
class MessageBanner : public QWidget {
  Q_OBJECT

 public:
  // `actions` are re-parented into the banner, in their order.
  MessageBanner(const Theme& theme, const QString& message, IssueSeverity severity,
                const QList<QWidget*>& actions = {}, const QStringList& details = {},
                QWidget* parent = nullptr);

  // The opaque colours of a banner of `severity` in `theme`.
  static QColor backgroundColor(const Theme& theme, IssueSeverity severity);
  static QColor foregroundColor(const Theme& theme, IssueSeverity severity);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
};

}  // namespace anvilo
