/*
 * Builds the notice as a card with a heading, a scrolled text and a bottom row that depends on
 * readOnly_. The constructor creates everything once: buildScrolledContent fills the scroll area
 * from kSections and the licence block, and calls buildLinkRow for the two other ways to open the
 * licence. The card belongs to no layout, so resizeEvent places it and minimumSizeHint reports the
 * room it needs. Button choices leave as signals, while the web address leaves through the
 * openUrl_ callback.
 */
#include "ui/legal/disclaimer_screen.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/legal/legal_assets.h"
#include "ui/legal/legal_text_block.h"
#include "ui/legal/legal_text_screen.h"
#include "ui/theme/icons.h"

// Control names: disclaimerCard, disclaimerHeading, disclaimerScroll,
// disclaimerSection (title disclaimerSectionTitle, text disclaimerSectionText),
// disclaimerOpenLicense, disclaimerOpenWeb, disclaimerLicenseBlock,
// disclaimerTick, disclaimerQuit, disclaimerAccept, disclaimerClose.

namespace anvilo {

namespace {

constexpr int kCardMaxWidth = 720;
constexpr int kCardMargin = 24;

// Serves as the heading above the embedded agreement and as the title of its separate window. The
// tick's text in the constructor spells out the version again, so a new version has to be entered
// in both places.
const QString kLicenseTitle = QStringLiteral("Lizenzvertrag (EULA 1.1)");

struct Section {
  const char* title;
  const char* text;
};

// Shown in array order, one title and one text label per entry. The literals contain umlauts and
// dashes, so buildScrolledContent decodes them as UTF-8; a new entry needs no other change.
const Section kSections[] = {
    {"Was die App tut",
     "Sie startet Build-Werkzeuge (Flutter, Xcode, Gradle, git und weitere), ändert Dateien in "
     "den Projektordnern, die du ihr gibst – etwa Versionsnummern, Abhängigkeiten oder die "
     "Info.plist – und lädt auf Wunsch Apps in die Stores, zu GitHub oder an eigene Server hoch, "
     "auch automatisch nach einem Build."},
    {"Deine Verantwortung",
     "Was gebaut, hochgeladen oder veröffentlicht wird, verantwortest du. Prüfe Einstellungen und "
     "Ergebnisse, bevor du Uploads automatisch laufen lässt oder Releases freigibst, und sichere "
     "deine Projekte mit einer Versionsverwaltung."},
    {"Datenübertragung",
     "Zugangsdaten und Build-Ergebnisse gehen nur an die Dienste, die du selbst einrichtest. "
     "Den Hersteller kontaktiert die App nur für die Suche nach Updates; dabei schickt sie ihre "
     "Versionsnummer in einem Header der Anfrage mit. Projektinhalte und Zugangsdaten erhält der "
     "Hersteller nie. Fernzugriff und MCP-Server laufen auf diesem Mac; der Fernzugriff ist durch "
     "ein Passwort geschützt, das du festlegst."},
    {"Zugangsdaten und andere Dienste",
     "Schlüssel und Zugangsdaten liegen im Schlüsselbund dieses Macs. Die App schickt sie nur an "
     "die Dienste, die du einrichtest (Apple, Google, Microsoft, GitHub, Codemagic, dein Webhook), "
     "und zwar direkt von diesem Mac aus. Nutzt du die KI-Reparatur, gehen Build-Logs und "
     "Ausschnitte deines Codes an Anthropic; dabei entstehen Kosten auf deinem API-Konto."},
    {"Gewährleistung und Haftung",
     "Die App wird ohne Gewähr bereitgestellt, so wie sie ist. Für Schäden an Projekten, "
     "Schlüsseln, Store-Einträgen oder anderen Daten, die aus ihrer Nutzung entstehen, haftet der "
     "Hersteller nur, soweit das Gesetz es zwingend vorschreibt. Einzelheiten regelt der "
     "Lizenzvertrag."},
};

// An empty name leaves the object name unset, as for the line above the licence block. The label
// has no parent until a layout takes it in.
QLabel* textLabel(const QString& text, int pixelSize, const QString& name = {}) {
  auto* label = new QLabel(text);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(pixelSize));
  return label;
}

// Carries a role property where textLabel sets a pixel size of its own.
QLabel* titleSmall(const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  return label;
}

// With auto-default off, Enter does not press the button when the screen sits in a dialog; Space
// still does when it has the focus.
QPushButton* textButton(const QString& label, const QString& name, const QIcon& glyph = {}) {
  auto* button = new QPushButton(glyph, label);
  button->setObjectName(name);
  button->setProperty(kVariantProperty, QStringLiteral("text"));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// In the read-only form tick_ and accept_ stay null, so code that uses them outside the branches
// below has to check first, as ticked does.
DisclaimerScreen::DisclaimerScreen(const Theme& theme, bool readOnly,
                                   std::function<void(std::string)> openUrl, QWidget* parent)
    : QWidget(parent), readOnly_(readOnly), openUrl_(std::move(openUrl)) {
  setObjectName(QStringLiteral("disclaimerScreen"));

  // The card is placed by resizeEvent: a box layout would shrink a centred
  // child to its size hint.
  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("disclaimerCard"));
  card_->setProperty(kRoleProperty, QStringLiteral("card"));

  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(28, 24, 28, 20);
  column->setSpacing(0);

  // Heading and lead.
  auto* heading = new QLabel(QStringLiteral("Bevor es losgeht"));
  heading->setObjectName(QStringLiteral("disclaimerHeading"));
  heading->setStyleSheet(QStringLiteral("font-size: 24px;"));
  column->addWidget(heading);
  column->addSpacing(4);
  column->addWidget(textLabel(
      QStringLiteral("Bitte einmal lesen und den Lizenzvertrag akzeptieren, dann geht es weiter."),
      12, QStringLiteral("disclaimerLead")));
  column->addSpacing(16);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("disclaimerScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, so the labels wrap to it and only the height needs
  // scrolling. That is why the horizontal bar can stay off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(buildScrolledContent(theme));
  // The text lies on the card, not on a panel of the window's colour.
  scroll->viewport()->setAutoFillBackground(false);
  // Has to come after setWidget, which turns this property on for the widget it receives;
  // switching it off in buildScrolledContent would be undone.
  scroll->widget()->setAutoFillBackground(false);
  // The stretch gives the scroll area the spare height, so the tick and the buttons stay in view
  // below it however long the text is.
  column->addWidget(scroll, 1);

  // Tick.
  if (!readOnly_) {
    tick_ = new QCheckBox(QStringLiteral(
        "Ich habe die Hinweise gelesen und akzeptiere den Lizenzvertrag (EULA 1.1)."));
    tick_->setObjectName(QStringLiteral("disclaimerTick"));
    column->addWidget(tick_);
  }
  column->addSpacing(8);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  buttons->addStretch(1);
  if (readOnly_) {
    auto* close = new QPushButton(QStringLiteral("Schließen"));
    close->setObjectName(QStringLiteral("disclaimerClose"));
    close->setProperty(kVariantProperty, QStringLiteral("filled"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &DisclaimerScreen::closeRequested);
    buttons->addWidget(close);
  } else {
    auto* quit = textButton(QStringLiteral("Beenden"), QStringLiteral("disclaimerQuit"));
    connect(quit, &QPushButton::clicked, this, &DisclaimerScreen::quitRequested);
    buttons->addWidget(quit);
    buttons->addSpacing(8);
    accept_ = new QPushButton(QStringLiteral("Akzeptieren"));
    accept_->setObjectName(QStringLiteral("disclaimerAccept"));
    accept_->setProperty(kVariantProperty, QStringLiteral("filled"));
    accept_->setAutoDefault(false);
    // The box starts unticked and toggled fires only on a change, so the connection below would
    // not set this initial state.
    accept_->setEnabled(false);
    connect(tick_, &QCheckBox::toggled, accept_, &QPushButton::setEnabled);
    // Asks the tick again instead of relying on the button's enabled state, so acceptRequested
    // keeps its promise even if the button gets enabled in another way.
    connect(accept_, &QPushButton::clicked, this, [this] {
      if (ticked()) emit acceptRequested();
    });
    buttons->addWidget(accept_);
  }
  column->addLayout(buttons);
}

// A screen 1000 wide gives min(720, 952) = 720 and x = 140; one 600 wide gives 552 and x = 24.
// Below 48 the difference turns negative, and the outer max keeps the card's size at 0.
void DisclaimerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // At most kCardMaxWidth wide, centred, kCardMargin from the window's edges.
  const int width = std::max(0, std::min(kCardMaxWidth, this->width() - 2 * kCardMargin));
  card_->setGeometry((this->width() - width) / 2, kCardMargin, width,
                     std::max(0, height() - 2 * kCardMargin));
}

// A widget without a layout has no minimum size hint of its own, so the card's would not reach the
// window. The two margins add 48 pixels in each direction.
QSize DisclaimerScreen::minimumSizeHint() const {
  const QSize card = card_->minimumSizeHint();
  return {card.width() + 2 * kCardMargin, card.height() + 2 * kCardMargin};
}

// False in the read-only form, which has no tick.
bool DisclaimerScreen::ticked() const { return tick_ && tick_->isChecked(); }

// Returns a widget without a parent; the constructor hands it to the scroll area, which then owns
// it.
QWidget* DisclaimerScreen::buildScrolledContent(const Theme& theme) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("disclaimerContent"));
  auto* column = new QVBoxLayout(content);
  // Room for the scroll bar, so that it never covers the text.
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(0);

