#pragma once
// The teach pendant's panel on the status screen: its mode, its emergency
// stop and temperature, and its enabling-device or freedrive state, in three
// centred lines, yellow, 35 columns wide. Key 'G' and control command 1 of
// device 2 toggle the pendant's reset test.
//
// The toggle is posted to the arm's mailbox, so the control thread alone
// flips the pendant's flag: a toggle from the console and one from the
// control port at the same moment are two flips, never one.
//
// Control messages (payload after the length byte): [2, 1] toggles; any
// other command or length of device 2 gives "TeachPendantView::TPHandler::
// handle - No handler found for command"; a message shorter than two bytes
// or for another device goes on along the chain.

#include "armconsole/arm/Arm.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/netcontrol/NetHandler.h"

namespace logger {

class TeachPendantView : public ITerminalProvider, public IKeyHandler {
 public:
  static constexpr uint8_t kDevice = 2;
  static constexpr int kWidth = 35;
  static constexpr int32_t kThreePositionEnablingKind = 2;

  class TPHandler : public netcontrol::DeviceHandler {
   public:
    bool handle(const uint8_t* bytes, size_t length) override;
  };

  class TPCommandHandler : public netcontrol::CommandHandler {
   public:
    TPCommandHandler(uint8_t command, uint32_t argumentLength, TeachPendantView* view)
        : CommandHandler(command, argumentLength), view_(view) {}

   protected:
    TeachPendantView* view_;
  };

  class RebootToggleHandler : public TPCommandHandler {
   public:
    explicit RebootToggleHandler(TeachPendantView* view) : TPCommandHandler(1, 0, view) {}
    void execute(const uint8_t* arguments) override;
  };

  // The arm is not owned.
  explicit TeachPendantView(arm::Arm& arm);
  ~TeachPendantView() override = default;
  TeachPendantView(const TeachPendantView&) = delete;
  TeachPendantView& operator=(const TeachPendantView&) = delete;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event event) override;
  void toggleResetTest();
  TPHandler* getDeviceHandler() { return &deviceHandler_; }

 private:
  arm::Arm& arm_;
  TPHandler deviceHandler_;
  RebootToggleHandler rebootToggle_{this};
};

}  // namespace logger
