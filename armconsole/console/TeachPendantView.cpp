/*
 * Draws the pendant's published snapshot and turns a key or a control message into the same
 * mailbox request. A control message enters through TPHandler, which checks the device byte and
 * passes the rest to the registered commands; the command's execute then calls toggleResetTest, as
 * handleKey does.
 */
#include "armconsole/console/TeachPendantView.h"

#include <cstdio>
#include <string>

#include "driverH5/dev/RobotModeHandler.h"
#include "utility/Log.h"

namespace logger {

// The command is registered by address and itself points back to this view, so both are tied to
// this one object.
TeachPendantView::TeachPendantView(arm::Arm& arm) : arm_(arm) { deviceHandler_.addCommandHandler(&rebootToggle_); }

void TeachPendantView::toggleResetTest() {
  arm_.post(arm::ArmRequest::of(arm::RequestKind::TeachPendantToggleResetTest));
}

bool TeachPendantView::handleKey(tui::Event event) {
  if (event.is_character() && !event.input().empty() && event.input()[0] == 'G') {
    toggleResetTest();
    return true;
  }
  return false;
}

tui::Element TeachPendantView::render(tui::Screen&) {
  const arm::TeachPendantSnapshot tp = arm_.snapshot().teachPendant;
  char temperature[64];
  // Three decimals, padded to six characters: 36.5 prints as "36.500". snprintf cuts longer output
  // to the buffer.
  std::snprintf(temperature, sizeof(temperature), "Temp: %6.3f", static_cast<double>(tp.temperature));
  // The state before the temperature, so that the right-hand clip of a
  // narrow device row keeps it visible.
  const std::string stopLine =
      std::string(" Emergency stop: ") + (tp.emergencyStopPressed ? "STOP" : "GO") + " " + temperature;
  const std::string thirdLine = tp.kind == kThreePositionEnablingKind
                                    ? std::string("3PE:") + (tp.enablingDeviceActive ? "Active" : "Inactive")
                                    : std::string("Freedrive:") + (tp.freedrivePressed ? "Freedrive Mode" : "Normal Mode");
  return tui::vbox({tui::hcenter(tui::text(std::string("TP - ") + dev::deviceModeToString(tp.mode))),
                    tui::hcenter(tui::text(stopLine)), tui::hcenter(tui::text(thirdLine))}) |
         tui::color(tui::Color::Yellow) | tui::size(tui::WIDTH, tui::EQUAL, kWidth);
}

bool TeachPendantView::TPHandler::handle(const uint8_t* bytes, size_t length) {
  // The length is tested first, so that bytes[0] is not read from an empty message.
  if (length < 2 || bytes[0] != kDevice) return NetHandler::handle(bytes, length);
  // The device byte is dropped here: [2, 1] arrives as the single command byte 1 with no
  // arguments.
  if (!handleCommand(bytes + 1, length - 1)) {
    utility::log(utility::LOG_WARNING, "TeachPendantView::TPHandler::%s - No handler found for command", "handle");
  }
  // True even for an unknown command: the message was for this device, so it is not offered to
  // later handlers.
  return true;
}

void TeachPendantView::RebootToggleHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "TeachPendantView::RebootToggleHandler::%s", "execute");
  view_->toggleResetTest();
}

}  // namespace logger
