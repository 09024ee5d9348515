/*
 * Builds three menus whose entries act on the window directly or through the functions given to
 * the constructor. The close shortcut has two ways in: the menu entry while the window itself
 * takes keys, and an event filter on the application while a dialog of that window has them. Both
 * end in closeDialogOrWindow, which picks the topmost dialog or, failing that, the window. The
 * filter compares keys with closeEntry_, so the file menu has to exist before the filter is
 * installed.
 */
#include "ui/shell/mac_menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>

// Control names (actions): actionAbout, actionSettings, actionQuit,
// actionCloseWindow, actionMinimize, actionZoom, actionFullScreen,
// actionBringAllToFront.

namespace anvilo {

MacMenuBar::MacMenuBar(QWidget* window, std::function<void()> openSettings,
                       std::function<void()> closeWindow)
    : QMenuBar(window),
      window_(window),
      openSettings_(std::move(openSettings)),
      closeWindow_(std::move(closeWindow)) {
  setObjectName(QStringLiteral("menuBar"));
  addApplicationMenu();
  addFileMenu();
  addWindowMenu();
  // On the application the filter sees events of dialogs too, which a filter on window_ would
  // miss. Qt removes it when this object is destroyed.
  qApp->installEventFilter(this);
}

QAction* MacMenuBar::addEntry(QMenu* menu, const QString& text, const char* name,
                              const QKeySequence& keys, std::function<void()> action) {
  QAction* entry = menu->addAction(text);
  entry->setObjectName(QString::fromLatin1(name));
  if (!keys.isEmpty()) entry->setShortcut(keys);
  // With this as the context object the connection ends with the menu bar, so the captured
  // pointers are not used after it is gone.
  connect(entry, &QAction::triggered, this, [action = std::move(action)] { action(); });
  return entry;
}

void MacMenuBar::addApplicationMenu() {
  QMenu* menu = addMenu(QStringLiteral("qv Anvilo"));
  menu->setObjectName(QStringLiteral("applicationMenu"));
  addEntry(menu, QStringLiteral("Über qv Anvilo"), "actionAbout", {}, [this] {
    showAbout();
  })->setMenuRole(QAction::AboutRole);
  menu->addSeparator();
  addEntry(menu, QStringLiteral("Einstellungen …"), "actionSettings",
           QKeySequence(QStringLiteral("Ctrl+,")),
           [this] {
             if (openSettings_) openSettings_();
           })
      ->setMenuRole(QAction::PreferencesRole);
  menu->addSeparator();
  // Quitting is closing the window: the close sequence asks while builds run,
  // cancels them and saves the history before the process ends.
  addEntry(menu, QStringLiteral("qv Anvilo beenden"), "actionQuit", QKeySequence::Quit, [this] {
    if (closeWindow_) closeWindow_();
  })->setMenuRole(QAction::QuitRole);
}

void MacMenuBar::addFileMenu() {
  QMenu* menu = addMenu(QStringLiteral("Ablage"));
  menu->setObjectName(QStringLiteral("fileMenu"));
  closeEntry_ = addEntry(menu, QStringLiteral("Fenster schließen"), "actionCloseWindow",
                         QKeySequence(QStringLiteral("Ctrl+W")), [this] { closeDialogOrWindow(); });
}

void MacMenuBar::addWindowMenu() {
  QMenu* menu = addMenu(QStringLiteral("Fenster"));
  menu->setObjectName(QStringLiteral("windowMenu"));
  addEntry(menu, QStringLiteral("Minimieren"), "actionMinimize",
           QKeySequence(QStringLiteral("Ctrl+M")), [this] { window_->showMinimized(); });
  addEntry(menu, QStringLiteral("Zoomen"), "actionZoom", {}, [this] {
    if (window_->isMaximized()) {
      window_->showNormal();
    } else {
      window_->showMaximized();
    }
  });
  addEntry(menu, QStringLiteral("Vollbild"), "actionFullScreen", QKeySequence::FullScreen, [this] {
    if (window_->isFullScreen()) {
      window_->showNormal();
    } else {
      window_->showFullScreen();
    }
  });
  menu->addSeparator();
  addEntry(menu, QStringLiteral("Alle nach vorne bringen"), "actionBringAllToFront", {}, [this] {
    window_->raise();
    window_->activateWindow();
  });
}

void MacMenuBar::showAbout() {
  auto* box =
      new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Über qv Anvilo"),
                      QStringLiteral("qv Anvilo %1").arg(QApplication::applicationVersion()),
                      QMessageBox::Ok, window_);
  box->setObjectName(QStringLiteral("aboutDialog"));
  // open() returns at once, so the box lives on the heap and deletes itself on closing. Its parent
  // window_ makes it modal to that window and lets closeDialogOrWindow find it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool MacMenuBar::eventFilter(QObject* watched, QEvent* event) {
  // Key events also pass through window objects that are no widgets; leaving those out makes the
  // cast to QWidget below valid.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // The combination holds key and modifiers, so Ctrl+Shift+W does not match. Comparing with the
  // entry's own shortcut keeps menu and filter in step when it changes.
  if (QKeySequence(key->keyCombination()) != closeEntry_->shortcut()) return false;
  // Only the dialogs of this window; in the window itself the shortcut acts.
  QWidget* dialog = static_cast<QWidget*>(watched)->window();
  if (dialog == window_) return false;
  // Walking up the owners also covers a dialog opened from another dialog: its parent is the outer
  // dialog, whose parent is window_, a match at the second step. A dialog without such a chain
  // keeps its key.
  for (QObject* owner = dialog->parent(); owner; owner = owner->parent()) {
    if (owner == window_) {
      closeDialogOrWindow();
      // True stops the event here; passed on, a key the widget ignores would go to its parent
      // widget and come through this filter again.
      return true;
    }
  }
  return false;
}

void MacMenuBar::closeDialogOrWindow() {
  QWidget* top = QApplication::activeModalWidget();
  if (!top) {
    // A window-modal dialog of an inactive window is not the active modal
    // widget; the newest visible dialog of the window is the top one.
    const QList<QDialog*> dialogs = window_->findChildren<QDialog*>();
    // findChildren searches the whole tree and lists a parent before its children, so going
    // backwards meets a nested dialog before the one that owns it.
    for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
      if ((*it)->isVisible()) {
        top = *it;
        break;
      }
    }
  }
  // With no dialog found top is null, and the cast of null gives null, so control falls through to
  // closeWindow_.
  if (auto* dialog = qobject_cast<QDialog*>(top)) {
    dialog->reject();
  } else if (top) {
    top->close();
  } else if (closeWindow_) {
    closeWindow_();
  }
}

}  // namespace anvilo
