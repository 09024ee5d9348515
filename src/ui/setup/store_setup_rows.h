#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/setup/store_setup_state.h"
#include "ui/theme/theme.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace anvilo {

// The rows every tab of the store set-up dialog is made of. They show what
// they are given and report presses; the tabs own the working state.

// The green of a present secret and of a passed test.
inline constexpr QRgb kSetupGreen = 0xFF2E9D4F;

// The state of one secret in the keychain and its two actions:
//
//   [icon] Neu: ~/keys/play.json · a@b          [Datei wählen …] [Aus Schlüsselbund entfernen]
//   error text of the last pick
//
// Children: secretStatus, pickFile, removeFromKeychain, secretError.
class SecretRow : public QWidget {
  Q_OBJECT

 public:
  SecretRow(const Theme& theme, std::function<void()> pick, std::function<void()> remove,
            QWidget* parent = nullptr);

  // A new file detail wins; else a kept stored secret shows `storedText`;
  // else "Noch nicht hinterlegt". The remove button only for a kept stored
  // secret without a new file.
  void showState(const std::optional<QString>& newDetail, bool storedAndKept,
                 const QString& storedText, const std::optional<std::string>& error);

 private:
  const Theme& theme_;
  QLabel* icon_;
  QLabel* status_;
  QPushButton* remove_;
  QLabel* error_;
};

// "Verbindung testen" with its description and, below, the verdict of the
// last test of the secret. Children: testButton, testDescription,
// testResultIcon, testResult.
class TestRow : public QWidget {
  Q_OBJECT

 public:
  TestRow(const Theme& theme, const QString& description, std::function<void()> run,
          QWidget* parent = nullptr);

  // Enabled when `enabled` and no test runs.
  void showState(bool enabled, const std::optional<SecretTest>& test);

 private:
  const Theme& theme_;
  QPushButton* button_;
  QWidget* result_;
  QLabel* icon_;
  QWidget* spinner_;
  QLabel* message_;
};

struct GuideStep {
  QString text;
  std::string link;  // empty for none
};

// The numbered steps of a set-up guide; a step with a link ends in a button
// "Im Browser öffnen" (named guideLink) that calls `open` with it.
QWidget* stepGuide(const Theme& theme, const std::vector<GuideStep>& steps,
                   const std::function<void(const std::string&)>& open);

// A dense switch row named `name`.
QCheckBox* modeSwitch(const QString& title, const char* name);

// A dense check box named `name` with a subtitle under it; `box` gets the
// check box.
QWidget* checkRow(const Theme& theme, const QString& title, const QString& subtitle,
                  const char* name, QCheckBox** box);

// A section heading of a tab ("1 · Schlüsseldatei").
QWidget* setupHeading(const Theme& theme, const QString& title);

// A line of small text in the error colour, named `name`, hidden while empty.
QLabel* errorText(const Theme& theme, const char* name);

// A line in the monospace font that can be selected.
QLabel* codeLine(const QString& text, const char* name);

}  // namespace anvilo
