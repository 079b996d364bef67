// The status screen and its device views drawn off-screen (200 x 60) over
// the arm seam's fakes, and their keys as one table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/PowerStateMachine.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/console/BootloaderScreen.h"
#include "armconsole/console/HostIdentity.h"
#include "armconsole/console/StatusScreen.h"
#include "armconsole/log/tests/FakeLogHandler.h"
#include "armconsole/tui/Screen.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace logger {
namespace {

using tui::Event;
using tui::VirtualScreen;

struct Rig {
  explicit Rig(int jointViews = 6) {
    for (int i = 0; i < jointViews; ++i) {
      views.push_back(std::make_unique<JointView>(arm, static_cast<uint8_t>(i)));
      screen.setJointView(static_cast<uint8_t>(i), views.back().get());
    }
  }
  VirtualScreen draw() {
    arm.publishSnapshot();
    VirtualScreen grid(200, 60);
    tui::render(grid, screen.render(grid));
    return grid;
  }
  // Drains the mailbox into the fakes; returns the calls recorded since the
  // last take.
  std::vector<std::string> take() {
    arm.drainRequests(nullptr);
    std::vector<std::string> lines = fake.calls.lines();
    fake.calls.clear();
    return lines;
  }

  arm::test::FakeArm fake;
  arm::Arm arm{fake.devices(), {1, 1, 1, 1, 1, 1}};
  cfgtest::FakeJointConf joints;
  test::FakeLogHandler messages, ownLog;
  ToolView tool{arm};
  StatusScreen screen{arm, &messages, &ownLog, &tool, &joints, "76.20.31-", "vk-none0"};
  std::vector<std::unique_ptr<JointView>> views;
};

std::string row(const VirtualScreen& grid, int y) { return grid.rowText(y); }

bool anyRowHas(const VirtualScreen& grid, const std::string& text, int* at = nullptr) {
  for (int y = 0; y < grid.height(); ++y) {
    if (grid.rowText(y).find(text) != std::string::npos) {
      if (at) *at = y;
      return true;
    }
  }
  return false;
}

// The column at which text starts in row y (-1: not there); cells, not
// bytes, since the frame's glyphs take several bytes each.
int columnOf(const VirtualScreen& grid, int y, const std::string& text) {
  for (int x = 0; x < grid.width(); ++x) {
    std::string s;
    for (int i = x; i < grid.width() && s.size() < text.size(); ++i) s += grid.at(i, y).glyph;
    if (s == text) return x;
  }
  return -1;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(StatusScreen, TheBoxHeaderAndBoardPanels) {
  Rig rig;
  rig.fake.robotMode.mode = 12;
  rig.fake.tool.digitalInputs = {false, true};
  rig.fake.tool.digitalOutputs = {true, false};
  rig.fake.tool.digitalOutputModes = {3, 0};
  rig.fake.tool.analogInputs = {1.234, 0.004};
  rig.fake.tool.analogInputDomains = {0, 1};
  rig.fake.immi.modeA = rig.fake.immi.modeB = 253;
  rig.fake.immi.inputA = 0x1F;
  rig.fake.immi.inputB = 0x123456;
  rig.fake.immi.safeguardStop = true;
  rig.fake.baseFilterBoard.light.colour = (255u << 16) | (128u << 8) | 0u | 0x7F000000u;
  rig.fake.baseFilterBoard.status.lightRingLength = 255;
  rig.fake.teachPendant.mode = 244;
  rig.fake.teachPendant.kind = 2;
  rig.fake.cableExtenders.nearModule.energyEaterOnRatio = 0.25f;
  VirtualScreen grid = rig.draw();

  // The 125-column box with arc corners.
  EXPECT_EQ(grid.at(0, 0).glyph, "╭");
  EXPECT_EQ(grid.at(124, 0).glyph, "╮");
  EXPECT_EQ(grid.at(125, 0).glyph, " ");
  int bottom = -1;
  for (int y = 1; y < 60; ++y)
    if (grid.at(0, y).glyph == "╰") bottom = y;
  ASSERT_GT(bottom, 0);
  EXPECT_EQ(grid.at(124, bottom).glyph, "╯");

  // The header: clipped on the right inside the box.
  const std::string header = row(grid, 1);
  EXPECT_NE(header.find("Undefined_RobotMode"), std::string::npos) << header;
  ASSERT_GT(columnOf(grid, 1, "Undefined_RobotMode"), 0);
  EXPECT_EQ(grid.at(columnOf(grid, 1, "Undefined_RobotMode"), 1).foreground, tui::Color::BlueLight);
  EXPECT_EQ(grid.at(columnOf(grid, 1, "No IP"), 1).foreground, tui::Color::RedLight);
  EXPECT_EQ(grid.at(columnOf(grid, 1, "76.20.31-"), 1).foreground, tui::Color::MagentaLight);
  EXPECT_NE(header.find(getHostName().substr(0, 20)), std::string::npos) << header;
  EXPECT_NE(header.find("No IP"), std::string::npos);
  EXPECT_NE(header.find("76.20.31-"), std::string::npos);

  for (const char* text : {"DI0: 0, DI1: 1, , D00: 1 [Push-Pull], D01: 0 [OFF]",
                           "Analog in Mode: AI0: 1.234e+00V AI1: 4.000e-03A", "PSU: Off[12V]",
                           "IMMI - A: RUNNING - B: RUNNING", "INPUT A: 0x0001F INPUT B: 0x123456",
                           "Emergency Stop: GO Safeguard stop: STOP", "R:0 - G:128 - B:255", "Length: 255",
                           "TP - Undefined_DeviceMode", "3PE:Inactive", "SCB - A: "})
    EXPECT_TRUE(anyRowHas(grid, text)) << text;
  EXPECT_FALSE(anyRowHas(grid, "Ext. Near")) << "the tool is shown at start";

  // The device area: '.' shows the cable extenders, a second '.' the tool.
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('.')));
  grid = rig.draw();
  EXPECT_TRUE(anyRowHas(grid, "Ext. Near - UNDEFINED"));
  EXPECT_TRUE(anyRowHas(grid, "EE on ratio: 25 %"));
  EXPECT_FALSE(anyRowHas(grid, "PSU: Off[12V]"));
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('.')));
  EXPECT_TRUE(anyRowHas(rig.draw(), "PSU: Off[12V]"));

  // Mode -1; the serial settings; the freedrive line.
  rig.fake.robotMode.mode = -1;
  rig.fake.tool.communicationEnabled = 1;
  rig.fake.tool.serial = {115200, 0, 1, 1.5f, 3.5f};
  rig.fake.teachPendant.kind = 1;
  rig.fake.teachPendant.freedrive = true;
  grid = rig.draw();
  EXPECT_NE(row(grid, 1).find("ROBOT_MODE_NO_CONTROLLER"), std::string::npos);
  EXPECT_TRUE(anyRowHas(grid, "DATA Mode: 115.2k-N-1"));
  EXPECT_TRUE(anyRowHas(grid, "Freedrive:Freedrive Mode"));
}

