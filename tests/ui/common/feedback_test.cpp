/*
 * Checks toasts, confirmation dialogs and copying to the clipboard with a toast. showToast and
 * copyWithToast are handed a view and find the toast host of the window around it, which the
 * Window helper provides. showToast acts within the call, while the toast of copyWithToast appears
 * later from the event loop, so its tests have to wait. confirm answers through a callback that
 * has run by the time the closing action returns.
 */
#include "ui/common/feedback.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// A shown window with a toast host and one child view in it.
struct Window {
  explicit Window(std::chrono::milliseconds toastDuration = 3s) {
    widget = std::make_unique<QWidget>();
    widget->resize(800, 600);
    auto* layout = new QVBoxLayout(widget.get());
    view = new QWidget;
    // An empty widget has no size of its own; this keeps the view from collapsing to nothing.
    view->setMinimumSize(10, 10);
    layout->addWidget(view);
    host = new ToastHost(widget.get(), toastDuration);
    widget->show();
  }
  // Empty when no toast is showing. It does not wait, so callers can tell an immediate toast from
  // a later one.
  QString toastText() const {
    QWidget* toast = host->currentToast();
    if (!toast) return {};
    return toast->findChild<QLabel*>(QStringLiteral("toastMessage"))->text();
  }
  // Owns the view through the layout, so the plain pointer below needs no delete, and a test that
  // deletes the view early leaves that pointer dangling.
  std::unique_ptr<QWidget> widget;
  QWidget* view;
  ToastHost* host;
};

TEST(ShowToast, ReplacesTheVisibleToastAtOnceAndGoesAfterItsDuration) {
  // A short duration, so that the test sees the toast expire without the default wait of 3 s.
  Window window(200ms);
  showToast(window.view, QStringLiteral("Erster"));
  // A guarded pointer, because the next toast may delete this one.
  QPointer<QWidget> first = window.host->currentToast();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->width(), 520);
  EXPECT_EQ(window.toastText(), "Erster");

  showToast(window.view, QStringLiteral("Zweiter"));
  // Deleted or merely hidden, either is fine, as long as two toasts are not visible together.
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_EQ(window.toastText(), "Zweiter");
  EXPECT_TRUE(window.host->currentToast()->isVisible());

  EXPECT_TRUE(waitUntil([&] { return window.host->currentToast() == nullptr; }, 10000));
}

TEST(ShowToast, StaysInsideANarrowWindowAndAboveWhatItKeepsClearOf) {
  QWidget dialog;
  auto* layout = new QVBoxLayout(&dialog);
  // Pushes the button to the bottom edge of the dialog.
  layout->addStretch(1);
  auto* buttons = new QPushButton(QStringLiteral("Speichern"));
  layout->addWidget(buttons);
  auto* host = new ToastHost(&dialog);
  dialog.resize(360, 400);
  dialog.show();
  host->showToast(QStringLiteral("Trockenlauf ohne Blocker – nichts wurde ausgeführt."));
  QWidget* toast = host->currentToast();
  ASSERT_TRUE(toast);
  EXPECT_TRUE(QRect(QPoint(0, 0), dialog.size()).contains(toast->geometry()))
      << toast->geometry().x() << "," << toast->geometry().width();
  // The 520 a toast takes in a wide window does not fit here: 360 less a margin of 16 on both
  // sides leaves 328.
  EXPECT_EQ(toast->width(), 360 - 2 * 16);

  // Set after the first toast, so the check needs a second one that is placed with the button in
  // mind.
  host->keepClearOf(buttons);
  host->showToast(QStringLiteral("Noch einmal"));
  // QRect::bottom() is the last row inside the toast, so being strictly less means that the two do
  // not overlap.
  EXPECT_LT(host->currentToast()->geometry().bottom(), buttons->y());
}

TEST(ShowToast, DoesNothingWithoutAHost) {
  QWidget window;
  auto* view = new QWidget(&window);
  window.show();
  showToast(view, QStringLiteral("Niemand sieht das"));
  showToast(nullptr, QStringLiteral("Auch das nicht"));
  // A toast keeps its text in a QLabel, so finding none shows that no toast was built.
  EXPECT_TRUE(window.findChildren<QLabel*>().isEmpty());
}

