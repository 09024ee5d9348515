#pragma once

// What a screen shows, judged as a reader would: walks the widget tree of a
// shown window and reports every visible text that is cut (a label, button or
// field smaller than its text, or partly outside the widgets around it), every
// scroll area that scrolls sideways, and every text that Qt would take as a
// mnemonic and so show without its "&". Screens are checked by opening them
// and handing their window to layoutFindings; nothing is listed per screen.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include "ui/widgets/elided_button.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {

namespace layout_detail {

// "a/b/c": the object names from below the window down to the widget, the
// widget's class where it has no name.
inline QString pathOf(const QWidget* widget, const QWidget* root) {
  QStringList parts;
  parts << (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                           : widget->objectName());
  for (const QWidget* up = widget->parentWidget(); up != nullptr && up != root;
       up = up->parentWidget()) {
    if (!up->objectName().isEmpty()) parts.prepend(up->objectName());
  }
  if (root != widget && !root->objectName().isEmpty()) parts.prepend(root->objectName());
  return parts.join(QLatin1Char('/'));
}

inline QString quoted(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  if (text.size() > 60) text = text.left(57) + QStringLiteral("…");
  return QStringLiteral("„%1\"").arg(text);
}

// A widget the checker leaves to its owner: the inner parts of fields, tab
// bars, scroll bars and item views are placed by Qt itself.
inline bool isInnerPart(const QWidget* widget, const QWidget* root) {
  for (const QWidget* up = widget->parentWidget(); up != nullptr && up != root;
       up = up->parentWidget()) {
    if (qobject_cast<const QLineEdit*>(up) || qobject_cast<const QComboBox*>(up) ||
        qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QTabBar*>(up) ||
        qobject_cast<const QScrollBar*>(up) || qobject_cast<const QAbstractItemView*>(up) ||
        qobject_cast<const QTextEdit*>(up) || qobject_cast<const QPlainTextEdit*>(up)) {
      return true;
    }
  }
  return false;
}

// The text Qt shows for a mnemonic text: "&&" as "&", a lone "&" dropped.
inline QString withoutMnemonic(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// Whether `text` holds an "&" that Qt would take as a mnemonic (one not
// doubled).
inline bool hasMnemonic(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// A label's text that ends in "…" and whose tooltip holds the whole text was
// shortened on purpose.
inline bool elidedOnPurpose(const QLabel* label) {
  const QString text = label->text();
  if (!text.endsWith(QStringLiteral("…"))) return false;
  const QString tip = label->toolTip();
  return tip.size() > text.size() - 1 && tip.startsWith(text.chopped(1).trimmed());
}

inline QRect lineEditTextRect(const QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->hasFrame()
                         ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                         : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (edit->isReadOnly()) option.state |= QStyle::State_ReadOnly;
  QRect rect = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  rect = rect.marginsRemoved(edit->textMargins());
  // The icons of the field's actions take their part of either side.
  for (const auto* button : edit->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
    if (!button->isVisible()) continue;
    if (button->geometry().center().x() < edit->rect().center().x()) {
      rect.setLeft(std::max(rect.left(), button->geometry().right() + 1));
    } else {
      rect.setRight(std::min(rect.right(), button->geometry().left() - 1));
    }
  }
  // QLineEdit keeps two pixels free at both ends.
  return rect.adjusted(2, 0, -2, 0);
}

inline QRect pushButtonContents(const QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
  if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
  if (button->autoDefault() || button->isDefault()) {
    option.features |= QStyleOptionButton::AutoDefaultButton;
  }
  return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

inline QRect comboTextRect(const QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  option.frame = combo->hasFrame();
  option.currentText = combo->currentText();
  option.currentIcon = combo->itemIcon(combo->currentIndex());
  option.iconSize = combo->iconSize();
  option.subControls = QStyle::SC_All;
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                        combo);
}

inline QString needs(const QString& what, int need, int has, const char* unit = "px") {
  return QStringLiteral("%1 needs %2 %4, has %3").arg(what).arg(need).arg(has).arg(unit);
}

// What of `widget` its ancestors up to the window let be seen, in window
// coordinates. Above the viewport of a scroll area only what is cut beside
// counts: what it hides above and below is scrolled to, and a scroll area
// that is cut itself is a finding of its own.
inline QRect shownPart(const QWidget* widget) {
  const QWidget* window = widget->window();
  QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
  bool scrolled = false;
  const auto cut = [&](const QRect& area) {
    if (scrolled) {
      shown.setLeft(std::max(shown.left(), area.left()));
      shown.setRight(std::min(shown.right(), area.right()));
    } else {
      shown = shown.intersected(area);
    }
  };
  for (const QWidget* up = widget->parentWidget(); up != nullptr && up != window;
       up = up->parentWidget()) {
    const auto* scroll = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
    if (scroll != nullptr && scroll->viewport() == up) scrolled = true;
    cut(QRect(up->mapTo(window, QPoint(0, 0)), up->size()));
    if (shown.isEmpty()) break;
  }
  cut(QRect(QPoint(0, 0), window->size()));
  return shown;
}

inline void checkOwnSize(const QWidget* widget, const QString& path, QStringList& findings) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->text().isEmpty() || !label->pixmap().isNull() || elidedOnPurpose(label)) return;
    const QString what = QStringLiteral("text ") + quoted(label->text());
    if (label->wordWrap()) {
      const int need = label->heightForWidth(label->width());
      if (need > label->height()) {
        findings << path + QStringLiteral(": wrapped ") + needs(what, need, label->height()) +
                        QStringLiteral(" high");
      }
      return;
    }
    const QSize need = label->sizeHint();
    if (need.width() > label->width()) {
      findings << path + QStringLiteral(": ") + needs(what, need.width(), label->width());
    }
    if (need.height() > label->height()) {
      findings << path + QStringLiteral(": ") + needs(what, need.height(), label->height()) +
                      QStringLiteral(" high");
    }
    return;
  }
  if (const auto* button = qobject_cast<const ElidedButton*>(widget)) {
    // It shortens its label itself; only its height can be too small.
    if (button->fontMetrics().height() > pushButtonContents(button).height()) {
      findings << path + QStringLiteral(": ") +
                      needs(QStringLiteral("text ") + quoted(button->text()),
                            button->fontMetrics().height(), pushButtonContents(button).height()) +
                      QStringLiteral(" high");
    }
    return;
  }
  if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
    const QFontMetrics metrics = button->fontMetrics();
    const QString text = button->text();
    int need = text.isEmpty() ? 0 : metrics.size(Qt::TextShowMnemonic, text).width();
    if (!button->icon().isNull()) need += button->iconSize().width() + (text.isEmpty() ? 0 : 4);
    const QRect contents = pushButtonContents(button);
    const QString what = text.isEmpty() ? QStringLiteral("icon")
                                        : QStringLiteral("text ") + quoted(withoutMnemonic(text));
    if (need > contents.width()) {
      findings << path + QStringLiteral(": ") + needs(what, need, contents.width());
    }
    const int needHeight = text.isEmpty() ? button->iconSize().height() : metrics.height();
    if (needHeight > contents.height()) {
      findings << path + QStringLiteral(": ") + needs(what, needHeight, contents.height()) +
                      QStringLiteral(" high");
    }
    return;
  }
  if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
    const bool iconOnly =
        tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
    const QSize need = iconOnly ? tool->iconSize() : tool->sizeHint();
    const QString what = iconOnly ? QStringLiteral("icon")
                                  : QStringLiteral("text ") + quoted(withoutMnemonic(tool->text()));
    if (need.width() > tool->width() || need.height() > tool->height()) {
      findings << path + QStringLiteral(": %1 needs %2×%3 px, has %4×%5")
                             .arg(what)
                             .arg(need.width())
                             .arg(need.height())
                             .arg(tool->width())
                             .arg(tool->height());
    }
    return;
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    // Check boxes and radio buttons: their size hint is box, gap and text.
    if (button->text().isEmpty()) return;
    const QSize need = button->sizeHint();
    const QString what = QStringLiteral("text ") + quoted(withoutMnemonic(button->text()));
    if (need.width() > button->width()) {
      findings << path + QStringLiteral(": ") + needs(what, need.width(), button->width());
    }
    if (need.height() > button->height()) {
      findings << path + QStringLiteral(": ") + needs(what, need.height(), button->height()) +
                      QStringLiteral(" high");
    }
    return;
  }
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
    const bool placeholder = edit->displayText().isEmpty();
    const QString text = placeholder ? edit->placeholderText() : edit->displayText();
    const QRect room = lineEditTextRect(edit);
    const QFontMetrics metrics = edit->fontMetrics();
    if (!text.isEmpty()) {
      // A typed text also needs the cursor's pixel after it.
      const int need = metrics.horizontalAdvance(text) + (placeholder ? 0 : 1);
      const QString what =
          (placeholder ? QStringLiteral("hint ") : QStringLiteral("value ")) + quoted(text);
      if (need > room.width()) {
        findings << path + QStringLiteral(": ") + needs(what, need, room.width());
      }
    }
    if (metrics.height() > room.height()) {
      findings << path + QStringLiteral(": ") +
                      needs(QStringLiteral("a line"), metrics.height(), room.height()) +
                      QStringLiteral(" high");
    }
    return;
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    if (combo->isEditable() || combo->currentText().isEmpty()) return;
    const QRect room = comboTextRect(combo);
    int need = combo->fontMetrics().horizontalAdvance(combo->currentText());
    if (!combo->itemIcon(combo->currentIndex()).isNull()) need += combo->iconSize().width() + 4;
    if (need > room.width()) {
      findings << path + QStringLiteral(": ") +
                      needs(QStringLiteral("choice ") + quoted(combo->currentText()), need,
                            room.width());
    }
    return;
  }
}