TEST(StatusScreen, TheJointTableHasARowPerPresentJointAndMarksTheSelected) {
  Rig absent;
  absent.joints.joints[2].size = -1;
  VirtualScreen grid = absent.draw();
  int header = -1;
  ASSERT_TRUE(anyRowHas(grid, "RevCnt", &header));
  std::vector<std::string> rows;
  for (int y = header; y < 60; ++y) {
    const std::string r = row(grid, y);
    if (r.find("Base") != std::string::npos || r.find("Shoulder") != std::string::npos ||
        r.find("Elbow") != std::string::npos || r.find("Wrist") != std::string::npos)
      rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 5u) << "no row for the absent joint";
  EXPECT_NE(rows[0].find("-> 0"), std::string::npos) << rows[0];
  int selectedRow = -1;
  anyRowHas(grid, "-> 0", &selectedRow);
  EXPECT_EQ(grid.at(columnOf(grid, selectedRow, "Base"), selectedRow).foreground, tui::Color::Green);
  int other = -1;
  anyRowHas(grid, "Shoulder", &other);
  EXPECT_NE(grid.at(columnOf(grid, other, "Shoulder"), other).foreground, tui::Color::Green);

  // '3' (joint 2, absent) keeps the selection; '4' selects joint 3.
  EXPECT_TRUE(absent.screen.handleKey(Event::Character('3')));
  EXPECT_EQ(absent.screen.getSelectedJointView(), absent.views[0].get());
  EXPECT_TRUE(absent.screen.handleKey(Event::Character('4')));
  EXPECT_EQ(absent.screen.getSelectedJointView(), absent.views[3].get());
  EXPECT_TRUE(anyRowHas(absent.draw(), "-> 3"));

  // Fewer than six views: no table, header and devices drawn.
  Rig five(5);
  grid = five.draw();
  EXPECT_FALSE(anyRowHas(grid, "RevCnt"));
  EXPECT_TRUE(anyRowHas(grid, "76.20.31-"));
  EXPECT_TRUE(anyRowHas(grid, "PSU: Off[12V]"));

  // Joint 0 absent: the first present joint's view is selected, and
  // selecting 0 keeps it; an index above 5 registers nothing.
  Rig firstAbsent(0);
  firstAbsent.joints.joints[0].size = -1;
  for (int i = 0; i < 6; ++i) {
    firstAbsent.views.push_back(std::make_unique<JointView>(firstAbsent.arm, static_cast<uint8_t>(i)));
    firstAbsent.screen.setJointView(static_cast<uint8_t>(i), firstAbsent.views.back().get());
  }
  EXPECT_EQ(firstAbsent.screen.getSelectedJointView(), firstAbsent.views[1].get());
  firstAbsent.screen.selectJoint(0);
  EXPECT_EQ(firstAbsent.screen.getSelectedJointView(), firstAbsent.views[1].get());
  JointView extra(firstAbsent.arm, 6);
  firstAbsent.screen.setJointView(6, &extra);
  firstAbsent.screen.selectJoint(6);
  EXPECT_EQ(firstAbsent.screen.getSelectedJointView(), firstAbsent.views[1].get());
}

