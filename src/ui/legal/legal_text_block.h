#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/legal/legal_assets.h"
#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

// The whole licence agreement as one selectable text inside a rounded box of
// the highest surface-container colour, for a page that scrolls as a whole.
// "Lädt …" while the text loads, "Der Text ließ sich nicht laden." when it
// cannot be read. The text is read on the loop turn after construction.
class LegalTextBlock : public QWidget {
  Q_OBJECT

 public:
  explicit LegalTextBlock(const Theme& theme, const QString& assetPath = kLicenseAsset,
                          QWidget* parent = nullptr);

  bool isLoading() const { return loading_; }
  // The text as read, once loaded.
  const QString& text() const { return text_; }

 signals:
  void finishedLoading();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void load();

  QString assetPath_;
  bool loading_ = true;
  QString text_;
  QColor background_;
  QLabel* label_;
};

}  // namespace anvilo
