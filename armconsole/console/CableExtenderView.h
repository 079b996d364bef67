#pragma once
// The two cable extender modules, near and far, side by side: each module's
// mode, supply voltage, energy-eater duty and two temperatures in five
// centred lines, light green, 39 columns wide; the pair 5 rows high.
// Display only: it takes no keys (the status screen does not offer it any),
// and its device handler accepts every message without acting on it and is
// never joined to the control socket's chain.

#include "armconsole/arm/Arm.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/netcontrol/NetHandler.h"

namespace logger {

class CableExtenderView : public ITerminalProvider, public IKeyHandler {
 public:
  static constexpr int kModuleWidth = 39;
  static constexpr int kHeight = 5;

  class CableExtenderHandler : public netcontrol::DeviceHandler {
   public:
    bool handle(const uint8_t*, size_t) override { return true; }
  };

  // The arm is not owned.
  explicit CableExtenderView(arm::Arm& arm) : arm_(arm) {}
  ~CableExtenderView() override = default;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event) override { return false; }
  static tui::Element renderModule(const arm::CableModuleStatus& status, const char* title);
  CableExtenderHandler* getDeviceHandler() { return &deviceHandler_; }

 private:
  arm::Arm& arm_;
  CableExtenderHandler deviceHandler_;
};

}  // namespace logger