// The keys as one table: the key, the calls the control thread makes of the
// arm once it has applied the requests, and the answer.
TEST(StatusScreen, KeysAsOneTable) {
  struct Case {
    Event event;
    std::vector<std::string> calls;
    bool answer;
  };
  auto all = [](const std::string& command) {
    std::vector<std::string> out;
    for (int j = 0; j < 6; ++j) out.push_back("setZeroCommand " + std::to_string(j) + " " + command);
    return out;
  };
  const std::vector<Case> cases = {
      {Event::Character('O'), {"zeroAllJoints"}, true},
      {Event::Character('T'), {"resetTpUsb"}, true},
      {Event::Character('N'), {"resetStates"}, true},
      {Event::Special("\x1b\x06"), {"setZeroCommand 5 78"}, true},
      {Event::Special("\x1b\x08"), {"sendSpecialCommand88"}, true},
      {Event::Special("\x1b\x10"), {"sendSpecialCommand81"}, true},
      {Event::Special("\x1b\x73"), all("89"), true},
      {Event::Special("\x1b\x0e"), {"setBrakeFailurePowerOff 1"}, true},
      {Event::Special("\x1b\x0b"), all("77"), true},
      // Offered on: the selected joint view takes 'Q' (command 8), the
      // safety board '+', the tool 'u', the pendant 'G'.
      {Event::Character('Q'), {"setZeroCommand 0 8"}, true},
      {Event::Character('u'), {"setToolVoltage 12.000000"}, true},
      {Event::Character('G'), {"toggleResetTest"}, true},
      // Nobody: 'w', and the special event 0x1B 0x01.
      {Event::Character('w'), {}, false},
      {Event::Special("\x1b\x01"), {}, false},
      {Event::ArrowUp, {}, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.fake.robotMode.mode = 3;
    logger::PowerStateMachine machine(rig.fake.link);
    EXPECT_EQ(rig.screen.handleKey(c.event), c.answer) << c.event.input();
    rig.arm.drainRequests(&machine);
    EXPECT_EQ(rig.fake.calls.lines(), c.calls) << "key " << c.event.input();
  }
}

TEST(StatusScreen, RequestKeysAndPowerCycling) {
  Rig rig;
  logger::PowerStateMachine machine(rig.fake.link);
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('<')));
  EXPECT_TRUE(rig.screen.isRestartRequested());
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('>')));
  EXPECT_TRUE(rig.screen.isFirmwareFolderRequested());
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('A')));
  for (auto& v : rig.views) EXPECT_EQ(v->getRequestedMode(), JointView::kModeRunning);
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('B')));
  for (auto& v : rig.views) EXPECT_EQ(v->getRequestedMode(), JointView::kModeIdle);
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('s')));
  for (auto& v : rig.views) EXPECT_TRUE(v->isStopping());

  // 'm': power cycling on, then a power-off (the machine is On).
  rig.fake.robotMode.mode = 4;
  machine.robotMode(4);
  utility::LogCapture capture;
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('m')));
  EXPECT_TRUE(rig.screen.isPowerCycling());
  EXPECT_TRUE(capture.contains("Powerplayin' - ON"));
  rig.arm.drainRequests(&machine);
  EXPECT_EQ(rig.fake.calls.count("gotoPowerOff"), 1u);
  EXPECT_TRUE(rig.screen.handleKey(Event::Character('m')));
  EXPECT_FALSE(rig.screen.isPowerCycling());
  EXPECT_TRUE(capture.contains("Powerplayin' - OFF"));
}

