#include "armconsole/console/SCBView.h"

#include <cstdio>
#include <string>

#include "driverH5/dev/SCB.h"
#include "utility/Log.h"

namespace logger {

SCBView::SCBView(arm::Arm& arm) : arm_(arm) { deviceHandler_.addCommandHandler(&setIO_); }

uint8_t SCBView::standardOutputsOf(uint8_t c) {
  // Bit k of the high half (k = 4..7) drives outputs k and k - 4.
  const uint8_t high = static_cast<uint8_t>(c >> 4);
  return static_cast<uint8_t>(high | (high << 4));
}

uint8_t SCBView::configurableOutputsOf(uint8_t c) {
  // Bit k of the low half (k = 0..3) drives outputs 2k and 2k + 1.
  uint8_t out = 0;
  for (int k = 0; k < 4; ++k)
    if (c & (1u << k)) out = static_cast<uint8_t>(out | (3u << (2 * k)));
  return out;
}

void SCBView::setOutputs(uint8_t configurable, uint8_t standard) {
  arm_.post(arm::ArmRequest::of(arm::RequestKind::SafetyBoardOutputs, configurable, standard));
}

void SCBView::countOutputsUp() {
  ++outputCounter_;
  utility::log(utility::LOG_INFO, "OutCnt: 0x%02X", static_cast<unsigned>(outputCounter_));
  setOutputs(configurableOutputsOf(outputCounter_), standardOutputsOf(outputCounter_));
}

bool SCBView::handleKey(tui::Event event) {
  if (event.is_character() && !event.input().empty() && event.input()[0] == '+') {
    countOutputsUp();
    return true;
  }
  return false;
}

tui::Element SCBView::render(tui::Screen&) {
  const arm::SafetyBoardSnapshot scb = arm_.snapshot().safetyBoard;
  char supply[kNumberBufferSize];
  std::snprintf(supply, sizeof(supply), "Voltage In: %6.3fV Temp: %6.3f\n", static_cast<double>(scb.inputVoltage),
                static_cast<double>(scb.temperature));
  char robot[kNumberBufferSize];
  std::snprintf(robot, sizeof(robot), "Robot: %6.3fV - %6.3fA", static_cast<double>(scb.robotVoltage),
                static_cast<double>(scb.robotCurrent));
  const std::string modes = std::string("SCB - A: ") + dev::scbMainStateToString(scb.modeA) + " - B: " +
                            dev::scbMainStateToString(scb.modeB);
  return tui::vbox({tui::hcenter(tui::text(modes)), tui::hcenter(tui::text(supply)), tui::hcenter(tui::text(robot))}) |
         tui::color(tui::Color::Green) | tui::size(tui::WIDTH, tui::EQUAL, kWidth);
}

bool SCBView::SCBHandler::handle(const uint8_t* bytes, size_t length) {
  if (length < 2 || bytes[0] != kDevice) return NetHandler::handle(bytes, length);
  if (!handleCommand(bytes + 1, length - 1)) {
    utility::log(utility::LOG_WARNING, "SCBView::SCBHandler::%s - No handler found for command %d", "handle",
                 static_cast<int>(bytes[1]));
  }
  return true;
}

void SCBView::SetIOHandler::execute(const uint8_t* arguments) {
  view_->setOutputs(arguments[0], arguments[1]);
  utility::log(utility::LOG_INFO, "SCBView::SetIOHandler::%s - CIOs: %x, DIO: %x", "execute",
               static_cast<unsigned>(arguments[0]), static_cast<unsigned>(arguments[1]));
}

}  // namespace logger