// Which part of a scroll area's content asks for more than `room`: the
// innermost visible widget whose minimum width is larger.
inline QString widestPart(const QWidget* content, int room, const QWidget* root) {
  if (content == nullptr) return {};
  const auto minimum = [](const QWidget* widget) {
    return std::max(widget->minimumWidth(), widget->minimumSizeHint().width());
  };
  const QWidget* widest = minimum(content) > room ? content : nullptr;
  for (const QWidget* widget : content->findChildren<QWidget*>()) {
    if (!widget->isVisible() || isInnerPart(widget, content) || minimum(widget) <= room) continue;
    if (widest == nullptr || widest->isAncestorOf(widget)) widest = widget;
  }
  if (widest == nullptr) return {};
  return QStringLiteral(" (%1 needs %2 px)").arg(pathOf(widest, root)).arg(minimum(widest));
}

inline bool showsSomething(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QAbstractScrollArea*>(widget) ||
         qobject_cast<const ElidedLabel*>(widget);
}

inline void checkMnemonics(const QWidget& root, QStringList& findings) {
  const auto report = [&](const QString& path, const QString& text) {
    if (hasMnemonic(text)) {
      findings << path + QStringLiteral(": ") + quoted(text) + QStringLiteral(" shows as ") +
                      quoted(withoutMnemonic(text)) + QStringLiteral(" (\"&\" is a mnemonic)");
    }
  };
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(const_cast<QWidget*>(&root));
  for (const QWidget* widget : widgets) {
    if (widget->window() != root.window() || isInnerPart(widget, &root)) continue;
    const QString path = pathOf(widget, &root);
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      report(path, button->text());
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
      for (int i = 0; i < tabs->count(); ++i) report(path, tabs->tabText(i));
    } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
      report(path, group->title());
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (label->buddy() != nullptr) report(path, label->text());
    }
  }
  // Actions show in menus, menu bars and tool buttons.
  QList<QAction*> actions = root.findChildren<QAction*>();
  for (const QMenuBar* bar : root.findChildren<QMenuBar*>()) actions += bar->actions();
  for (const QMenu* menu : root.findChildren<QMenu*>()) actions += menu->actions();
  for (const QAction* action : actions) {
    const QString name =
        action->objectName().isEmpty() ? QStringLiteral("QAction") : action->objectName();
    report(name, action->text());
  }
}

}  // namespace layout_detail

