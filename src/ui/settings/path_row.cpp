/*
 * Builds one settings row that shows a file or folder and offers actions on it. The constructor
 * lays out caption, path text and buttons once and leaves the path empty; setPath() fills it in
 * later and may be called again whenever the path changes. The buttons read the stored path at the
 * moment of the click, so they follow the latest setPath() without being connected anew.
 */
#include "ui/settings/path_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <utility>

#include "client/logged_task.h"
#include "client/mac_api.h"
#include "core/text_paths.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: pathLabel, pathText, pathEditor, pathReveal.

namespace anvilo {

namespace {

constexpr int kLabelWidth = 110;
constexpr int kIconSize = 18;

}  // namespace

PathRow::PathRow(const Theme& theme, const QString& label, bool offersEditor,
                 client::MacActions& mac, std::string home, QWidget* parent)
    : QWidget(parent), mac_(mac), home_(std::move(home)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(8);

  auto* caption = new QLabel(label);
  caption->setObjectName(QStringLiteral("pathLabel"));
  caption->setFixedWidth(kLabelWidth);
  row->addWidget(caption);

  text_ = new QLabel;
  text_->setObjectName(QStringLiteral("pathText"));
  text_->setFont(codeFont());
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setWordWrap(true);
  row->addWidget(text_, 1);

  if (offersEditor) {
    auto* editor = new QPushButton(QStringLiteral("Im Editor öffnen"));
    editor->setObjectName(QStringLiteral("pathEditor"));
    editor->setProperty(kVariantProperty, QStringLiteral("text"));
    connect(editor, &QPushButton::clicked, this, &PathRow::openInEditor);
    row->addWidget(editor);
  }

  auto* reveal = new QToolButton;
  reveal->setObjectName(QStringLiteral("pathReveal"));
  reveal->setIcon(icon("folder_open", theme.colors().onSurfaceVariant, kIconSize));
  reveal->setIconSize(QSize(kIconSize, kIconSize));
  reveal->setToolTip(QStringLiteral("Im Finder zeigen"));
  reveal->setAutoRaise(true);
  connect(reveal, &QToolButton::clicked, this,
          [this] { client::startLogged(mac_.revealInFinder(path_), "Im Finder zeigen"); });
  row->addWidget(reveal);
}

void PathRow::setPath(const std::string& path) {
  // The full path stays in path_ for the buttons and path(); only the label gets the short form.
  // With the home folder /Users/me, /Users/me/a.json reads ~/a.json.
  path_ = path;
  text_->setText(QString::fromStdString(collapseTilde(path_, home_)));
}

void PathRow::openInEditor() {
  // The user edits by hand; the project list reads the file again on request.
  auto remind = [this] {
    showToast(this,
              QStringLiteral("Nach dem Bearbeiten „Neu laden\" in der Projektliste drücken."));
  };
  // The result of openPath() makes no difference here: true, false and an error all end in the
  // same reminder. Passing `this` ties the callbacks to the row, which the toast needs.
  ifStillShown(
      this, mac_.openPath(path_), [remind](bool) { remind(); },
      [remind](const std::string&) { remind(); });
}

}  // namespace anvilo
