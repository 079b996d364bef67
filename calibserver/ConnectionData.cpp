#include "calibserver/ConnectionData.h"

#include <sys/socket.h>
#include <unistd.h>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/comm/Framing.h"
#include "calibserver/dual_robot_link/protocol/DualRobotProtocol.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/ProgramCorrectionProtocol.h"

namespace comm {

ProtocolSet connectionData::defaultProtocols(int& csock) {
  ProtocolSet set;
  set[0] = std::make_unique<plateCalib::plateCalibrationProtocol>(csock, 2);
  set[1] = std::make_unique<dualRobot::dualRobotProtocol>(csock, 5);
  set[2] = std::make_unique<programCorrection::programCorrectionProtocol>(csock, 4);
  return set;
}

connectionData::connectionData(connectionRecord& record) : connectionData(record, defaultProtocols(record.csock)) {}

connectionData::connectionData(connectionRecord& record, ProtocolSet protocols)
    : csock(record.csock),
      plate(std::move(protocols[0])),
      dual(std::move(protocols[1])),
      correction(std::move(protocols[2])) {}

connectionData::~connectionData() {
  correction.reset();
  dual.reset();
  plate.reset();
}

void connectionData::sendFailureReply() {
  (void)sendTextMessage(1, "PacketReceiveHandler not successful", csock, MSG_WAITALL);
}

bool connectionData::unknownPacket(int type) {
  calibLog() << timeOfDay() << " " << "Unknown packet type " << type << "\n";
  // Only what has already arrived is dropped: a front end that waits for the
  // reply must get it.
  for (;;) {
    char dropped = 0;
    if (::recv(csock, &dropped, 1, MSG_DONTWAIT) != 1) break;
  }
  sendFailureReply();
  return false;
}

bool connectionData::receivePacket() {
  for (calibProtocol* p : {plate.get(), dual.get(), correction.get()}) {
    if (p != nullptr) (void)p->sendPendingIfActive(MSG_DONTWAIT);
  }

  switch (peekPeer(csock)) {
    case PeerState::idle:
      ::usleep(kIdleSleepUs);
      return true;
    case PeerState::closed:
      calibLog() << timeOfDay() << " " << "Front end closed the connection\n";
      return false;
    case PeerState::dataWaiting:
      break;
  }

  int type = 0;
  if (!receiveInt(type, csock, MSG_WAITALL)) {
    calibLog() << timeOfDay() << " " << "!receiveInt(packetType, data.csock, MSG_WAITALL)\n";
    return false;
  }

  bool accepted = false;
  for (calibProtocol* p : {plate.get(), dual.get(), correction.get()}) {
    if (p != nullptr && p->acceptPacket(type)) accepted = true;
  }
  if (accepted) return true;

  switch (type) {
    case 1:
    case 2:
    case 3: {
      static const char* const prefixes[] = {"Error message: ", "Warning message: ", "Status message: "};
      if (receiveTextMessage(prefixes[type - 1], csock, MSG_WAITALL)) return true;
      sendFailureReply();
      return false;
    }
    case 16:
      calibLog() << timeOfDay() << " " << "Calibration backend receive termination request\n";
      terminationRequested.store(true);
      return true;
    default:
      return unknownPacket(type);
  }
}

}  // namespace comm
