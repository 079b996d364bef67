#include "armconsole/console/StatusScreen.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "armconsole/console/HostIdentity.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace logger {

namespace {

tui::Element field(const std::string& text, tui::Color colour, int width) {
  return tui::hcenter(tui::text(text)) | tui::color(colour) | tui::size(tui::WIDTH, tui::EQUAL, width);
}

tui::Element cell(const char* text, int width) {
  return tui::hcenter(tui::text(text)) | tui::size(tui::WIDTH, tui::EQUAL, width);
}

tui::Element stackedCell(const char* title) {
  return tui::vbox({tui::hcenter(tui::text(title)), tui::separator(),
                    tui::hbox({cell("Target", 10), tui::separator(), cell("Actual", 10)})});
}

}  // namespace

StatusScreen::StatusScreen(arm::Arm& arm, LogHandler* driverMessageLog, LogHandler* ownLog, ToolView* toolView,
                           const configuration::IJointConf* joints, std::string versionText,
                           std::string addressInterface)
    : joints_(joints),
      arm_(arm),
      scbView_(arm),
      toolView_(toolView),
      teachPendantView_(arm),
      bfbView_(arm),
      cableExtenderView_(arm),
      messageStatusView_(driverMessageLog),
      logStatusView_(ownLog),
      immiView_(arm),
      versionText_(std::move(versionText)),
      addressInterface_(std::move(addressInterface)) {}

bool StatusScreen::isPresent(uint8_t index) const { return joints_ != nullptr && joints_->isJointPresent(index); }

void StatusScreen::setJointView(uint8_t index, JointView* view) {
  if (index > 5) return;
  jointViews_[index] = view;
  if (selected_ != nullptr || view == nullptr) return;
  if (isPresent(index)) selected_ = view;
}

void StatusScreen::selectJoint(uint8_t index) {
  if (index > 5 || jointViews_[index] == nullptr) return;
  if (isPresent(index)) selected_ = jointViews_[index];
}

// ---- keys ---------------------------------------------------------------------------
void StatusScreen::togglePowerCycling() {
  // One atomic flip, whichever thread else reads it.
  bool was = powerCycling_.load();
  while (!powerCycling_.compare_exchange_weak(was, !was)) {
  }
  const bool now = !was;
  utility::log(utility::LOG_INFO, now ? "Powerplayin' - ON" : "Powerplayin' - OFF");
}

bool StatusScreen::handleCharacter(char c) {
  using arm::ArmRequest;
  using arm::RequestKind;
  switch (c) {
    case '.': showCableExtender_ = !showCableExtender_; return true;
    case '1': case '2': case '3': case '4': case '5': case '6':
      selectJoint(static_cast<uint8_t>(c - '1'));
      return true;
    case '<': requestRestart(); return true;
    case '>': requestFirmwareFolder(); return true;
    case 'A': forEachJointView([](JointView& v) { v.gotoRunning(); }); return true;
    case 'B': forEachJointView([](JointView& v) { v.gotoIdle(); }); return true;
    case 'M':
    case 'm':
      togglePowerCycling();
      arm_.post(ArmRequest::powerOff());
      return true;
    case 'n': arm_.post(ArmRequest::powerOff()); return true;
    case 'N': arm_.post(ArmRequest::powerOn()); return true;
    case 'O': arm_.post(ArmRequest::of(RequestKind::LinkZeroAllJoints)); return true;
    case 'S':
    case 's': forEachJointView([](JointView& v) { v.stop(); }); return true;
    case 'T': arm_.post(ArmRequest::of(RequestKind::LinkResetTpUsb)); return true;
    default: return false;
  }
}

bool StatusScreen::offerToViews(const tui::Event& event) {
  if (selected_ != nullptr && selected_->handleKey(event)) return true;
  if (scbView_.handleKey(event)) return true;
  if (toolView_ != nullptr && toolView_->handleKey(event)) return true;
  if (immiView_.handleKey(event)) return true;
  if (teachPendantView_.handleKey(event)) return true;
  return bfbView_.handleKey(event);
}

