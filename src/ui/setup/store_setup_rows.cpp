/*
 * Builds the rows and small labels that the tabs of the store set-up dialog are put together from.
 * SecretRow and TestRow keep no working state: their owner hands the current values to showState
 * after each change, and a press goes back through the callback given at construction. The free
 * functions take no parent, so the caller must put the result into a layout or give it a parent,
 * which then owns it.
 */
#include "ui/setup/store_setup_rows.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/form_fields.h"
#include "ui/common/literal_text.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/progress_circle.h"

namespace anvilo {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The fixed square keeps the text beside the icon in place while the pixmap changes or is not set
// yet.
QLabel* iconLabel(const char* name, int size) {
  auto* label = new QLabel;
  label->setObjectName(QLatin1String(name));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace

// The theme is kept by reference and the callbacks live on in the click handlers, so the theme and
// whatever the callbacks capture must outlive the row. Icon and status text stay empty until the
// first showState.
SecretRow::SecretRow(const Theme& theme, std::function<void()> pick, std::function<void()> remove,
                     QWidget* parent)
    : QWidget(parent), theme_(theme) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  icon_ = iconLabel("secretStatusIcon", 16);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("secretStatus"));
  status_->setWordWrap(true);
  QFont small = status_->font();
  small.setPixelSize(12);
  status_->setFont(small);
  auto* pickButton = formButton(QStringLiteral("Datei wählen …"), "pickFile", "outlined");
  connect(pickButton, &QPushButton::clicked, this, [pick = std::move(pick)] { pick(); });
  remove_ = formButton(QStringLiteral("Aus Schlüsselbund entfernen"), "removeFromKeychain", "text");
  connect(remove_, &QPushButton::clicked, this, [remove = std::move(remove)] { remove(); });
  // Only the status label has a stretch factor: it takes the spare width and wraps, while the
  // buttons keep their size.
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(status_, 1);
  row->addWidget(pickButton);
  row->addWidget(remove_);
  column->addLayout(row);
  error_ = errorText(theme, "secretError");
  column->addWidget(error_);
}

// The branches go by precedence. With the detail "play.json" and storedAndKept true, the row reads
// "Neu: play.json" and has no remove button; without the detail it shows storedText and the
// button. The error does not depend on the branch, so the message of a failed pick can stand
// beside a secret that is still kept.
void SecretRow::showState(const std::optional<QString>& newDetail, bool storedAndKept,
                          const QString& storedText, const std::optional<std::string>& error) {
  const QColor green = QColor::fromRgba(kSetupGreen);
  if (newDetail) {
    icon_->setPixmap(iconPixmap("check_circle", green, 16));
    status_->setText(QStringLiteral("Neu: ") + *newDetail);
  } else if (storedAndKept) {
    icon_->setPixmap(iconPixmap("lock", green, 16));
    status_->setText(storedText);
  } else {
    icon_->setPixmap(iconPixmap("key_off", theme_.colors().outline, 16));
    status_->setText(QStringLiteral("Noch nicht hinterlegt"));
  }
  remove_->setVisible(storedAndKept && !newDetail);
  error_->setText(error ? qs(*error) : QString());
  error_->setVisible(error.has_value());
}

