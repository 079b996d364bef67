#pragma once
// The front-end protocol of packet group 5, the dual-robot link. Each
// request of the front end becomes a call on the connection's dual-robot
// control object (which owns the calibration state machine and the two robot
// proxies); answers to pop-up dialogs go to the pop-up handler. Everything
// the front end learns travels as messages on the protocol's queue, which
// the connection drains on every dispatch step.
//
// The first packet of the group creates the pop-up handler and then the
// control object (with its 10 ms thread). The destructor deletes the control
// object (which stops its ticks and deletes the proxies), then the pop-up
// handler, logs the stop, and last frees the messages never sent.
//
// Every request is logged before any of its fields is read. A request whose
// field cannot be read starts nothing and answers false (the connection then
// ends); so does a request that throws, and a host change that a proxy
// refuses (its other host is still applied).
//
// Threads: the connection's thread only. The control thread ticks the
// calibration meanwhile; the control object keeps requests and ticks apart.

#include <functional>
#include <memory>

#include "calibserver/comm/CalibProtocol.h"
#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/PopupHandler.h"
#include "calibserver/dual_robot_sequence/DualRobotControl.h"

namespace dualRobot {

// Sub-types of the group's requests.
enum dualRobotRequest : int {
  HostnamePacket = 1,
  StopRequest = 2,
  StartManualRequest = 3,
  StartAutoMeasRequest = 4,
  StartCalibration = 5,
  SaveAndApplyCalibration = 6,
  ApplyCalibration = 7,
  StartConnectRobotRequest = 8,
  ZeroAllJoints = 9,
  StartDisconnectRobotRequest = 10,
  StartVerificationRequest = 11,
  SaveAndZeroParameters = 12,
  ResetAndFlush = 13,
  SaveCalibrationToFile = 14,
  ReceiveDialogResponse = 19,
};

class dualRobotProtocol : public comm::calibProtocol {
 public:
  // Makes the control object on the protocol's queue and pop-up handler.
  using ControlFactory =
      std::function<std::unique_ptr<dualRobotControl>(IDualCalibMessageHandler* sink, IPopupHandler* popups)>;

  dualRobotProtocol(int& csock, unsigned char group);
  // Tests give the control object scripted proxies.
  dualRobotProtocol(int& csock, unsigned char group, ControlFactory factory);
  ~dualRobotProtocol() override;

  void start() override;
  bool sendPendingMessages(int flags) override;
  bool handlePacket(char subType) override;

  // The name of a request sub-type; null for an unknown one.
  static const char* requestName(int subType);

  dualRobotControl* getControl() { return control.get(); }
  IPopupHandler* getPopups() { return popups.get(); }
  DualCalibMessageHandler& getMessages() { return messages; }

 private:
  bool handleRequest(int subType);
  bool readInt(int& value);

  // Destroyed last: the teardown of the others queues messages on it.
  DualCalibMessageHandler messages;
  std::unique_ptr<IPopupHandler> popups;
  std::unique_ptr<dualRobotControl> control;
  ControlFactory factory;
};

}  // namespace dualRobot
