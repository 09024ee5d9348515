#pragma once

#include <QFrame>

namespace anvilo {

// Stands in the build tab for the preset cards of a project that has no
// preset yet, with a button that asks the owner to create one. UI thread
// only.
class NoPresetsCard : public QFrame {
  Q_OBJECT

 public:
  explicit NoPresetsCard(QWidget* parent = nullptr);

 signals:
  void createRequested();
};

}  // namespace anvilo
