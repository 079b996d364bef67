#pragma once
// The safety control board's panel on the status screen: the main states of
// its two safety processors, its input voltage and temperature, and the
// arm's supply, in three centred lines, green, 40 columns wide.
//
// Key '+' counts an 8-bit pattern up (modulo 256, logged "OutCnt: 0x%02X")
// and spreads it over the outputs: its high half drives the standard outputs
// in pairs four apart (bit 7: 7 and 3, ... bit 4: 4 and 0), its low half the
// configurable outputs in adjacent pairs (bit 3: 7 and 6, ... bit 0: 1 and
// 0). Control command 0 of device 3, [3, 0, C, S], sets configurable output
// i to bit i of C and standard output i to bit i of S.
//
// All sixteen outputs of one key or one command go to the arm's mailbox as
// one request, which the control thread applies whole: a change made by the
// other thread at the same time is never lost or half applied.

#include <cstdint>

#include "armconsole/arm/Arm.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/netcontrol/NetHandler.h"

namespace logger {

class SCBView : public ITerminalProvider, public IKeyHandler {
 public:
  static constexpr uint8_t kDevice = 3;
  static constexpr int kWidth = 40;
  static constexpr size_t kNumberBufferSize = 64;

  class SCBHandler : public netcontrol::DeviceHandler {
   public:
    bool handle(const uint8_t* bytes, size_t length) override;
  };

  class SCBCommandHandler : public netcontrol::CommandHandler {
   public:
    SCBCommandHandler(uint8_t command, uint32_t argumentLength, SCBView* view)
        : CommandHandler(command, argumentLength), view_(view) {}

   protected:
    SCBView* view_;
  };

  class SetIOHandler : public SCBCommandHandler {
   public:
    explicit SetIOHandler(SCBView* view) : SCBCommandHandler(0, 2, view) {}
    void execute(const uint8_t* arguments) override;
  };

  // The arm is not owned.
  explicit SCBView(arm::Arm& arm);
  ~SCBView() override = default;
  SCBView(const SCBView&) = delete;
  SCBView& operator=(const SCBView&) = delete;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event event) override;
  // Sets configurable output i to bit i of configurable and standard output
  // i to bit i of standard.
  void setOutputs(uint8_t configurable, uint8_t standard);
  uint8_t getOutputCounter() const { return outputCounter_; }
  SCBHandler* getDeviceHandler() { return &deviceHandler_; }

  // The two output words the counter pattern c gives.
  static uint8_t standardOutputsOf(uint8_t c);
  static uint8_t configurableOutputsOf(uint8_t c);

 private:
  void countOutputsUp();

  arm::Arm& arm_;
  uint8_t outputCounter_ = 0;  // the console thread's
  SCBHandler deviceHandler_;
  SetIOHandler setIO_{this};
};

}  // namespace logger
