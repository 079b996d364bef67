#pragma once
// The IMMI board: the modes of its channels A and B, whether its emergency
// stop and its safeguard stop are active, and the raw input words of both
// channels, in three centred lines, magenta, 50 columns wide. Display only:
// the status screen offers it key events, and it uses none.

#include "armconsole/arm/Arm.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"

namespace logger {

class IMMIView : public ITerminalProvider, public IKeyHandler {
 public:
  static constexpr int kWidth = 50;

  // The arm is not owned.
  explicit IMMIView(arm::Arm& arm) : arm_(arm) {}
  ~IMMIView() override = default;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event) override { return false; }

 private:
  arm::Arm& arm_;
};

}  // namespace logger
