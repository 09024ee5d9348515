/*
 * Builds the card for a recognised build failure and carries its repairs from the click to the
 * queue. DiagnosisCard lays out cause, matched log line, main option, extra action and other
 * options once, from top to bottom, in its constructor. An OptionBlock asks for confirmation,
 * hands the repair to the state's fix starter and shows a refusal beside its own button. On
 * success it calls back into the card, which then adds the row offering another build. Without a
 * project the blocks and the extra action stay visible, but their buttons are disabled.
 */
#include "ui/autofix/diagnosis_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "client/autofix.h"
#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/feedback.h"
#include "ui/common/literal_text.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: diagnosisCard; diagnosisIcon, diagnosisTitle, diagnosisDocs,
// diagnosisCause, diagnosisMatchedLine, diagnosisPrimary (an OptionBlock),
// diagnosisAction (its "action" property the action's wire name),
// diagnosisOthersToggle, diagnosisOthers (OptionBlocks), diagnosisRetryRow
// with diagnosisRetryText and diagnosisRetry.
// OptionBlock: optionBlock; optionLabel, optionExplanation, optionCommand (one
// per command), optionAction (its "kind" property "run" or "terminal"),
// optionError.
//
//   ┌──────────────────────────────────────────────────────────────────┐
//   │ ✚  CocoaPods fehlt                                          [📖] │
//   │    Der Build braucht CocoaPods, das nicht installiert ist.       │
//   │ ┌──────────────────────────────────────────────────────────────┐ │
//   │ │ [!] CocoaPods not installed. Skipping pod install.            │ │
//   │ └──────────────────────────────────────────────────────────────┘ │
//   │ CocoaPods installieren                                           │
//   │ Installiert CocoaPods mit Homebrew.                              │
//   │ ┌ brew install cocoapods ──────────────────────────────── [⧉] ┐ │
//   │ [▶ Beheben]                                                      │
//   │ [🧹 Zwischenergebnisse leeren …]                                 │
//   │ › Andere Wege (2)                                                │
//   │ ──────────────────────────────────────────────────────────────── │
//   │ Sobald die Reparatur durch ist, …               [⟳ Erneut bauen] │
//   └──────────────────────────────────────────────────────────────────┘

namespace anvilo {

namespace {

constexpr int kIconSize = 20;
constexpr int kButtonIconSize = 16;
constexpr int kCommandLines = 2;
constexpr int kMatchedLines = 2;
constexpr int kMatchedPixels = 11;

QString qText(const std::string& text) { return QString::fromStdString(text); }

// Texts of the catalogue and of the log: shown as they are, never as markup.
QLabel* plainLabel(const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  // Set explicitly, because QLabel's default format would treat text that looks like markup as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QPushButton* button(const QString& text, std::string_view iconName, const QColor& iconColor,
                    const QString& variant, const QString& name) {
  auto* made = new QPushButton(icon(iconName, iconColor, kButtonIconSize), literalLabel(text));
  made->setObjectName(name);
  made->setProperty(kVariantProperty, variant);
  // The icon is made for this size; without the matching icon size the button would use the one of
  // its style.
  made->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  return made;
}

// The matched log line: monospaced, muted, in a box across the card, at
// most two lines, the second cut with "…". Painted, since a wrapping label
// cannot stop after two lines.
class MatchedLine : public QWidget {
 public:
  MatchedLine(const Theme& theme, QString text)
      : text_(std::move(text)),
        color_(theme.colors().onSurfaceVariant),
        background_(theme.colors().surfaceContainerHighest),
        border_(theme.colors().outlineVariant) {
    // The font is kept here and used for wrapping, for the height and for painting alike. If one
    // of them used another font, the lines drawn would no longer fit the height asked for.
    font_ = codeFont();
    font_.setPixelSize(kMatchedPixels);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolTip(text_);
  }

