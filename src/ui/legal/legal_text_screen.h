#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QHBoxLayout;

namespace anvilo {

class LegalTextView;

// A full page over the window with a title bar (back button, title, the given
// actions) and a LegalTextView of `assetPath` as its body. Window-modal and
// as large as the window it covers; closes with the back button or Escape and
// deletes itself when closed.
class LegalTextScreen : public QDialog {
  Q_OBJECT

 public:
  // `actions` are re-parented into the title bar, in their order.
  LegalTextScreen(const QString& title, const QString& assetPath,
                  const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);

  // Opens a page over `context`'s window; returns it (it deletes itself when
  // closed).
  static LegalTextScreen* openOver(QWidget* context, const QString& title,
                                   const QString& assetPath);

  LegalTextView* textView() const { return view_; }

 protected:
  // Adds a control to the title bar after the given actions.
  void addTitleBarWidget(QWidget* widget);
  void addTitleBarSpacing(int width);

 private:
  QHBoxLayout* titleBar_;
  LegalTextView* view_;
};

}  // namespace anvilo