TEST(DeviceViews, ToolKeys) {
  struct Case {
    const char* name;
    char key;
    std::function<void(arm::test::FakeTool&)> set;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"* at 5M keeps it", '*', [](auto& t) { t.serial.baudRate = 5000000; }, {"setSerialSettings 5000000"}},
      {"- at 9600 keeps it", '-', [](auto& t) { t.serial.baudRate = 9600; }, {"setSerialSettings 9600"}},
      {"* at 12345", '*', [](auto& t) { t.serial.baudRate = 12345; }, {"setSerialSettings 115200"}},
      {"- at 12345", '-', [](auto& t) { t.serial.baudRate = 12345; }, {"setSerialSettings 115200"}},
      {"* at 57600", '*', [](auto& t) { t.serial.baudRate = 57600; }, {"setSerialSettings 115200"}},
      {"- at 1M", '-', [](auto& t) { t.serial.baudRate = 1000000; }, {"setSerialSettings 115200"}},
      {"( at mode 3", '(', [](auto& t) { t.digitalOutputModes[0] = 3; }, {"setDigitalOutputMode 0 0"}},
      {") at mode 1", ')', [](auto& t) { t.digitalOutputModes[1] = 1; }, {"setDigitalOutputMode 1 2"}},
      {"k at domain 2", 'k', [](auto& t) { t.analogInputDomains[0] = 2; }, {"setAnalogInputDomain 0 0"}},
      {"K at domain 0", 'K', [](auto&) {}, {"setAnalogInputDomain 1 1"}},
      {"I at state 2", 'I', [](auto& t) { t.communicationEnabled = 2; }, {"setCommunicationInterfaceEnabled 0"}},
      {"I at state 0", 'I', [](auto&) {}, {"setCommunicationInterfaceEnabled 1"}},
      {"8 with output 0 on", '8', [](auto& t) { t.digitalOutputs[0] = true; }, {"setDigitalOutput 0 0"}},
      {"9 with output 1 off", '9', [](auto&) {}, {"setDigitalOutput 1 1"}},
      {"U while off", 'U', [](auto&) {}, {}},
  };
  for (const Case& c : cases) {
    Rig rig;
    c.set(rig.fake.tool);
    rig.arm.publishSnapshot();
    EXPECT_TRUE(rig.tool.handleKey(Event::Character(c.key))) << c.name;
    EXPECT_EQ(rig.take(), c.calls) << c.name;
  }

  // Parity 7 becomes 0, stop bits 0 become 1 (the other words kept).
  Rig rig;
  rig.fake.tool.serial = {19200, 7, 0, 1.5f, 2.5f};
  rig.arm.publishSnapshot();
  rig.tool.cycleParity();
  rig.arm.drainRequests(nullptr);
  // The fake records the baud rate only; the view's text shows the rest.
  rig.fake.tool.serial = {19200, 0, 0, 1.5f, 2.5f};
  rig.arm.publishSnapshot();
  EXPECT_EQ(rig.tool.serialSettingsText(), "19.2k-N-?");
  rig.fake.tool.serial = {12345, 2, 2, 0, 0};
  rig.arm.publishSnapshot();
  EXPECT_EQ(rig.tool.serialSettingsText(), "???" "-E-2");
  EXPECT_EQ(ToolView::nextBaudRate(0, ToolView::Direction::Up), 115200u);

  // "U" while off only flips the flag; "u" switches on at the new voltage,
  // "U" while on sends the other one at once, "u" again sends 0.
  Rig supply;
  EXPECT_TRUE(supply.tool.handleKey(Event::Character('U')));
  EXPECT_TRUE(supply.take().empty());
  EXPECT_TRUE(supply.tool.handleKey(Event::Character('u')));
  EXPECT_EQ(supply.take(), (std::vector<std::string>{"setToolVoltage 24.000000"}));
  EXPECT_TRUE(anyRowHas(supply.draw(), "PSU: On[24V]"));
  EXPECT_TRUE(supply.tool.handleKey(Event::Character('U')));
  EXPECT_TRUE(supply.tool.handleKey(Event::Character('u')));
  EXPECT_EQ(supply.take(), (std::vector<std::string>{"setToolVoltage 12.000000", "setToolVoltage 0.000000"}));
  EXPECT_FALSE(supply.tool.handleKey(Event::ArrowUp));
  EXPECT_FALSE(supply.tool.handleKey(Event::Special("\x1b\x0b")));
  EXPECT_TRUE(supply.tool.handleKey(Event::Character(std::string("u\xc3\xa4"))));
}

