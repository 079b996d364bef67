#pragma once
// The base filter board and the light ring it drives: the board's mode and
// temperature, the ring's current and length, and the ring's light mode with
// its colour, in four centred lines, cyan, 40 columns wide. Display only: the
// status screen offers it key events (last of all), and it uses none; its
// device handler accepts every message without acting on it and is never
// joined to the control socket's chain.

#include "armconsole/arm/Arm.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/netcontrol/NetHandler.h"

namespace logger {

class BFBView : public ITerminalProvider, public IKeyHandler {
 public:
  static constexpr int kWidth = 40;

  class BFBHandler : public netcontrol::DeviceHandler {
   public:
    bool handle(const uint8_t*, size_t) override { return true; }
  };

  // The arm is not owned.
  explicit BFBView(arm::Arm& arm) : arm_(arm) {}
  ~BFBView() override = default;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event) override { return false; }
  BFBHandler* getDeviceHandler() { return &deviceHandler_; }

 private:
  arm::Arm& arm_;
  BFBHandler deviceHandler_;
};

}  // namespace logger
