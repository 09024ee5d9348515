#include "ui/common/feedback.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/dialog_size.h"
#include "ui/common/toast_host.h"
#include "ui/common/visuals.h"

// Control names of the confirmation: confirmDialog, confirmTitle,
// confirmMessage, confirmCancel, confirmAccept.

namespace anvilo {

void showToast(QWidget* context, const QString& message) {
  if (!context) return;
  QWidget* window = context->window();
  auto* host = window->findChild<ToastHost*>();
  if (host) host->showToast(message);
}

QDialog* confirm(QWidget* context, const QString& message, const QString& title,
                 std::function<void(bool)> done, const ConfirmOptions& options) {
  auto* dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("confirmDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(title);
  openAtWidth(*dialog, 460);

  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(16);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("confirmTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleLarge"));
  heading->setWordWrap(true);
  column->addWidget(heading);
  auto* text = new QLabel(message);
  text->setObjectName(QStringLiteral("confirmMessage"));
  text->setWordWrap(true);
  column->addWidget(text);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("confirmCancel"));
  cancel->setProperty(kVariantProperty, QStringLiteral("text"));
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  auto* accept = new QPushButton(options.confirmLabel);
  accept->setObjectName(QStringLiteral("confirmAccept"));
  accept->setProperty(kVariantProperty, QStringLiteral("filled"));
  accept->setAutoDefault(false);
  if (options.destructive) {
    // The one stylesheet knows no error button; the error roles give it here.
    const ColorScheme colors = themeOfApplication().colors();
    accept->setStyleSheet(QStringLiteral("background: %1; color: %2; border: none;")
                              .arg(cssColor(colors.error), cssColor(colors.onError)));
  }
  buttons->addWidget(accept);
  column->addLayout(buttons);
  // A window's layout does not ask for the height that wrapped lines need at
  // its width, so a long message (a list of what goes) would be cut.
  dialog->setMinimumHeight(
      std::min(column->totalHeightForWidth(dialog->minimumWidth()), dialog->maximumHeight()));

  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int result) {
    if (done) done(result == QDialog::Accepted);
  });
  dialog->open();
  return dialog;
}

void copyWithToast(QWidget* context, const QString& text, const QString& message) {
  QGuiApplication::clipboard()->setText(text);
  if (!context) return;
  // The context as receiver drops the toast when the view went meanwhile.
  QTimer::singleShot(0, context, [context, message] {
    if (context->isVisible()) showToast(context, message);
  });
}

}  // namespace anvilo
