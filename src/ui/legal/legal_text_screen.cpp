/*
 * Builds a dialog page from a title bar, a divider and a LegalTextView that loads the asset by
 * itself. openOver creates the page and shows it without blocking. Closing deletes the page, so it
 * must be created with new and its pointer not used afterwards. titleBar_ is kept so that
 * subclasses can append controls once this constructor has run.
 */
#include "ui/legal/legal_text_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/legal/legal_text_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

// Control names: legalScreen, legalBack, legalTitle, legalTextView.

namespace anvilo {

LegalTextScreen::LegalTextScreen(const QString& title, const QString& assetPath,
                                 const QList<QWidget*>& actions, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("legalScreen"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  // A page covers the window it opens over.
  if (parent) {
    resize(parent->window()->size());
  } else {
    resize(900, 700);
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget;
  titleBar_ = new QHBoxLayout(bar);
  titleBar_->setContentsMargins(8, 8, 8, 8);
  titleBar_->setSpacing(4);
  auto* back = new QToolButton;
  back->setObjectName(QStringLiteral("legalBack"));
  back->setIcon(icon("arrow_back", palette().color(QPalette::WindowText), 22));
  back->setIconSize(QSize(22, 22));
  back->setToolTip(QStringLiteral("Zurück"));
  back->setAutoRaise(true);
  // Escape ends in the same slot, so both ways of closing also delete the page.
  connect(back, &QToolButton::clicked, this, &QDialog::reject);
  titleBar_->addWidget(back);
  titleBar_->addSpacing(8);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("legalTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  // The stretch lets the title take the spare width and pushes the controls added later to the
  // right edge.
  titleBar_->addWidget(heading, 1);
  for (QWidget* action : actions) titleBar_->addWidget(action);
  column->addWidget(bar);

  auto* divider = new QFrame;
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  column->addWidget(divider);

  view_ = new LegalTextView(assetPath);
  view_->setObjectName(QStringLiteral("legalTextView"));
  column->addWidget(view_, 1);
}

LegalTextScreen* LegalTextScreen::openOver(QWidget* context, const QString& title,
                                           const QString& assetPath) {
  // Without a context the page has no parent and gets the fixed 900 x 700 size.
  auto* screen = new LegalTextScreen(title, assetPath, {}, context ? context->window() : nullptr);
  screen->open();
  return screen;
}

// Appends at the end, so the order of calls is the order from left to right.
void LegalTextScreen::addTitleBarWidget(QWidget* widget) { titleBar_->addWidget(widget); }

void LegalTextScreen::addTitleBarSpacing(int width) { titleBar_->addSpacing(width); }

}  // namespace anvilo