bool StatusScreen::handleKey(tui::Event event) {
  if (event.is_character() && !event.input().empty() && handleCharacter(event.input()[0])) return true;
  using arm::ArmRequest;
  using arm::RequestKind;
  if (event == keyAltCtrlK) {
    deleteRobotKinematicCalibration();
    return true;
  }
  if (event == keyAltCtrlF) {
    deleteForceTorqueCompensation();
    return true;
  }
  if (event == keyAltCtrlH) {
    arm_.post(ArmRequest::of(RequestKind::LinkSpecialCommand88));
    return true;
  }
  if (event == keyAltCtrlP) {
    arm_.post(ArmRequest::of(RequestKind::LinkSpecialCommand81));
    return true;
  }
  if (event == keyAltS) {
    forEachJointView([](JointView& v) { v.sendJointCommand89(); });
    return true;
  }
  if (event == keyAltCtrlN) {
    arm_.post(ArmRequest::of(RequestKind::LinkSetBrakeFailurePowerOff, 0, 1));
    return true;
  }
  return offerToViews(event);
}

// ---- requests ---------------------------------------------------------------------------
void StatusScreen::deleteRobotKinematicCalibration() {
  forEachJointView([](JointView& v) { v.sendJointCommand77(); });
  // Only the fixed file of the configuration folder is ever renamed.
  const std::string source =
      utility::getEnvOrDefault("VKCONTROL_CONFDIR", kDefaultConfigurationFolder) + kCalibrationFile;
  char stamp[100] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof(stamp), "%d-%m-%Y_%H:%M:%S", &local);
  const std::string destination = source + ".bak_" + stamp;
  if (std::rename(source.c_str(), destination.c_str()) == 0) {
    utility::log(utility::LOG_WARNING, "Moved %s to %s", source.c_str(), destination.c_str());
  }
}

void StatusScreen::deleteForceTorqueCompensation() {
  if (jointViews_[5] != nullptr) jointViews_[5]->sendJointCommand78();
}

// ---- drawing -------------------------------------------------------------------------------
tui::Element StatusScreen::renderHeader() {
  const int32_t mode = arm_.snapshot().robotMode;
  return tui::hbox({field(dev::robotModeToString(mode), tui::Color::BlueLight, 40), tui::separator(),
                    field(getHostName(), tui::Color::GreenLight, 25), tui::separator(),
                    field(getInterfaceAddress(addressInterface_), tui::Color::RedLight, 23), tui::separator(),
                    field(versionText_, tui::Color::MagentaLight, 35)});
}

tui::Element StatusScreen::renderJointTable(tui::Screen& screen) {
  for (JointView* v : jointViews_)
    if (v == nullptr) return tui::vbox({});
  tui::Elements rows;
  rows.push_back(tui::hbox({cell("#", 6), tui::separator(), cell("Joint", 10), tui::separator(), cell("State", 30),
                            tui::separator(), stackedCell("Position"), tui::separator(), stackedCell("Velocity"),
                            tui::separator(), cell("RevCnt", 10), tui::separator(), cell("Current", 10)}));
  rows.push_back(tui::separator());
  for (JointView* v : jointViews_) {
    if (!isPresent(static_cast<uint8_t>(v->getJointIndex()))) continue;
    v->setSelected(v == selected_);
    rows.push_back(v->render(screen));
  }
  return tui::vbox(std::move(rows));
}

tui::Element StatusScreen::render(tui::Screen& screen) {
  tui::Element device = showCableExtender_ ? cableExtenderView_.render(screen)
                        : toolView_ != nullptr ? toolView_->render(screen)
                                               : tui::vbox({});
  tui::Element devices = tui::vbox({
      tui::hbox({scbView_.render(screen), tui::separator(), immiView_.render(screen), tui::separator(),
                 teachPendantView_.render(screen)}),
      tui::separator(),
      tui::hbox({bfbView_.render(screen), tui::separator(), std::move(device)}),
  });
  tui::Element box = tui::border(tui::vbox({renderHeader(), tui::separator(), std::move(devices), tui::separator(),
                                            renderJointTable(screen)})) |
                     tui::size(tui::WIDTH, tui::EQUAL, kBoxWidth);
  return tui::vbox({std::move(box), messageStatusView_.render(screen), logStatusView_.render(screen)});
}

}  // namespace logger
