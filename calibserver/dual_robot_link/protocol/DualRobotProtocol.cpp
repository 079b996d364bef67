/*
 * Turns the sub-type byte of a packet into a call on the control object or the pop-up handler.
 * handlePacket() looks the byte up in requestName(), logs the name, makes sure start() has run and
 * passes the number to handleRequest(), which reads the fields and makes the call. An exception
 * from there becomes the answer false. Outgoing messages go the other way, through the queue that
 * start() hands to both objects.
 */
#include "calibserver/dual_robot_link/protocol/DualRobotProtocol.h"

#include <sys/socket.h>

#include <exception>
#include <string>

#include "calibserver/comm/Framing.h"
#include "calibserver/dual_robot_sequence/SequenceLog.h"

namespace dualRobot {

// An empty factory tells start() to build the default control object.
dualRobotProtocol::dualRobotProtocol(int& csock, unsigned char group)
    : dualRobotProtocol(csock, group, ControlFactory{}) {}

dualRobotProtocol::dualRobotProtocol(int& csock, unsigned char group, ControlFactory controlFactory)
    : comm::calibProtocol(csock, group), factory(std::move(controlFactory)) {}

dualRobotProtocol::~dualRobotProtocol() {
  // The control object was given a raw pointer to the pop-up handler, so it must go first.
  // Resetting both here, not leaving them to member destruction, puts the stop line after their
  // teardown. If start() never ran, both resets do nothing.
  control.reset();
  popups.reset();
  logLine("Dual robot calibration - Stop\n");
  // `messages` goes last, with whatever the teardown queued.
}

void dualRobotProtocol::start() {
  // Each object is made only if missing, so a repeated call changes nothing. If making the control
  // object throws, the handler stays and the next call uses it again.
  if (!popups) popups = std::make_unique<PopupHandler>(&messages);
  if (!control) {
    control = factory ? factory(&messages, popups.get()) : std::make_unique<dualRobotControl>(&messages, popups.get());
    logLine("Dual robot calibration - Start\n");
  }
}

bool dualRobotProtocol::sendPendingMessages(int flags) { return messages.sendMessages(&getSocket(), flags); }

// A null name makes handlePacket() refuse the request, so a new sub-type needs a case here as well
// as in handleRequest(). The gap from 15 to 18 gives null.
const char* dualRobotProtocol::requestName(int subType) {
  switch (subType) {
    case HostnamePacket: return "HostnamePacket";
    case StopRequest: return "StopRequest";
    case StartManualRequest: return "StartManualRequest";
    case StartAutoMeasRequest: return "StartAutoMeasRequest";
    case StartCalibration: return "StartCalibration";
    case SaveAndApplyCalibration: return "SaveAndApplyCalibration";
    case ApplyCalibration: return "ApplyCalibration";
    case StartConnectRobotRequest: return "StartConnectRobotRequest";
    case ZeroAllJoints: return "ZeroAllJoints";
    case StartDisconnectRobotRequest: return "StartDisconnectRobotRequest";
    case StartVerificationRequest: return "StartVerificationRequest";
    case SaveAndZeroParameters: return "SaveAndZeroParameters";
    case ResetAndFlush: return "ResetAndFlush";
    case SaveCalibrationToFile: return "SaveCalibrationToFile";
    case ReceiveDialogResponse: return "ReceiveDialogResponse";
    default: return nullptr;
  }
}

bool dualRobotProtocol::readInt(int& value) {
  value = 0;
  return comm::receiveInt(value, getSocket(), MSG_WAITALL);
}

bool dualRobotProtocol::handlePacket(char subTypeByte) {
  // Through unsigned char the byte 0xFF becomes 255, not -1, where char is signed.
  const int subType = static_cast<unsigned char>(subTypeByte);
  const char* name = requestName(subType);
  if (name == nullptr) {
    logLine("Dual robot calibration - unknown packet type received\n");
    return false;
  }
  // One piece, so that a line of another thread cannot split it.
  logLine(std::string("DualRobotProtocol - ") + name + "\n");
  if (!control) start();
  try {
    return handleRequest(subType);
  } catch (const std::exception& e) {
    logLine("DualRobotProtocol - ", name, " failed: ", e.what(), "\n");
  } catch (...) {
    logLine("DualRobotProtocol - ", name, " failed", "\n");
  }
  return false;
}

bool dualRobotProtocol::handleRequest(int subType) {
  int value = 0;
  switch (subType) {
    case HostnamePacket: {
      std::string host1;
      std::string host2;
      // Both are read, whatever the first read gave.
      const bool first = comm::receiveString(host1, getSocket(), MSG_WAITALL);
      const bool second = comm::receiveString(host2, getSocket(), MSG_WAITALL);
      // Called before the read results are looked at, so a host that arrived is applied even if
      // the other read failed.
      const bool accepted = control->setHosts(host1, host2);
      return first && second && accepted;
    }
    case StopRequest:
      control->stopCalibration();
      return true;
    case StartManualRequest:
      control->startManualMeasurement();
      return true;
    case StartAutoMeasRequest:
      if (!readInt(value)) return false;
      control->startAutoMeasurement(value);
      return true;
    case StartCalibration:
      if (!readInt(value)) return false;
      control->startCalibration(value);
      return true;
    case SaveAndApplyCalibration:
      control->saveAndApply();
      return true;
    case ApplyCalibration:
      control->applyCalibration();
      return true;
    case StartConnectRobotRequest:
      control->connectRobots();
      return true;
    case ZeroAllJoints:
      control->zeroAllJoints();
      return true;
    case StartDisconnectRobotRequest:
      control->disconnectRobots();
      return true;
    case StartVerificationRequest:
      if (!readInt(value)) return false;
      control->startVerification(value);
      return true;
    case SaveAndZeroParameters:
      if (!readInt(value)) return false;
      // Sets arguments and starts no job: in the tests the value 5 turns joint zeroing on and
      // saving off for both robots while the job stays 0.
      control->setApplyArguments(value);
      return true;
    case ResetAndFlush:
      control->resetAndFlush();
      return true;
    case SaveCalibrationToFile:
      control->saveCalibrationToFile();
      return true;
    case ReceiveDialogResponse: {
      int id = 0;
      int response = 0;
      const bool idRead = readInt(id);
      if (!idRead || !readInt(response)) return false;
      // An id that matches no open dialog still answers true, so a late answer does not end the
      // connection.
      popups->setResponse(id, response);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace dualRobot