// What a button, check box or chip with the text `text` shows: "&&" as "&",
// a lone "&" not at all.
inline QString shownButtonText(const QString& text) { return layout_detail::withoutMnemonic(text); }

// What a reader of `root` (a shown window) would miss, one line per finding:
// "<names down to the widget>: text „…" needs 312 px, has 280". A visible
// label, button, field or choice smaller than its text, a wrapped label lower
// than its lines, a widget its surroundings cut (beside, above or below;
// a scroll area's viewport only beside), a scroll area that scrolls sideways
// or hides the right part of its content, and an unescaped "&" in a button,
// tab, group, buddy or action text are findings. ElidedLabel and
// ElidedButton shorten their text themselves and are only checked for being
// cut; toasts float over the
// window and are checked like everything else.
inline QStringList layoutFindings(const QWidget& root) {
  using namespace layout_detail;
  QStringList findings;
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  for (const QWidget* widget : widgets) {
    if (widget->window() != root.window() || !widget->isVisible()) continue;
    if (isInnerPart(widget, &root)) continue;
    const QString path = pathOf(widget, &root);

    if (const auto* scroll = qobject_cast<const QScrollArea*>(widget)) {
      const QWidget* content = scroll->widget();
      const int room = scroll->viewport()->width();
      if (scroll->horizontalScrollBar()->isVisible()) {
        findings << path + QStringLiteral(": scrolls sideways") + widestPart(content, room, &root);
      } else if (content != nullptr && content->width() > room) {
        findings << path + QStringLiteral(": ") +
                        needs(QStringLiteral("content"), content->width(), room) +
                        widestPart(content, room, &root);
      }
    }
    if (!showsSomething(widget)) continue;
    checkOwnSize(widget, path, findings);

    const QRect shown = shownPart(widget);
    if (shown.width() < widget->width() || shown.height() < widget->height()) {
      findings << path + QStringLiteral(": cut by its surroundings, shows %1×%2 of %3×%4 px")
                             .arg(std::max(0, shown.width()))
                             .arg(std::max(0, shown.height()))
                             .arg(widget->width())
                             .arg(widget->height());
    }
  }
  checkMnemonics(root, findings);
  return findings;
}

}  // namespace anvilo::test
