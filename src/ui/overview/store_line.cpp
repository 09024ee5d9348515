/*
 * Shows one store as three fixed columns and a detail text that takes the remaining width. Target,
 * version and date are set once in the constructor; only the details change later. When the own
 * upload record has a commit, the line builds a key, subscribes to CommitCounts::arrived and asks
 * for the count through showDetails(). The same method runs again when that key arrives, so the
 * text is always composed in one place.
 */
#include "ui/overview/store_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>

#include "ui/common/formatting.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/widgets/elided_label.h"

// Control names: storeLine_<store wire key>, storeLineTarget, storeLineVersion,
// storeLineDate, storeLineDetails.

namespace anvilo {

namespace {

using history_style::smallFont;
using history_style::text;

// Fixed widths make the columns line up from line to line and from card to card.
constexpr int kTargetWidth = 140;
constexpr int kVersionWidth = 110;
constexpr int kDateWidth = 150;

QLabel* column(const QString& shown, const char* name, int width) {
  auto* label = new QLabel(shown);
  label->setObjectName(QLatin1String(name));
  label->setFixedWidth(width);
  return label;
}

}  // namespace

// The optionals are moved into the members, so the body has to read upload_ and record_, not the
// emptied parameters.
StoreLine::StoreLine(const Theme& theme, const Project& project, StoreTarget store,
                     std::optional<LastUpload> upload, std::optional<UploadRecord> record,
                     CommitCounts& counts, QWidget* parent)
    : QWidget(parent), upload_(std::move(upload)), record_(std::move(record)), counts_(counts) {
  setObjectName(QStringLiteral("storeLine_") + text(wire(store)));
  const QString grey = QStringLiteral("color: %1;").arg(cssColor(theme.colors().onSurfaceVariant));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  row->addWidget(column(text(label(store)), "storeLineTarget", kTargetWidth));
  QLabel* version = column(upload_ ? text(upload_->versionLabel()) : QStringLiteral("–"),
                           "storeLineVersion", kVersionWidth);
  QFont bold = version->font();
  bold.setWeight(QFont::DemiBold);
  version->setFont(bold);
  row->addWidget(version);
  QLabel* date = column(dateText(upload_), "storeLineDate", kDateWidth);
  date->setFont(smallFont(date->font()));
  date->setStyleSheet(grey);
  row->addWidget(date);

  details_ = new ElidedLabel;
  details_->setObjectName(QStringLiteral("storeLineDetails"));
  details_->setFont(smallFont(details_->font()));
  details_->setStyleSheet(grey);
  row->addWidget(details_, 1);

  if (record_ && record_->gitCommit) {
    // Without a configured branch the key uses HEAD, git's name for the commit that is checked
    // out.
    key_ = CommitCounts::Key{project.path, *record_->gitCommit, project.gitBranch.value_or("HEAD")};
    // The signal carries the key of whichever count arrived, so each line compares it with its
    // own. Connecting before showDetails() asks for the count means that even an immediate answer
    // is not missed.
    connect(&counts_, &CommitCounts::arrived, this, [this](const CommitCounts::Key& key) {
      if (key == key_) showDetails();
    });
  }
  showDetails();
}

// No upload and an upload without a time are different cases: the first gets a text, the second an
// empty column.
QString StoreLine::dateText(const std::optional<LastUpload>& upload) {
  if (!upload) return QStringLiteral("noch nie hochgeladen");
  if (!upload->uploadedAt) return {};
  const QDateTime when = localTime(*upload->uploadedAt);
  return formatGermanDate(when) + QStringLiteral(" · ") + formatRelativeDays(when);
}

QString StoreLine::detailsText(const std::optional<LastUpload>& upload,
                               const std::optional<UploadRecord>& record,
                               std::optional<int64_t> commits) {
  QStringList parts;
  if (record && record->gitCommit) parts << QStringLiteral("@ ") + text(*record->gitCommit);
  if (record && record->tag) parts << QStringLiteral("🏷 ") + text(*record->tag);
  // An unknown count adds nothing, whereas a known 0 says that the code is unchanged; 1 has its
  // own singular text.
  if (record && record->gitCommit && commits) {
    if (*commits == 0) {
      parts << QStringLiteral("Code unverändert");
    } else if (*commits == 1) {
      parts << QStringLiteral("1 Commit seitdem");
    } else {
      parts << QStringLiteral("%1 Commits seitdem").arg(*commits);
    }
  }
  if (upload && upload->fromStore) parts << QStringLiteral("laut Store");
  // Joining puts separators only between parts that exist: commit abc, no tag and a count of 3
  // give "@ abc · 3 Commits seitdem".
  return parts.join(QStringLiteral(" · "));
}

void StoreLine::showDetails() {
  // Without a key there is nothing to count from, so counts_ is not asked.
  const std::optional<int64_t> commits = key_ ? counts_.count(*key_) : std::nullopt;
  details_->setText(detailsText(upload_, record_, commits));
}

}  // namespace anvilo