  for (const Section& section : kSections) {
    column->addWidget(
        titleSmall(QString::fromUtf8(section.title), QStringLiteral("disclaimerSectionTitle")));
    column->addSpacing(4);
    column->addWidget(
        textLabel(QString::fromUtf8(section.text), 14, QStringLiteral("disclaimerSectionText")));
    column->addSpacing(14);
  }

  column->addWidget(buildLinkRow(theme));
  column->addSpacing(12);
  column->addWidget(titleSmall(kLicenseTitle, QStringLiteral("disclaimerLicenseTitle")));
  column->addSpacing(4);
  column->addWidget(textLabel(QStringLiteral("Oben steht eine Zusammenfassung. Maßgeblich ist der "
                                             "vollständige Lizenzvertrag (Englisch):"),
                              12));
  column->addSpacing(8);
  // The block reads its text on a later loop turn, so the content grows after the screen is built,
  // and the resizable scroll area follows.
  auto* block = new LegalTextBlock(theme, kLicenseAsset);
  block->setObjectName(QStringLiteral("disclaimerLicenseBlock"));
  column->addWidget(block);
  // Spare height collects at the end instead of spreading between the sections.
  column->addStretch(1);
  return content;
}

QWidget* DisclaimerScreen::buildLinkRow(const Theme& theme) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const QColor iconColor = theme.colors().primary;

  auto* own =
      textButton(QStringLiteral("Lizenzvertrag im eigenen Fenster"),
                 QStringLiteral("disclaimerOpenLicense"), icon("description", iconColor, 18));
  connect(own, &QPushButton::clicked, this,
          [this] { LegalTextScreen::openOver(this, kLicenseTitle, kLicenseAsset); });
  layout->addWidget(own);

  // The button shows the address without its scheme: in an https address "://" is found at 5, so
  // the label starts at 8. The address must contain "://", because a result of -1 would make the
  // label start at 2.
  const QString url = QString::fromLatin1(kLicenseUrl);
  auto* web = textButton(url.mid(url.indexOf(QStringLiteral("://")) + 3),
                         QStringLiteral("disclaimerOpenWeb"), icon("open_in_new", iconColor, 18));
  // Calling an empty std::function throws, so without a callback the button does nothing.
  connect(web, &QPushButton::clicked, this, [this] {
    if (openUrl_) openUrl_(kLicenseUrl);
  });
  layout->addWidget(web);
  layout->addStretch(1);
  return row;
}

}  // namespace anvilo
