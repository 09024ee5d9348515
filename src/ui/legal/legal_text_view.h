#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListView;
class QStackedLayout;
class QStringListModel;

namespace anvilo {

class LegalLineDelegate;

// A long legal text as a list of its lines that lays out only the visible
// rows: a progress circle while the text loads, "Der Text ließ sich nicht
// laden: <error>" when it cannot be read. Rows can be selected (all with
// Cmd/Ctrl+A) and copied as text; an empty line keeps its height. The text is
// read anew for every view, on the loop turn after construction.
class LegalTextView : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, failed, loaded };

  explicit LegalTextView(const QString& assetPath, QWidget* parent = nullptr);

  State state() const { return state_; }
  // The text's lines as read (empty ones empty), once loaded.
  const QStringList& lines() const { return lines_; }

  // The selected rows' lines in text order, joined by line breaks, onto the
  // clipboard. Nothing happens without a selection.
  void copySelection();

 signals:
  // The loading ended, either way.
  void finishedLoading();

 private:
  void load();

  QString assetPath_;
  State state_ = State::loading;
  QStringList lines_;
  QStackedLayout* pages_;
  QLabel* error_;
  QListView* list_;
  QStringListModel* model_;
  LegalLineDelegate* delegate_;
};

}  // namespace anvilo
