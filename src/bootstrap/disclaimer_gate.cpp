/*
 * Keeps the notice and the main view in one stacked layout and shows one of them according to the
 * accepted version in the settings mirror. Accepting does not switch the page itself: accept()
 * updates the settings, and the mirror's change signal brings control to follow(), which does.
 */
#include "bootstrap/disclaimer_gate.h"

#include <QStackedLayout>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/common/visuals.h"
#include "ui/legal/disclaimer_screen.h"

namespace anvilo {

DisclaimerGate::DisclaimerGate(client::ClientState& state, std::function<QWidget*()> makeMain,
                               std::function<void()> quit, std::function<void(std::string)> openUrl,
                               QWidget* parent)
    : QWidget(parent), state_(state), makeMain_(std::move(makeMain)) {
  setObjectName(QStringLiteral("disclaimerGate"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  notice_ = new DisclaimerScreen(themeOfApplication(), false, std::move(openUrl), this);
  stack_->addWidget(notice_);
  connect(notice_, &DisclaimerScreen::acceptRequested, this, &DisclaimerGate::accept);
  connect(notice_, &DisclaimerScreen::quitRequested, this, [quit = std::move(quit)] { quit(); });
  connect(&state_.settings(), &client::SettingsNotifier::changed, this, &DisclaimerGate::follow);
  // The version may be accepted already; the main view is then made here, before a caller can
  // connect to mainShown(), and mainView() returns it.
  follow();
}

bool DisclaimerGate::showsNotice() const { return stack_->currentWidget() == notice_; }

void DisclaimerGate::follow() {
  // A newer stored version counts too: were the current one 2, a stored 1 would show the notice, 2
  // or 3 the main view.
  const bool accepted =
      state_.settings().state().acceptedDisclaimerVersion >= DisclaimerScreen::kCurrentVersion;
  if (!accepted) {
    stack_->setCurrentWidget(notice_);
    return;
  }
  if (main_ == nullptr) {
    main_ = makeMain_();
    stack_->addWidget(main_);
    stack_->setCurrentWidget(main_);
    emit mainShown(main_);
    return;
  }
  stack_->setCurrentWidget(main_);
}

void DisclaimerGate::accept() {
  // update() is given whole settings, so the change is made on a copy that keeps the other fields.
  AppSettings settings = state_.settings().state();
  settings.acceptedDisclaimerVersion = DisclaimerScreen::kCurrentVersion;
  // The mirror takes the new version at once, so the main view shows even when
  // storing fails; the notice then returns at the next start.
  client::startLogged(state_.settings().update(std::move(settings)),
                      "Annahme des Hinweises speichern");
}

}  // namespace anvilo
