#pragma once
// The tool board's panel on the status screen: its modes, its supply, its
// digital inputs and outputs, its analog inputs or (with the tool's
// communication interface on) the interface's serial settings, and its
// accelerometer; five centred lines, light green, 80 columns wide.
//
// Thirteen character keys switch the supply and its voltage, the digital
// outputs and their modes, the analog input domains, the communication
// interface and the serial settings:
//   u supply on/off            U 12 V / 24 V        8 9 digital output 0, 1
//   ( ) output mode 0, 1       k K input domain 0, 1  I interface on/off
//   * - baud rate up, down     p parity             P stop bits
// Every change is posted to the arm's mailbox and carried out by the control
// thread; the panel shows what the tool reports, not what was asked for.
// The two supply flags record what this view commanded and are never read
// back: the panel shows "Off[12V]" after start whatever the tool's supply.
//
// The console thread alone calls render and handleKey.

#include <string>

#include "armconsole/arm/Arm.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"

namespace logger {

class ToolView : public ITerminalProvider, public IKeyHandler {
 public:
  static constexpr int kWidth = 80;
  enum class Direction { Up, Down };

  // The arm is not owned.
  explicit ToolView(arm::Arm& arm);
  ~ToolView() override = default;
  ToolView(const ToolView&) = delete;
  ToolView& operator=(const ToolView&) = delete;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event event) override;

  void togglePower();
  void toggleVoltage();
  void stepBaudRate(Direction direction);
  void toggleStopBits();
  void cycleParity();
  // "baud-parity-stop bits" of the reported settings, e.g. "115.2k-N-1".
  std::string serialSettingsText() const;

  bool isPowerOn() const { return powerOn_; }
  bool isUsing24V() const { return use24V_; }

  // The text of a baud rate ("???" for one not in the list), of a digital
  // output mode ("?" outside 0 to 3).
  static const char* baudRateText(uint32_t baudRate);
  static const char* outputModeText(int32_t mode);
  // The neighbour of a baud rate in the list; an unlisted rate gives 115200.
  static uint32_t nextBaudRate(uint32_t baudRate, Direction direction);

 private:
  void applyVoltage();
  void postSerialSettings(const arm::SerialSettings& settings);

  arm::Arm& arm_;
  bool powerOn_ = false;
  bool use24V_ = false;
};

}  // namespace logger