// As in SecretRow, the theme is held by reference and must outlive the row.
TestRow::TestRow(const Theme& theme, const QString& description, std::function<void()> run,
                 QWidget* parent)
    : QWidget(parent), theme_(theme) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  button_ = formButton(QStringLiteral("Verbindung testen"), "testButton", "outlined");
  button_->setIcon(icon("sensors", theme.colors().primary, 18));
  connect(button_, &QPushButton::clicked, this, [run = std::move(run)] { run(); });
  row->addWidget(button_);
  row->addWidget(smallText(theme, description, QStringLiteral("testDescription")), 1);
  column->addLayout(row);

  // Spinner, icon and message share one container, so that a single call shows or hides the whole
  // verdict line. Spinner and icon take the same place in it, as showState shows just one of them
  // at a time.
  result_ = new QWidget;
  auto* line = new QHBoxLayout(result_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  spinner_ = new ProgressCircle(14, 2);
  spinner_->setObjectName(QStringLiteral("testSpinner"));
  spinner_->setFixedSize(14, 14);
  icon_ = iconLabel("testResultIcon", 16);
  message_ = new QLabel;
  message_->setObjectName(QStringLiteral("testResult"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(spinner_, 0, Qt::AlignTop);
  line->addWidget(icon_, 0, Qt::AlignTop);
  line->addWidget(message_, 1);
  column->addWidget(result_);
  result_->hide();
}

// While a test runs, the button is off even if `enabled` is true, which prevents a second start.
// For example, `enabled` with an unset `ok` gives a disabled button and the spinner; with `ok`
// false it gives a usable button and the error icon.
void TestRow::showState(bool enabled, const std::optional<SecretTest>& test) {
  const bool running = test && test->running();
  button_->setEnabled(enabled && !running);
  result_->setVisible(test.has_value());
  // Everything below dereferences the test. The old message may stay in its label, since the
  // container is hidden.
  if (!test) return;
  spinner_->setVisible(running);
  icon_->setVisible(!running);
  // `ok` may be read only once the test has finished, because a running test is one whose `ok` is
  // unset.
  if (!running) {
    icon_->setPixmap(*test->ok ? iconPixmap("check_circle", QColor::fromRgba(kSetupGreen), 16)
                               : iconPixmap("error", theme_.colors().error, 16));
  }
  message_->setText(qs(test->message));
  // An invalid QVariant removes the dynamic property, so during a run the label carries no verdict
  // from an earlier test.
  message_->setProperty("ok", running ? QVariant() : QVariant(*test->ok));
}

// Lays the steps out in a grid of number, text and optional link button, so that all texts start
// at the same edge and a step without a link just leaves its third cell empty.
QWidget* stepGuide(const Theme& theme, const std::vector<GuideStep>& steps,
                   const std::function<void(const std::string&)>& open) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("stepGuide"));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(6);
  grid->setColumnMinimumWidth(0, 20);
  grid->setColumnStretch(1, 1);
  int row = 0;
  for (const GuideStep& step : steps) {
    // Rows count from 0, the shown numbers from 1: the step in row 0 reads "1.".
    auto* number = smallText(theme, QStringLiteral("%1.").arg(row + 1));
    number->setWordWrap(false);
    grid->addWidget(number, row, 0, Qt::AlignTop);
    auto* text = new QLabel(step.text);
    text->setObjectName(QStringLiteral("guideStep"));
    text->setWordWrap(true);
    QFont small = text->font();
    small.setPixelSize(12);
    text->setFont(small);
    grid->addWidget(text, row, 1);
    if (!step.link.empty()) {
      auto* button = new QToolButton;
      button->setObjectName(QStringLiteral("guideLink"));
      button->setAutoRaise(true);
      button->setIcon(icon("open_in_new", theme.colors().primary, 15));
      button->setToolTip(QStringLiteral("Im Browser öffnen"));
      button->setProperty("link", qs(step.link));
      // Each handler holds its own copies of `open` and the link, so neither argument has to
      // outlive this call. What `open` captures must still be alive when a button is pressed.
      QObject::connect(button, &QToolButton::clicked, box,
                       [open, link = step.link] { open(link); });
      grid->addWidget(button, row, 2, Qt::AlignTop);
    }
    ++row;
  }
  return box;
}

QCheckBox* modeSwitch(const QString& title, const char* name) {
  auto* box = new QCheckBox(literalLabel(title));
  box->setObjectName(QLatin1String(name));
  return box;
}

// `box` is written without a check and must not be null. The check box belongs to the returned
// widget, so the pointer is valid only as long as that widget exists.
QWidget* checkRow(const Theme& theme, const QString& title, const QString& subtitle,
                  const char* name, QCheckBox** box) {
  auto* widget = new QWidget;
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  *box = new QCheckBox(literalLabel(title));
  (*box)->setObjectName(QLatin1String(name));
  column->addWidget(*box);
  auto* note = smallText(theme, subtitle);
  // Under the label, past the box.
  note->setContentsMargins(24, 0, 0, 0);
  column->addWidget(note);
  return widget;
}

QWidget* setupHeading(const Theme& theme, const QString& title) {
  return new SectionHeader(theme, title);
}

QLabel* errorText(const Theme& theme, const char* name) {
  auto* label = new QLabel;
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().error)));
  // Setting a text does not bring the label back; the caller has to change its visibility as well.
  label->hide();
  return label;
}

// The text may be empty at first and set later, as the update key section does.
QLabel* codeLine(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(name));
  label->setFont(codeFont());
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace anvilo
