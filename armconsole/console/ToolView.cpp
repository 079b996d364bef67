/*
 * Shows the tool's snapshot as panel lines and maps character keys to requests for the arm. Most
 * keys read the reported value from a new snapshot, work out the next one and post it, so the
 * panel changes only once a later snapshot reports it. The supply keys work from two flags kept
 * here instead, which change at once. Serial settings are posted as a whole, with the fields a key
 * does not touch copied from the snapshot.
 */
#include "armconsole/console/ToolView.h"

#include <string>
#include <vector>

#include "armconsole/console/BoardPanel.h"
#include "driverH5/dev/RobotModeHandler.h"

namespace logger {

namespace {

struct BaudRate {
  uint32_t rate;
  const char* text;
};

// The entries must stay in ascending order, since nextBaudRate takes the neighbouring entry as the
// next step up or down.
constexpr BaudRate kBaudRates[] = {
    {9600, "9600"},     {19200, "19.2k"},   {38400, "38.4k"}, {57600, "57.6k"},
    {115200, "115.2k"}, {1000000, "1M"},    {2000000, "2M"},  {5000000, "5M"},
};
constexpr size_t kBaudRateCount = sizeof(kBaudRates) / sizeof(kBaudRates[0]);
constexpr uint32_t kFallbackBaudRate = 115200;

}  // namespace

ToolView::ToolView(arm::Arm& arm) : arm_(arm) {}

const char* ToolView::baudRateText(uint32_t baudRate) {
  for (const BaudRate& b : kBaudRates)
    if (b.rate == baudRate) return b.text;
  return "???";
}

const char* ToolView::outputModeText(int32_t mode) {
  switch (mode) {
    case 0: return "OFF";
    case 1: return "Sinking (NPN)";
    case 2: return "Sourcing (PNP)";
    case 3: return "Push-Pull";
    default: return "?";
  }
}

uint32_t ToolView::nextBaudRate(uint32_t baudRate, Direction direction) {
  for (size_t i = 0; i < kBaudRateCount; ++i) {
    if (kBaudRates[i].rate != baudRate) continue;
    // The list does not wrap: 115200 goes up to 1000000, while 5000000 stays where it is, as does
    // 9600 on the way down.
    if (direction == Direction::Up) return kBaudRates[i + 1 < kBaudRateCount ? i + 1 : i].rate;
    return kBaudRates[i > 0 ? i - 1 : 0].rate;
  }
  return kFallbackBaudRate;
}

std::string ToolView::serialSettingsText() const {
  const arm::SerialSettings s = arm_.snapshot().tool.serialSettings;
  // Codes outside the known ones show as "?". A rate of 9600 with parity 2 and 2 stop bits gives
  // "9600-E-2".
  const char* parity = s.parity == 0 ? "N" : s.parity == 1 ? "O" : s.parity == 2 ? "E" : "?";
  const char* stopBits = s.stopBits == 1 ? "1" : s.stopBits == 2 ? "2" : "?";
  return std::string(baudRateText(s.baudRate)) + "-" + parity + "-" + stopBits;
}

tui::Element ToolView::render(tui::Screen&) {
  // One copy serves nearly the whole panel, so its values belong together; serialSettingsText
  // takes a snapshot of its own.
  const arm::ToolSnapshot t = arm_.snapshot().tool;
  std::vector<std::string> lines;
  lines.push_back(std::string("Tool - ") + dev::deviceModeToString(t.deviceMode) + " (A: " +
                  dev::deviceModeToString(t.deviceModeA) + ", B: " + dev::deviceModeToString(t.deviceModeB) + ")");
  lines.push_back(formatPanelLine("PSU: %s[%s]: %6.3fV, %6.3fA Temp: %6.3fC, Core temp: %6.3fC", powerOn_ ? "On" : "Off",
                                  use24V_ ? "24V" : "12V", t.voltage, t.current, t.temperature, t.coreTemperature));
  std::string io = formatPanelLine("DI0: %i, DI1: %i, ", t.digitalInputs[0] ? 1 : 0, t.digitalInputs[1] ? 1 : 0);
  for (int i = 0; i < 2; ++i)
    io += formatPanelLine(", D0%i: %i [%s]", i, t.digitalOutputs[i] ? 1 : 0, outputModeText(t.digitalOutputModes[i]));
  // Each formatted piece is bounded, but their sum is not, so the joined line is cut to the
  // panel's limit again.
  lines.push_back(io.substr(0, kPanelLineSize - 1));
  // Exactly 1 selects the serial settings; any other value shows the analog inputs.
  if (t.communicationEnabled == 1) {
    lines.push_back("DATA Mode: " + serialSettingsText());
  } else {
    std::string analog = "Analog in Mode:";
    // Domain 1 is shown in amperes and any other in volts: 0.02 on input 0 in domain 1 prints as "
    // AI0: 2.000e-02A".
    for (int i = 0; i < 2; ++i)
      analog += formatPanelLine(t.analogInputDomains[i] == 1 ? " AI%i: %6.3eA" : " AI%i: %6.3eV", i, t.analogInputs[i]);
    lines.push_back(analog.substr(0, kPanelLineSize - 1));
  }
  lines.push_back(formatPanelLine("Accelerometer: X:%6.3f, Y:%6.3f, Z:%6.3f", t.accelerometer[0], t.accelerometer[1],
                                  t.accelerometer[2]));
  return boardPanel(lines, tui::Color::GreenLight, kWidth);
}

bool ToolView::handleKey(tui::Event event) {
  // The empty test protects the reads of input()[0] below.
  if (!event.is_character() || event.input().empty()) return false;
  const arm::ToolSnapshot t = arm_.snapshot().tool;
  using arm::ArmRequest;
  using arm::RequestKind;
  switch (event.input()[0]) {
    case 'u': togglePower(); return true;
    case 'U': toggleVoltage(); return true;
    case '8':
    case '9': {
      // '8' gives index 0 and '9' gives 1; the case labels keep the index within the two outputs.
      const int output = event.input()[0] - '8';
      arm_.post(ArmRequest::of(RequestKind::ToolDigitalOutput, output, t.digitalOutputs[output] ? 0 : 1));
      return true;
    }
    case '(':
    case ')': {
      const int output = event.input()[0] == '(' ? 0 : 1;
      // Steps through modes 0 to 3 and back: 3 gives 4 % 4 = 0. The sum is made in 64 bits so that
      // the largest int32_t cannot overflow. A reported -6 gives -5 % 4 = -1, posted as 3.
      const int32_t mode = static_cast<int32_t>((static_cast<int64_t>(t.digitalOutputModes[output]) + 1) % 4);
      // A reported mode below -1 would give a negative remainder.
      arm_.post(ArmRequest::of(RequestKind::ToolDigitalOutputMode, output, mode < 0 ? mode + 4 : mode));
      return true;
    }
    case 'k':
    case 'K': {
      const int input = event.input()[0] == 'k' ? 0 : 1;
      // Domain 0 becomes 1, and any other reported value goes back to 0.
      arm_.post(ArmRequest::of(RequestKind::ToolAnalogInputDomain, input, t.analogInputDomains[input] == 0 ? 1 : 0));
      return true;
    }
    case 'I':
      arm_.post(ArmRequest::of(RequestKind::ToolCommunicationEnabled, 0, t.communicationEnabled == 0 ? 1 : 0));
      return true;
    case '*': stepBaudRate(Direction::Up); return true;
    case '-': stepBaudRate(Direction::Down); return true;
    case 'p': cycleParity(); return true;
    case 'P': toggleStopBits(); return true;
    default: return false;
  }
}

// Does not look at powerOn_; the callers make sure that the supply is meant to be on, since this
// posts 12 or 24 V regardless.
void ToolView::applyVoltage() { arm_.post(arm::ArmRequest::toolVoltage(use24V_ ? 24.0 : 12.0)); }

void ToolView::togglePower() {
  if (powerOn_) {
    // Off is a request for 0 V. use24V_ is left alone, so the next switch-on returns to the same
    // voltage.
    arm_.post(arm::ArmRequest::toolVoltage(0.0));
    powerOn_ = false;
  } else {
    powerOn_ = true;
    applyVoltage();
  }
}

void ToolView::toggleVoltage() {
  use24V_ = !use24V_;
  // While the supply is off only the choice changes: 'U' then 'u' from the starting state posts a
  // single request, for 24 V.
  if (powerOn_) applyVoltage();
}

void ToolView::postSerialSettings(const arm::SerialSettings& settings) {
  arm_.post(arm::ArmRequest::toolSerialSettings(settings));
}

void ToolView::stepBaudRate(Direction direction) {
  arm::SerialSettings s = arm_.snapshot().tool.serialSettings;
  s.baudRate = nextBaudRate(s.baudRate, direction);
  postSerialSettings(s);
}

void ToolView::cycleParity() {
  arm::SerialSettings s = arm_.snapshot().tool.serialSettings;
  // Cycles 0, 1, 2 and back to 0; an unknown code also goes to 0, so the key always leads to a
  // listed parity.
  s.parity = s.parity == 0 ? 1 : s.parity == 1 ? 2 : 0;
  postSerialSettings(s);
}

void ToolView::toggleStopBits() {
  arm::SerialSettings s = arm_.snapshot().tool.serialSettings;
  // 1 becomes 2; anything else, including an unknown value, becomes 1.
  s.stopBits = s.stopBits == 1 ? 2 : 1;
  postSerialSettings(s);
}

}  // namespace logger
