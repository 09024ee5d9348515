#pragma once

#include <QString>
#include <QWidget>

#include "ui/theme/theme.h"

namespace anvilo {

// The heading of a group on a screen: title, optional subtitle under it and
// an optional control at the right (re-parented into the header).
class SectionHeader : public QWidget {
  Q_OBJECT

 public:
  SectionHeader(const Theme& theme, const QString& title, const QString& subtitle = {},
                QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

}  // namespace anvilo
