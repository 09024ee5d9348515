#include "ui/settings/codemagic_token_section.h"

#include <QColor>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "models/token_source.h"

// Control names: codemagicTokenSection; codemagicTokenDot, codemagicTokenSource,
// codemagicTokenTest, codemagicTokenRemove, codemagicTokenEnvironmentNote,
// codemagicTokenCaption, codemagicTokenField, codemagicTokenSave,
// codemagicTokenMessage.

namespace anvilo {

namespace {

constexpr int kDotSize = 9;

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Tests the token by listing the account's apps.
QCoro::Task<QString> testConnection(client::ClientState& state) {
  const client::CodemagicResult<std::vector<CodemagicApp>> apps =
      co_await state.codemagicApi().listApps();
  if (apps.isErr()) co_return QString::fromStdString(apps.error().message);
  co_return QStringLiteral("Verbunden – %1 App(s) sichtbar.").arg(apps.value().size());
}

}  // namespace

CodemagicTokenSection::CodemagicTokenSection(client::ClientState& state, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("codemagicTokenSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  KeychainSecretLines::Setup setup;
  setup.name = QStringLiteral("codemagicToken");
  setup.sourceCaption = QStringLiteral("Token: ");
  setup.sourceLabel = [](TokenSource source) { return qText(label(source)); };
  setup.environmentNote =
      QStringLiteral("CM_API_TOKEN ist gesetzt und hat Vorrang vor dem Schlüsselbund.");
  setup.fieldCaption = QStringLiteral("Neues API-Token");
  setup.removedMessage = QStringLiteral("Token aus dem Schlüsselbund entfernt.");
  setup.reloadWhat = "Codemagic-Token prüfen";
  setup.dotSize = kDotSize;
  // Text buttons that keep the focus where it was: one disabled while the
  // backend answers would hand it to the AI key's field below.
  setup.outlinedButtons = false;
  // White as the filled buttons' text in both schemes.
  setup.saveIconColor = QColor(Qt::white);
  setup.reloadAfterFailedRemove = true;
  setup.write = [&state](std::string token) {
    return state.codemagicTokenApi().write(std::move(token));
  };
  setup.test = [&state] { return testConnection(state); };
  setup.remove = [&state] { return state.codemagicTokenApi().remove(); };
  lines_ = new KeychainSecretLines(state.codemagicTokenStatus(), std::move(setup));
  column->addWidget(lines_);
}

void CodemagicTokenSection::save() { lines_->save(); }

void CodemagicTokenSection::test() {
  if (lines_->busy()) return;
  lines_->test();
}

void CodemagicTokenSection::remove() { lines_->remove(); }

}  // namespace anvilo