  // The lines shown at `width` of text room.
  QStringList shownLines(int width) const {
    QStringList lines;
    QTextLayout layout(text_, font_);
    QTextOption option;
    // Log lines often hold long paths without a space. Breaking anywhere when no word boundary
    // fits keeps them inside the box.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The width decides where this line ends, so it must be set before textLength() is read or
      // the next line is created. It is kept at 1 or more, since a narrow widget minus its padding
      // can give 0 or less.
      line.setLineWidth(std::max(1, width));
      // kMatchedLines is 2, so this holds on the second pass, when one line is stored. The second
      // line then takes all text from its start, and elidedText() adds "…" only if that does not
      // fit.
      if (lines.size() == kMatchedLines - 1) {
        // The last line takes the rest, cut.
        const QString rest = text_.mid(line.textStart());
        lines << QFontMetrics(font_).elidedText(rest, Qt::ElideRight, std::max(1, width));
        break;
      }
      lines << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // At least one entry, so that heightForWidth() leaves room for one line and the box does not
    // shrink to its padding.
    if (lines.isEmpty()) lines << QString();
    return lines;
  }

  bool hasHeightForWidth() const override { return true; }
  // The padding comes off the width before wrapping and is added to the height after it. At a
  // width of 300 the text has 284; two lines with a spacing of 14 give 28 + 16 = 44.
  int heightForWidth(int width) const override {
    const int count = int(shownLines(width - 2 * kPadding).size());
    return count * QFontMetrics(font_).lineSpacing() + 2 * kPadding;
  }
  // A hint for a single line; the real height comes from heightForWidth() once the layout knows
  // the width.
  QSize sizeHint() const override {
    return {240, QFontMetrics(font_).lineSpacing() + 2 * kPadding};
  }
  QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(border_);
    painter.setBrush(background_);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setFont(font_);
    painter.setPen(color_);
    const QFontMetrics metrics(font_);
    int y = kPadding;
    // The same text width as in heightForWidth(), so the wrapping gives the same number of lines
    // as the height was computed for.
    for (const QString& line : shownLines(width() - 2 * kPadding)) {
      painter.drawText(QRect(kPadding, y, width() - 2 * kPadding, metrics.lineSpacing()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += metrics.lineSpacing();
    }
  }

 private:
  static constexpr int kPadding = 8;
  QString text_;
  QFont font_;
  QColor color_;
  QColor background_;
  QColor border_;
};

QString commandsText(size_t count) {
  // Worded to fit into the sentence of the confirmation: 1 gives "einen Befehl", 3 gives "3
  // Befehle".
  return count == 1 ? QStringLiteral("einen Befehl") : QStringLiteral("%1 Befehle").arg(count);
}

}  // namespace

// --- OptionBlock -----------------------------------------------------------

OptionBlock::OptionBlock(client::ClientState& state, FixOption option, Diagnosis diagnosis,
                         BuildRun run, std::optional<Project> project, std::function<void()> queued,
                         QWidget* parent)
    : QWidget(parent),
      state_(state),
      theme_(themeOfApplication()),
      option_(std::move(option)),
      diagnosis_(std::move(diagnosis)),
      run_(std::move(run)),
      project_(std::move(project)),
      queued_(std::move(queued)) {
  // A default name; the card replaces it with "diagnosisPrimary" on the block of its main option.
  setObjectName(QStringLiteral("optionBlock"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  QLabel* label = plainLabel(qText(option_.label), QStringLiteral("optionLabel"));
  label->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  column->addWidget(label);
  if (!option_.explanation.empty()) {
    // Created empty and filled only after the plain format is set, so markup in the catalogue's
    // text is not interpreted.
    QLabel* explanation = smallText(theme_, {}, QStringLiteral("optionExplanation"));
    explanation->setTextFormat(Qt::PlainText);
    explanation->setText(qText(option_.explanation));
    column->addWidget(explanation);
  }
  for (const CommandStep& command : option_.commands) {
    auto* block = new CopyableCodeBlock(theme_, qText(command.command), {}, kCommandLines);
    block->setObjectName(QStringLiteral("optionCommand"));
    column->addWidget(block);
  }

  // Decides what the one button does: a runnable option is queued from here, while for the others
  // the button only opens a terminal in the project's folder and the user takes the commands from
  // the blocks above.
  const bool runnable = option_.isRunnable();
  if (runnable) {
    // The text stays empty here; refreshButton() at the end of the constructor fills it in from
    // the state of the queue.
    action_ = button({}, "play_arrow", theme_.colors().onPrimary, QStringLiteral("filled"),
                     QStringLiteral("optionAction"));
    action_->setProperty("kind", QStringLiteral("run"));
    connect(action_, &QPushButton::clicked, this, &OptionBlock::run);
    // The label follows the queue: a repair waits behind the project's build.
    connect(&state_.buildQueue(), &client::BuildQueue::changed, this, &OptionBlock::refreshButton);
  } else {
    action_ = button(QStringLiteral("Terminal öffnen"), "terminal", theme_.colors().onSurface,
                     QStringLiteral("outlined"), QStringLiteral("optionAction"));
    action_->setProperty("kind", QStringLiteral("terminal"));
    connect(action_, &QPushButton::clicked, this, [this] {
      if (!project_) return;
      client::startLogged(state_.macActions().openTerminalAt(project_->path), "Terminal öffnen");
    });
  }
  // Both kinds need the project, one for its path and one for queueing the repair. refreshButton()
  // changes text and icon only, so a button disabled here stays disabled when the queue changes.
  action_->setEnabled(project_.has_value());
  column->addWidget(action_, 0, Qt::AlignLeft);

  // Made hidden up front, so that enqueue() only has to set its text and show or hide it.
  error_ = plainLabel({}, QStringLiteral("optionError"));
  error_->setProperty(kRoleProperty, QStringLiteral("errorBlock"));
  error_->hide();
  column->addWidget(error_);
  // Has to come after action_ is set, since it writes to that button.
  refreshButton();
}

// Runs at construction and on changes of the build queue. While the project is busy the button
// offers the queue instead of an immediate repair, but a click goes through run() in both cases.
// Terminal options return early and keep their fixed text; without a project the option counts as
// not busy.
void OptionBlock::refreshButton() {
  if (!option_.isRunnable()) return;
  const bool busy = project_ && state_.buildQueue().isProjectBusy(project_->id);
  action_->setText(busy ? QStringLiteral("Zur Warteschlange") : QStringLiteral("Beheben"));
  action_->setIcon(icon(busy ? "queue" : "play_arrow", theme_.colors().onPrimary, kButtonIconSize));
}

// Only asks; the work starts in enqueue() after a yes. The guard matters beyond the disabled
// button, because enqueue() dereferences project_ without checking it again.
void OptionBlock::run() {
  if (!project_ || !option_.isRunnable()) return;
  ConfirmOptions options;
  options.confirmLabel = QStringLiteral("Ausführen");
  options.destructive = false;
  const QString title = QStringLiteral("„%1\" ausführen?").arg(qText(option_.label));
  const QString message = QStringLiteral(
                              "Das führt %1 im Projektordner aus. Der Fortschritt steht im Tab "
                              "„Warteschlange\".")
                              .arg(commandsText(option_.commands.size()));
  confirm(
      this, message, title,
      [self = QPointer<OptionBlock>(this)](bool confirmed) {
        // The QPointer turns null when the block is deleted, for instance together with its card,
        // so an answer arriving after that touches nothing.
        if (!confirmed || !self) return;
        self->enqueue();
      },
      options);
}

void OptionBlock::enqueue() {
  // Clears the reason of an earlier refusal, so that it does not stand beside a new attempt.
  error_->hide();
  ifStillShown(
      this, state_.diagnosisFixStarter().enqueueFix(diagnosis_, option_, *project_, run_),
      [this](const std::optional<BuildRun>&) {
        // Tells the card first, which adds its row for building again; the callback may be empty.
        // This is the success path only, so a refused repair never brings up that row.
        if (queued_) queued_();
        showToast(this, QStringLiteral("Reparatur eingereiht."));
      },
      [this](const std::string& error) {
        // No toast and no queued flag; the reason stays beside the button.
        error_->setText(QString::fromStdString(error));
        error_->show();
      });
}

// --- DiagnosisCard ---------------------------------------------------------

DiagnosisCard::DiagnosisCard(client::ClientState& state, Diagnosis diagnosis, BuildRun run,
                             std::optional<Project> project, std::function<void()> retry,
                             DiagnosisCardServices services, QWidget* parent)
    : QFrame(parent),
      state_(state),
      theme_(themeOfApplication()),
      diagnosis_(std::move(diagnosis)),
      run_(std::move(run)),
      project_(std::move(project)),
      retry_(std::move(retry)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("diagnosisCard"));
  setProperty(kRoleProperty, QStringLiteral("card"));
  // Kept as a member because markQueued() appends to it long after construction. The calls below
  // add in display order.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 12, 16, 12);
  column_->setSpacing(8);

  column_->addLayout(headerRow());
  QLabel* cause = smallText(theme_, {}, QStringLiteral("diagnosisCause"));
  cause->setTextFormat(Qt::PlainText);
  cause->setText(qText(diagnosis_.failure.cause));
  column_->addWidget(cause);
  auto* matched = new MatchedLine(theme_, qText(diagnosis_.matchedLine));
  matched->setObjectName(QStringLiteral("diagnosisMatchedLine"));
  column_->addWidget(matched);

  const std::optional<FixOption> primary = diagnosis_.primary();
  // A diagnosis may have no main option. Then no block appears here and addOtherOptions() lists
  // all options behind the toggle.
  if (primary) {
    OptionBlock* block = optionBlock(*primary);
    block->setObjectName(QStringLiteral("diagnosisPrimary"));
    column_->addWidget(block);
  }
  // Null when the failure names no action; then nothing is added.
  if (QPushButton* action = actionButton()) column_->addWidget(action, 0, Qt::AlignLeft);
  addOtherOptions();
}

// Returns a layout without a parent. The caller must add it to the card's layout, which takes
// ownership and makes the widgets children of the card.
QHBoxLayout* DiagnosisCard::headerRow() {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* healing = new QLabel;
  healing->setObjectName(QStringLiteral("diagnosisIcon"));
  healing->setPixmap(iconPixmap("healing", theme_.colors().primary, kIconSize));
  healing->setFixedSize(kIconSize, kIconSize);
  row->addWidget(healing, 0, Qt::AlignTop);
  QLabel* title = plainLabel(qText(diagnosis_.failure.title), QStringLiteral("diagnosisTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  // The stretch gives the title all spare width, which pushes the documentation button to the
  // right edge.
  row->addWidget(title, 1);
  if (diagnosis_.failure.docUrl) {
    auto* docs = new QToolButton;
    docs->setObjectName(QStringLiteral("diagnosisDocs"));
    docs->setIcon(icon("menu_book", theme_.colors().onSurfaceVariant, kButtonIconSize));
    docs->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    docs->setToolTip(QStringLiteral("Dokumentation öffnen"));
    docs->setAutoRaise(true);
    connect(docs, &QToolButton::clicked, this, [this] {
      // The address can be dereferenced unchecked, since this button is only made when docUrl is
      // set.
      client::startLogged(state_.macActions().openUrl(*diagnosis_.failure.docUrl),
                          "Dokumentation öffnen");
    });
    row->addWidget(docs, 0, Qt::AlignTop);
  }
  return row;
}

OptionBlock* DiagnosisCard::optionBlock(const FixOption& option) {
  // Used for the main option and for the others, so whichever is queued first leads to the same
  // markQueued(). A block gets the diagnosis, the run and the project handed over because it
  // queues on its own. The callback holds the card through a QPointer and does nothing once the
  // card is gone.
  return new OptionBlock(state_, option, diagnosis_, run_, project_,
                         [self = QPointer<DiagnosisCard>(this)] {
                           if (self) self->markQueued();
                         });
}

// Makes the button for the failure's extra action, or returns null for FixAction::none. The other
// cases set both the button and the dialog function it opens; a new action must do the same, as
// both are used unchecked after the switch.
QPushButton* DiagnosisCard::actionButton() {
  const ColorScheme& colors = theme_.colors();
  QPushButton* made = nullptr;
  const DiagnosisCardServices::ProjectDialog* dialog = nullptr;
  switch (diagnosis_.failure.action) {
    case FixAction::none:
      return nullptr;
    case FixAction::cleanDialog:
      made =
          button(QStringLiteral("Zwischenergebnisse leeren …"), "cleaning_services",
                 colors.onSurface, QStringLiteral("outlined"), QStringLiteral("diagnosisAction"));
      dialog = &services_.cleanDialog;
      break;
    case FixAction::uploadSetup:
      made = button(QStringLiteral("Upload-Einrichtung prüfen …"), "build", colors.onSurface,
                    QStringLiteral("outlined"), QStringLiteral("diagnosisAction"));
      dialog = &services_.fastlaneSetupDialog;
      break;
    case FixAction::toolchainCheck:
      made = button(QStringLiteral("Versionen prüfen …"), "checklist", colors.onPrimary,
                    QStringLiteral("filled"), QStringLiteral("diagnosisAction"));
      dialog = &services_.toolchainDialog;
      break;
  }
  const std::string_view action = wire(diagnosis_.failure.action);
  made->setProperty("action", QString::fromUtf8(action.data(), qsizetype(action.size())));
  // Needs a project to pass on and a dialog function that was actually supplied; an empty
  // std::function makes the button visible but disabled.
  made->setEnabled(project_.has_value() && static_cast<bool>(*dialog));
  // The captured pointer leads into services_, a member of the card. It stays valid because the
  // connection is bound to the card and ends with it.
  connect(made, &QPushButton::clicked, this, [this, dialog] {
    if (project_ && *dialog) (*dialog)(this, state_, *project_);
  });
  return made;
}

void DiagnosisCard::addOtherOptions() {
  const std::optional<FixOption> primary = diagnosis_.primary();
  std::vector<FixOption> others;
  bool primarySkipped = false;
  for (const FixOption& option : diagnosis_.options) {
    // The primary one by place, so that two equal options both show.
    if (!primarySkipped && primary && option == *primary) {
      primarySkipped = true;
      continue;
    }
    others.push_back(option);
  }
  // With a single option that is also the main one nothing remains, and no toggle is shown.
  if (others.empty()) return;

  auto* toggle = button(QStringLiteral("Andere Wege (%1)").arg(others.size()), "chevron_right",
                        theme_.colors().primary, QStringLiteral("text"),
                        QStringLiteral("diagnosisOthersToggle"));
  toggle->setCheckable(true);
  column_->addWidget(toggle, 0, Qt::AlignLeft);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("diagnosisOthers"));
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(12, 0, 0, 0);
  list->setSpacing(12);
  // The blocks are built at once, not on first opening, so they follow the queue and keep an error
  // text even while the section is closed.
  for (const FixOption& option : others) list->addWidget(optionBlock(option));
  // Matches the toggle, which starts unchecked; from here on only its toggled signal changes the
  // visibility.
  body->hide();
  column_->addWidget(body);
  connect(toggle, &QPushButton::toggled, this, [this, toggle, body](bool open) {
    toggle->setIcon(
        icon(open ? "expand_more" : "chevron_right", theme_.colors().primary, kButtonIconSize));
    body->setVisible(open);
  });
}

void DiagnosisCard::markQueued() {
  queued_ = true;
  // The row is added once, however many repairs are queued from this card, and only for a failure
  // that carries a retry hint. The hint only switches the row on; the text shown is the fixed one
  // below.
  if (retryRow_ != nullptr || !diagnosis_.failure.retryHint) return;
  retryRow_ = new QWidget;
  retryRow_->setObjectName(QStringLiteral("diagnosisRetryRow"));
  auto* column = new QVBoxLayout(retryRow_);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(8);
  auto* divider = new QFrame;
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  divider->setFixedHeight(1);
  column->addWidget(divider);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(smallText(theme_,
                           QStringLiteral("Sobald die Reparatur durch ist, lohnt ein erneuter "
                                          "Versuch."),
                           QStringLiteral("diagnosisRetryText")),
                 1);
  QPushButton* again = button(QStringLiteral("Erneut bauen"), "refresh", theme_.colors().primary,
                              QStringLiteral("text"), QStringLiteral("diagnosisRetry"));
  // Without a retry function the row still shows its advice, but the button cannot be pressed.
  again->setEnabled(static_cast<bool>(retry_));
  connect(again, &QPushButton::clicked, this, [this] {
    if (retry_) retry_();
  });
  row->addWidget(again, 0, Qt::AlignVCenter);
  column->addLayout(row);
  // Appended last, so the row stands below the options and the closed section. The layout takes
  // ownership, and retryRow_ stays set as the mark that the row exists.
  column_->addWidget(retryRow_);
}

}  // namespace anvilo
