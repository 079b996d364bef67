#pragma once
// The front-end protocol of packet group 4, program correction.
//
// It keeps robot places and key pairs in the process-wide robot-place store
// (sub-types 1 to 5, 7 and 8), looks key pairs up (6) and corrects joint
// configurations taught at one robot place for another (9), through a
// correctionModel fitted to the key pairs of the two places. A fitted model
// is kept for later requests of the same two places until this connection
// adds or removes a place or a key pair; a model whose fit did not run is
// never kept.
//
// Every request is answered within itself, on the connection's thread. What
// a request needs of the store is copied under the store's lock, so another
// connection may change the store at any time. An exception inside a request
// is logged and answers false.

#include <cstdint>
#include <memory>
#include <string>

#include "calibserver/comm/CalibProtocol.h"
#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/plate_and_program_correction/CorrectionModel.h"
#include "calibserver/plate_and_program_correction/RobotPlaceHandler.h"

namespace programCorrection {

class programCorrectionProtocol : public comm::calibProtocol {
 public:
  // store: the robot-place store to use; null for the process's one.
  programCorrectionProtocol(int& csock, unsigned char group, robotPlaceHandler* store = nullptr);
  ~programCorrectionProtocol() override;

  bool handlePacket(char subType) override;

  // The kept model (tests).
  const correctionModel* model() const { return _model.get(); }

 private:
  robotPlaceHandler& store();
  void resetModel() { _model.reset(); }
  void setRobotPlaces(const robotPlace& place1, const robotPlace& place2);

  bool programTransReceiveRobotPlacesRequest(int flags);
  bool programTransReceiveRobotPlaceRequest(bool add, int flags);
  bool programTransReceiveKeyPairRequest(bool add, int flags);
  bool programTransReveiveCorrespondingKeyRequest(int flags);
  bool programTransReceiveKeyPairListRequest(int flags);
  bool programTransReceiveCorrectConfigurationRequest(int flags);

  bool receiveRobotPlace(robotPlace& place, int flags);
  bool sendRobotPlace(const robotPlace& place, int flags);
  bool sendRobotPlaceNames(uint32_t id, const std::string& checksum, int flags);
  bool sendConfigurationList(const calibUtil::vector<calibUtil::vector<double>>& list, int flags);

  std::unique_ptr<correctionModel> _model;
  std::unique_ptr<robotPlace> _place1;
  std::unique_ptr<robotPlace> _place2;
  robotPlaceHandler* store_;
  bool loadFailureReported_ = false;
};

}  // namespace programCorrection
