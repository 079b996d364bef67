#pragma once
// Screen 0 (F1), the one shown at start: in a box 125 columns wide (light
// lines, arc corners) a header with the robot mode, the host name, the
// address of "eth0" and the software version; the board panels (safety
// board, IMMI, teach pendant; base filter board and the tool or, after '.',
// the cable extenders); the joint table, one row per present joint. Below
// the box the newest driver messages and the newest lines of the daemon's
// own log.
//
// It is also the operator's control panel. Its keys:
//   .        tool / cable extender view        1 .. 6  select joint 0 .. 5
//   <        raise the restart request         >       raise the firmware folder request
//   A B S s  all joints running / idle / stop  O       zero all joints
//   M m      toggle power cycling, then as n   n N     power off / on
//   T        reset the pendant's USB
//   Alt+Ctrl+K  calibration reset              Alt+Ctrl+F  joint 5 command 78
//   Alt+Ctrl+H  special command 88             Alt+Ctrl+P  special command 81
//   Alt+S       joint command 89 on all        Alt+Ctrl+N  brake-failure power-off
// Any other event is offered to the selected joint view, the safety board,
// tool, IMMI, teach pendant and base filter board views in that order; the
// answer is true when one of them used it.
//
// The three request flags (power cycling, restart, firmware folder) are
// atomic: the console thread and the control socket's receiver raise them,
// the control thread reads and clears them every cycle. Everything a key
// asks of the arm goes through the arm's mailbox. render, handleKey and the
// joint selection are the console thread's; setJointView is called before
// the console starts.

#include <array>
#include <atomic>
#include <string>

#include "armconsole/arm/Arm.h"
#include "armconsole/console/BFBView.h"
#include "armconsole/console/CableExtenderView.h"
#include "armconsole/console/IMMIView.h"
#include "armconsole/console/JointView.h"
#include "armconsole/console/LogStatusView.h"
#include "armconsole/console/MessageStatusView.h"
#include "armconsole/console/SCBView.h"
#include "armconsole/console/Screen.h"
#include "armconsole/console/TeachPendantView.h"
#include "armconsole/console/ToolView.h"
#include "armconsole/log/LogHandler.h"

namespace configuration {
class IJointConf;
}

namespace logger {

class StatusScreen : public Screen {
 public:
  static constexpr int kBoxWidth = 125;
  static constexpr const char* kCalibrationFile = "/calibration.conf";
  static constexpr const char* kDefaultConfigurationFolder = "/root/.vkcontrol";

  // Nothing is owned; everything outlives the screen. versionText: the
  // software version as the header shows it ("76.20.31-"); addressInterface:
  // the network interface whose address the header shows.
  StatusScreen(arm::Arm& arm, LogHandler* driverMessageLog, LogHandler* ownLog, ToolView* toolView,
               const configuration::IJointConf* joints, std::string versionText,
               std::string addressInterface = "eth0");
  ~StatusScreen() override = default;
  StatusScreen(const StatusScreen&) = delete;
  StatusScreen& operator=(const StatusScreen&) = delete;

  bool handleKey(tui::Event event) override;
  tui::Element render(tui::Screen& screen) override;

  // Registers joint view index 0 .. 5 (above 5: nothing); the first view of
  // a present joint becomes the selected one.
  void setJointView(uint8_t index, JointView* view);
  // Selects the registered view of a present joint; otherwise keeps the
  // selection.
  void selectJoint(uint8_t index);
  JointView* getSelectedJointView() const { return selected_; }
  bool isShowingCableExtender() const { return showCableExtender_; }

  // The requests.
  bool isPowerCycling() const { return powerCycling_.load(); }
  void requestRestart() { restartRequested_.store(true); }
  bool isRestartRequested() const { return restartRequested_.load(); }
  void clearRestartRequest() { restartRequested_.store(false); }
  void requestFirmwareFolder() { firmwareFolderRequested_.store(true); }
  bool isFirmwareFolderRequested() const { return firmwareFolderRequested_.load(); }
  void clearFirmwareFolderRequest() { firmwareFolderRequested_.store(false); }
  // Joint command 77 to all six joints, then "calibration.conf" of the
  // configuration folder ($VKCONTROL_CONFDIR, else "/root/.vkcontrol") is
  // renamed to "calibration.conf.bak_<%d-%m-%Y_%H:%M:%S>" (local time),
  // logged "Moved <source> to <destination>"; nothing is logged when the
  // rename fails.
  void deleteRobotKinematicCalibration();
  // Joint command 78 to joint 5 (Wrist3).
  void deleteForceTorqueCompensation();

  TeachPendantView::TPHandler* getTeachPendantDeviceHandler() { return teachPendantView_.getDeviceHandler(); }
  SCBView::SCBHandler* getSCBDeviceHandler() { return scbView_.getDeviceHandler(); }

  SCBView& scbView() { return scbView_; }
  TeachPendantView& teachPendantView() { return teachPendantView_; }

 private:
  bool handleCharacter(char c);
  bool offerToViews(const tui::Event& event);
  void togglePowerCycling();
  template <class F>
  void forEachJointView(F f) {
    for (JointView* v : jointViews_)
      if (v != nullptr) f(*v);
  }
  tui::Element renderHeader();
  tui::Element renderJointTable(tui::Screen& screen);
  bool isPresent(uint8_t index) const;

  std::atomic<bool> powerCycling_{false};
  const configuration::IJointConf* joints_;
  arm::Arm& arm_;
  std::array<JointView*, 6> jointViews_{};
  JointView* selected_ = nullptr;
  SCBView scbView_;
  ToolView* toolView_;
  TeachPendantView teachPendantView_;
  BFBView bfbView_;
  CableExtenderView cableExtenderView_;
  MessageStatusView messageStatusView_;
  LogStatusView logStatusView_;
  IMMIView immiView_;
  std::atomic<bool> restartRequested_{false};
  std::atomic<bool> firmwareFolderRequested_{false};
  bool showCableExtender_ = false;
  const std::string versionText_;
  const std::string addressInterface_;
};

}  // namespace logger
