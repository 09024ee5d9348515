#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "ui/editors/editor_input.h"

namespace anvilo::test {

// The control called `name` anywhere below `root`, or null.
template <typename T = QWidget>
T* namedChild(const QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// Whether the control called `name` below `root` exists and is shown.
inline bool namedChildShown(const QWidget* root, const char* name) {
  const QWidget* widget = namedChild(root, name);
  return widget != nullptr && widget->isVisible();
}

// The text of the label called `name` below `root`.
inline QString namedLabelText(const QWidget* root, const char* name) {
  return namedChild<QLabel>(root, name)->text();
}

// Replaces what `field` holds by `typed`, typed as a user would.
inline void retype(QLineEdit* field, const QString& typed) {
  field->setFocus();
  field->selectAll();
  typeText(field, typed);
}

}  // namespace anvilo::test
