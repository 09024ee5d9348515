#pragma once

#include <functional>
#include <optional>
#include <string>

#include "models/project.h"
#include "ui/build/banner_slot.h"
#include "ui/common/run_sections.h"

namespace anvilo {

namespace client {
class ClientState;
}

// The repair offer of the run the build tab shows, while that run has
// failed: the widget of the failure fix factory for the run, its project
// (none when deleted) and the repeat callback. Follows the run mirror and the
// configuration: the widget is made when the run fails, made anew when the
// shown run or its project changes, and kept through other changes of the
// same failed run. Hidden while no run is shown, the run is missing or has
// not failed, and when the factory is empty or gives nothing. The state must
// outlive the banner. UI thread only.
class FailureBanner : public BannerSlot {
  Q_OBJECT

 public:
  FailureBanner(client::ClientState& state, FailureFixFactory fixFactory,
                std::function<void()> repeat, QWidget* parent = nullptr);

  // The run the build tab shows (none for none).
  void setRunId(std::optional<std::string> runId);
  const std::optional<std::string>& runId() const { return runId_; }

 private:
  void refresh();

  // What the shown widget was made for.
  struct Shown {
    std::string runId;
    std::optional<Project> project;

    bool operator==(const Shown&) const = default;
  };

  client::ClientState& state_;
  FailureFixFactory fixFactory_;
  std::function<void()> repeat_;
  std::optional<std::string> runId_;
  // Set while a failed run is shown, whether or not the factory gave a widget,
  // so that the factory is asked once per run and project.
  std::optional<Shown> shown_;
};

}  // namespace anvilo