// The safety board's output counter: the first press sets configurable 0
// and 1, the 16th standard 0 and 4 only, the 256th clears all sixteen.
TEST(DeviceViews, SafetyBoardCounterSpreadsItsBitsOverTheOutputs) {
  Rig rig;
  SCBView& view = rig.screen.scbView();
  auto levels = [&](const std::vector<std::string>& calls, const char* kind) {
    std::string bits(8, '?');
    for (const std::string& c : calls) {
      const std::string prefix = std::string("set") + kind + "DigitalOutput ";
      if (c.rfind(prefix, 0) != 0) continue;
      bits[static_cast<size_t>(c[prefix.size()] - '0')] = c.back();
    }
    return bits;
  };
  utility::LogCapture capture;
  for (int press = 1; press <= 256; ++press) {
    ASSERT_TRUE(rig.screen.handleKey(Event::Character('+')));
    const std::vector<std::string> calls = rig.take();
    if (press == 1) {
      EXPECT_TRUE(capture.contains("OutCnt: 0x01"));
      EXPECT_EQ(levels(calls, "Configurable"), "11000000");
      EXPECT_EQ(levels(calls, "Standard"), "00000000");
    } else if (press == 16) {
      EXPECT_TRUE(capture.contains("OutCnt: 0x10"));
      EXPECT_EQ(levels(calls, "Configurable"), "00000000");
      EXPECT_EQ(levels(calls, "Standard"), "10001000");
    } else if (press == 256) {
      EXPECT_TRUE(capture.contains("OutCnt: 0x00"));
      EXPECT_EQ(levels(calls, "Configurable"), "00000000");
      EXPECT_EQ(levels(calls, "Standard"), "00000000");
    }
  }
  EXPECT_EQ(view.getOutputCounter(), 0);
  EXPECT_EQ(SCBView::standardOutputsOf(0x80), 0x88);
  EXPECT_EQ(SCBView::configurableOutputsOf(0x08), 0xC0);
}

