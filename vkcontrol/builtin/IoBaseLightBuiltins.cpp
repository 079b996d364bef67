#include "vkcontrol/builtin/IoBaseLightBuiltins.h"

#include <string>
#include <utility>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RobotDeviceTypes.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

constexpr std::int32_t MODE_OFF = 0;
constexpr std::int32_t MODE_SOLID = 1;
constexpr std::int32_t MODE_IEC = 2;

// The colour word from its four bytes, byte 0 the lowest.
std::uint32_t colourWord(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3) {
  return (b0 & 0xFFu) | (b1 & 0xFFu) << 8 | (b2 & 0xFFu) << 16 | (b3 & 0xFFu) << 24;
}

void setColour(dev::IRobotDevice& device, std::uint32_t colour) {
  dev::BaseLightSetting setting;
  setting.colour = colour;
  setting.extra = 0;
  device.setBaseLightColor(setting);
}

}  // namespace

set_baselight_mode::set_baselight_mode() : io_fun(ID, 1, {"mode"}, false) {}

void set_baselight_mode::popArguments(runtime::ValueStack& stack) { mode_ = stack.popInt(); }

void set_baselight_mode::start() {
  if (mode_ < MODE_OFF || mode_ > MODE_IEC) {
    utility::log(utility::LOG_WARNING, "Received invalid light mode: %d", static_cast<int>(mode_));
    return;
  }
  io::deviceOf(*this).setBaseLightMode(mode_);
}

set_baselight_off::set_baselight_off() : io_fun(ID, 0, {}, false) {}

void set_baselight_off::start() { io::deviceOf(*this).setBaseLightMode(MODE_OFF); }

set_baselight_iec::set_baselight_iec() : io_fun(ID, 0, {}, false) {}

void set_baselight_iec::start() { io::deviceOf(*this).setBaseLightMode(MODE_IEC); }

set_baselight_solid::set_baselight_solid() : io_fun(ID, 3, {"r", "g", "b"}, false) {}

void set_baselight_solid::popArguments(runtime::ValueStack& stack) {
  const std::int32_t b = stack.popInt();
  const std::int32_t g = stack.popInt();
  const std::int32_t r = stack.popInt();
  const std::pair<const char*, std::int32_t> components[] = {{"r", r}, {"g", g}, {"b", b}};
  for (const auto& [argument, value] : components) {
    if (value < 0 || value > 255) throw rex::argumentOutOfRangeException(name, argument, std::to_string(value));
  }
  colour_ = colourWord(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(b),
                       0);
}

void set_baselight_solid::start() {
  dev::IRobotDevice& device = io::deviceOf(*this);
  setColour(device, colour_);
  device.setBaseLightMode(MODE_SOLID);
}

set_baselight_color::set_baselight_color() : io_fun(ID, 3, {"y", "r", "g", "b"}, false, 1) {}

void set_baselight_color::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }

void set_baselight_color::popArguments(runtime::ValueStack& stack) {
  const auto b = static_cast<std::uint32_t>(stack.popInt());
  const auto g = static_cast<std::uint32_t>(stack.popInt());
  const auto r = static_cast<std::uint32_t>(stack.popInt());
  const auto y = static_cast<std::uint32_t>(stack.popInt());
  colour_ = colourWord(y, r, g, b);
}

void set_baselight_color::start() { setColour(io::deviceOf(*this), colour_); }

}  // namespace builtin
