#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "models/token_source.h"
#include "ui/theme/theme.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace anvilo {

class StatusDot;

namespace client {
template <typename T>
class AsyncEntry;
}

// The lines a settings section shows for one secret kept in the keychain:
// where it comes from (a dot, the source, "Verbindung testen" for a known
// source and, for a secret in the keychain, "Entfernen"), the note that the
// environment variable wins, a field to store a new one with its save button,
// and the outcome of the last save, test or removal under it. The secret is
// only written, never shown or read back; saving tests it at once. While an
// action waits for the backend, the buttons are disabled. The source follows
// `status` and keeps the last one shown while it is asked again. `status`
// outlives the lines. UI thread only.
class KeychainSecretLines : public QWidget {
  Q_OBJECT

 public:
  struct Setup {
    // The beginning of every control's object name ("…Dot", "…Source",
    // "…Test", "…Remove", "…EnvironmentNote", "…Caption", "…Field",
    // "…Save", "…Message").
    QString name;
    // Put before the source, e.g. "Token: ".
    QString sourceCaption;
    std::function<QString(TokenSource)> sourceLabel;
    QString environmentNote;
    QString fieldCaption;
    QString removedMessage;
    // What the log calls asking the backend for the source again.
    std::string reloadWhat;
    int dotSize = 10;
    // Outlined buttons with icons; else text buttons that, like the save
    // button, leave the focus where it was on a click.
    bool outlinedButtons = false;
    QColor saveIconColor;
    // The keychain may have changed even when a removal's request failed.
    bool reloadAfterFailedRemove = false;
    std::function<QCoro::Task<std::optional<std::string>>(std::string)> write;
    // The outcome's text for the user.
    std::function<QCoro::Task<QString>()> test;
    std::function<QCoro::Task<void>()> remove;
  };

  KeychainSecretLines(client::AsyncEntry<TokenSource>& status, Setup setup,
                      QWidget* parent = nullptr);

  bool busy() const { return busy_; }

  // The actions of the buttons; test() also runs while busy.
  void save();
  void test();
  void remove();

 private:
  QWidget* statusLine();
  QWidget* fieldLine();
  QPushButton* lineButton(const QString& text, std::string_view iconName, const QColor& color,
                          const QString& name) const;

  void refreshStatus();
  void setBusy(bool busy);
  void showMessage(const QString& message);
  // Asks the backend for the source again, not awaited.
  void reloadStatus();

  client::AsyncEntry<TokenSource>& status_;
  Setup setup_;
  Theme theme_;
  bool busy_ = false;
  StatusDot* dot_ = nullptr;
  QLabel* source_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QPushButton* removeButton_ = nullptr;
  QLabel* environmentNote_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace anvilo