TEST(Confirm, ReportsTrueOnlyForTheConfirmButton) {
  enum class Close { confirmButton, cancelButton, escape, reject };
  struct Case {
    const char* name;
    Close close;
    bool expected;
  };
  const Case cases[] = {
      {"confirm", Close::confirmButton, true},
      {"cancel", Close::cancelButton, false},
      {"escape", Close::escape, false},
      {"closed otherwise", Close::reject, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    std::optional<bool> result;
    QPointer<QDialog> dialog =
        confirm(window.view, QStringLiteral("Preset „Release“ löschen?"), QStringLiteral("Löschen"),
                [&](bool confirmed) { result = confirmed; });
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // confirm was given the inner view, but the dialog belongs to the top-level window around it.
    EXPECT_EQ(dialog->parentWidget(), window.widget.get());
    EXPECT_EQ(dialog->width(), 460);
    // Opening the dialog must not report anything yet.
    EXPECT_FALSE(result);
    switch (c.close) {
      case Close::confirmButton:
        dialog->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
        break;
      case Close::cancelButton:
        dialog->findChild<QPushButton*>(QStringLiteral("confirmCancel"))->click();
        break;
      case Close::escape:
        pressKey(dialog, Qt::Key_Escape);
        break;
      case Close::reject:
        dialog->close();
        break;
    }
    // Checked without waiting: the callback has to run during the closing action itself.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected);
    // The dialog is deleted later by the event loop. Waiting for it also ensures that its
    // callback, which refers to the local `result`, is gone before that variable is.
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }, 10000));
  }
}

TEST(Confirm, ShowsTitleMessageAndButtonsInOrder) {
  struct Case {
    ConfirmOptions options;
    const char* label;
  };
  // The first case takes the defaults, which are the label "Löschen" and the destructive colours.
  const Case cases[] = {
      {{}, "Löschen"},
      {{.confirmLabel = QStringLiteral("Abbrechen erzwingen"), .destructive = false},
       "Abbrechen erzwingen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Window window;
    // The message comes before the title in the argument list. The empty callback shows that
    // confirm can be used without one, even when the dialog is rejected below.
    QPointer<QDialog> dialog = confirm(window.view, QStringLiteral("Wirklich?"),
                                       QStringLiteral("Build abbrechen"), {}, c.options);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
              "Build abbrechen");
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(), "Wirklich?");
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("confirmCancel"));
    auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("confirmAccept"));
    EXPECT_EQ(cancel->text(), "Abbrechen");
    EXPECT_EQ(cancel->property("variant").toString(), "text");
    EXPECT_EQ(accept->text(), QString::fromUtf8(c.label));
    EXPECT_EQ(accept->property("variant").toString(), "filled");
    EXPECT_LT(cancel->x(), accept->x());
    const ColorScheme colors = themeOfApplication().colors();
    // A destructive action carries the error colours in its own style sheet; the other has none
    // and keeps the look of its "filled" variant.
    if (c.options.destructive) {
      EXPECT_TRUE(accept->styleSheet().contains(cssColor(colors.error)));
      EXPECT_TRUE(accept->styleSheet().contains(cssColor(colors.onError)));
    } else {
      EXPECT_TRUE(accept->styleSheet().isEmpty());
    }
    dialog->reject();
  }
}

TEST(CopyWithToast, CopiesThenToastsWhileTheViewIsShown) {
  Window window;
  copyWithToast(window.view, QStringLiteral("flutter build apk"), QStringLiteral("Befehl kopiert"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "flutter build apk");
  // The text is on the clipboard at once, but the toast is still pending.
  EXPECT_EQ(window.host->currentToast(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return window.toastText() == "Befehl kopiert"; }, 10000));
}

TEST(CopyWithToast, ShowsNothingWhenTheViewWentMeanwhile) {
  struct Case {
    const char* name;
    bool deleteView;
  };
  for (const Case& c : {Case{"removed", true}, Case{"hidden", false}}) {
    SCOPED_TRACE(c.name);
    Window window;
    copyWithToast(window.view, QStringLiteral("/tmp/log.txt"), QStringLiteral("Pfad kopiert"));
    // The view goes after the copy but before events are processed, so the pending toast has to
    // notice that its view was deleted or hidden.
    if (c.deleteView)
      delete window.view;
    else
      window.view->hide();
    // The absence of a toast cannot be waited for, so the event loop gets a fixed time in which
    // one could appear.
    spinFor(50);
    // The copy itself stands, whatever happens to the view.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/tmp/log.txt");
    EXPECT_EQ(window.host->currentToast(), nullptr);
  }
}

}  // namespace
}  // namespace anvilo::test
