#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "client/log_buffer.h"
#include "ui/theme/theme.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;

namespace anvilo {

class LogLineModel;
class ToggleChip;

// The log of one run while it grows: a toolbar with the text filter, the
// toggles "Nur Fehler" and "Am Ende festhalten", the line counter, the copy
// button and, when the owner gives an action, "Log in Console öffnen"; below
// it the visible lines in a list of fixed-height rows in the log theme, or a
// centred note when there is none.
//
// The view fetches nothing: the owner hands in the run's buffer and may hand
// in another one later (the filter and both toggles stay). On every changed()
// of the buffer the rows follow its lines and, while "Am Ende festhalten" is
// on, the list jumps to the last line once the rows are laid out. Turning the
// toggle on does not scroll by itself, and scrolling up by hand does not turn
// it off. The buffer must outlive the view or be replaced first; a buffer
// destroyed while shown reads as none. UI thread only.
class LogView : public QWidget {
  Q_OBJECT

 public:
  // `theme` is the window's (toolbar); the lines are always in kLogTheme.
  // `buffer` may be null (nothing to show yet).
  LogView(const Theme& theme, client::LogBuffer* buffer, std::function<void()> openInConsole = {},
          QWidget* parent = nullptr);
  ~LogView() override;

  // Listens to `buffer` instead of the current one and shows its lines; the
  // filter, the toggles and the scroll position stay.
  void setBuffer(client::LogBuffer* buffer);
  client::LogBuffer* buffer() const { return buffer_.data(); }

  // The filter as it applies (the field's text, trimmed).
  QString filter() const;
  bool errorsOnly() const;
  bool follow() const { return follow_; }

  // "1 Zeile", "230 Zeilen"; once the buffer has dropped lines
  // "150 von 20000 Zeilen (3120 verworfen, vollständig auf Platte)".
  static QString counterText(int64_t visible, int64_t held, uint64_t dropped);

 private:
  QWidget* toolbar(const Theme& theme, std::function<void()> openInConsole);
  QWidget* lineArea();
  void onBufferChanged();
  void refresh();
  void scrollToEndSoon();
  void copySelectedRows();

  QPointer<client::LogBuffer> buffer_;
  QMetaObject::Connection changedSubscription_;
  QMetaObject::Connection destroyedSubscription_;
  LogLineModel* model_;
  QLineEdit* filterField_ = nullptr;
  QLabel* counter_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QStackedLayout* lines_ = nullptr;
  bool follow_ = true;
  bool scrollPending_ = false;
};

}  // namespace anvilo