TEST(DeviceViews, DisplayOnlyViewsAndHandlers) {
  Rig rig;
  rig.fake.cableExtenders.farModule.mode = 100;
  rig.fake.cableExtenders.farModule.energyEaterOnRatio = 1.0f;
  CableExtenderView extenders(rig.arm);
  rig.arm.publishSnapshot();
  VirtualScreen grid(100, 10);
  tui::render(grid, extenders.render(grid));
  EXPECT_NE(grid.rowText(0).find("Ext. Far - Undefined_DeviceMode"), std::string::npos) << grid.rowText(0);
  EXPECT_NE(grid.rowText(2).find("EE on ratio: 100 %"), std::string::npos) << grid.rowText(2);
  EXPECT_EQ(grid.at(39, 0).glyph, "│") << "each module 39 columns";
  EXPECT_EQ(trimmed(grid.rowText(5)), "") << "5 rows high";
  EXPECT_FALSE(extenders.handleKey(Event::Character('+')));
  const uint8_t any[] = {7, 7, 7};
  EXPECT_TRUE(extenders.getDeviceHandler()->handle(any, sizeof any));
  BFBView bfb(rig.arm);
  EXPECT_TRUE(bfb.getDeviceHandler()->handle(any, 1));
  EXPECT_FALSE(bfb.handleKey(Event::Character('G')));
  IMMIView immi(rig.arm);
  EXPECT_FALSE(immi.handleKey(Event::Character('G')));
  grid.clear();
  tui::render(grid, immi.render(grid));
  EXPECT_NE(grid.rowText(1).find("Emergency Stop: GO Safeguard stop: GO"), std::string::npos);
}

TEST(BootloaderScreen, ShowsTheReportWithoutCarriageReturnsAndTakesTwoKeys) {
  arm::test::FakeArm fake;
  arm::Arm arm(fake.devices(), {1, 1, 1, 1, 1, 1});
  BootloaderScreen screen(arm, [] {
    return std::string("------------ Bootstatus ------------\r\nOverall bootloader status: Booted\r\n| node |\r\n");
  });
  VirtualScreen grid(80, 10);
  tui::render(grid, screen.render(grid));
  EXPECT_EQ(trimmed(grid.rowText(0)), "------------ Bootstatus ------------");
  EXPECT_EQ(trimmed(grid.rowText(1)), "Overall bootloader status: Booted");
  EXPECT_EQ(grid.at(0, 1).foreground, tui::Color::White);
  for (const auto& line : BootloaderScreen::reportLines("a\r\nb\r\n")) EXPECT_EQ(line.find('\r'), std::string::npos);
  for (char c : {'q', 'Q', 'r', 'R'}) EXPECT_TRUE(screen.handleKey(Event::Character(c)));
  EXPECT_FALSE(screen.handleKey(Event::F1));
  EXPECT_FALSE(screen.handleKey(Event::ArrowDown));
  EXPECT_FALSE(screen.handleKey(Event::Character('x')));
  arm.drainRequests(nullptr);
  EXPECT_EQ(fake.calls.lines(),
            (std::vector<std::string>{"requestAppInfo", "requestAppInfo", "rebootBoards", "rebootBoards"}));
}

}  // namespace
}  // namespace logger
