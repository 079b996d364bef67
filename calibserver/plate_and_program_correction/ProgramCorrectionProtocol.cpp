/*
 * Serves the place, key-pair and correction requests of one front-end connection. handlePacket
 * picks a handler by sub-type; the handler reads its fields from the socket, works on copies taken
 * from the robot-place store, and sends what reply there is before it returns. The connection's
 * own state is the fitted model and the two places it was fitted for: requests that edit places or
 * key pairs drop the model, and a correction request for a different pair of places drops it
 * before fitting a new one.
 */
#include "calibserver/plate_and_program_correction/ProgramCorrectionProtocol.h"

#include <sys/socket.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/comm/Framing.h"
#include "calibserver/kinematic_models/DHParameters.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/CommLogger.h"

namespace programCorrection {

namespace {

// Log texts; the replies are packetType(17) 0x411, (22) 0x416, (23) 0x417
// and (25) 0x419.
constexpr int kLogType = 0x400;

using configurationList = calibUtil::vector<calibUtil::vector<double>>;

// The first six values; false (v unchanged) when there are fewer.
bool firstSix(calibUtil::vector<double>& v) {
  if (v.size < 6) return false;
  if (v.size > 6) {
    calibUtil::vector<double> six(6);
    for (uint32_t i = 0; i < 6; ++i) six.data[i] = v.data[i];
    v = six;
  }
  return true;
}

// Exact equality without a tolerance: 0.1 and 0.1000001 differ, and a vector holding NaN matches
// nothing, itself included.
bool sameValues(const calibUtil::vector<double>& a, const calibUtil::vector<double>& b) {
  if (a.size != b.size) return false;
  for (uint32_t i = 0; i < a.size; ++i) {
    if (!(a.data[i] == b.data[i])) return false;
  }
  return true;
}

calibUtil::vector<double> sixNaN() {
  calibUtil::vector<double> v(6);
  for (uint32_t i = 0; i < 6; ++i) v.data[i] = std::numeric_limits<double>::quiet_NaN();
  return v;
}

// One robot block of a correction request: theta, d, alpha and a of every
// link, an int per link, and the id that replaces the place's.
struct robotBlock {
  kinematicsCalib::DHParameterList dh;
  // True once the whole block has been read, even when its lengths turn out unusable. When
  // receiveRobotBlock returns false, this tells an unusable block from a broken read.
  bool replaced = false;
  int id = 0;
};

bool receiveRobotBlock(robotBlock& block, int& csock, int flags) {
  calibUtil::vector<double> theta, d, alpha, a;
  calibUtil::vector<int> ints;
  if (!comm::receiveVector(theta, csock, flags)) return false;
  if (!comm::receiveVector(d, csock, flags)) return false;
  if (!comm::receiveVector(alpha, csock, flags)) return false;
  if (!comm::receiveVector(a, csock, flags)) return false;
  if (!comm::receiveVector(ints, csock, flags)) return false;
  if (!comm::receiveInt(block.id, csock, flags)) return false;
  block.replaced = true;
  const uint32_t n = theta.size;
  // Checked before the loop, which indexes d, alpha and a by theta's length. The ints take part
  // through their length alone; their values are not used.
  if (d.size != n || alpha.size != n || a.size != n || ints.size != n) return false;
  // The order changes here: the wire has theta, d, alpha, a, while add takes theta, a, d, alpha.
  for (uint32_t i = 0; i < n; ++i) block.dh.add(theta.data[i], a.data[i], d.data[i], alpha.data[i]);
  // The models are six-joint arms: another length cannot make a robot.
  return n == 6;
}

}  // namespace

programCorrectionProtocol::programCorrectionProtocol(int& csock, unsigned char group, robotPlaceHandler* store)
    : comm::calibProtocol(csock, group), store_(store) {}

programCorrectionProtocol::~programCorrectionProtocol() {
  _model.reset();
  _place1.reset();
  _place2.reset();
}

robotPlaceHandler& programCorrectionProtocol::store() {
  robotPlaceHandler& s = store_ != nullptr ? *store_ : *robotPlaceHandler::instance();
  // A cache file that could not be read is told to the front end once per
  // connection; the store goes on empty.
  if (s.loadFailed() && !loadFailureReported_) {
    // Set before the message goes out, so that an exception while logging cannot bring the same
    // report again on the next request.
    loadFailureReported_ = true;
    comm::commLogger log(kLogType, getSocket(), 0);
    log << "Robot-place cache " + s.getPath() + " could not be read (" + s.loadError() +
               "); starting empty, the file is kept as .bad at the next save\n";
  }
  return s;
}

bool programCorrectionProtocol::handlePacket(char subTypeChar) {
  const int subType = static_cast<uint8_t>(subTypeChar);
  const int flags = MSG_WAITALL;
  try {
    switch (subType) {
      case 1:
        return programTransReceiveRobotPlacesRequest(flags);
      case 2:
        return programTransReceiveRobotPlaceRequest(true, flags);
      case 3:
        return programTransReceiveRobotPlaceRequest(false, flags);
      case 4:
        return programTransReceiveKeyPairRequest(true, flags);
      case 5:
        return programTransReceiveKeyPairRequest(false, flags);
      case 6:
        return programTransReveiveCorrespondingKeyRequest(flags);
      case 7:
        return programTransReceiveKeyPairListRequest(flags);
      // The result of save is not passed on: true means that the request was handled, not that the
      // file was written. save logs its own failures.
      case 8:
        (void)store().save();
        return true;
      case 9:
        return programTransReceiveCorrectConfigurationRequest(flags);
      default:
        std::cout << "program correction - unknown packet type received" << std::endl;
        return false;
    }
  } catch (const std::exception& e) {
    comm::calibLog() << comm::timeOfDay() << " " << "program correction - request failed: " << e.what() << "\n";
    return false;
  }
}

// ---- Wire helpers -----------------------------------------------------------------

bool programCorrectionProtocol::receiveRobotPlace(robotPlace& place, int flags) {
  int& csock = getSocket();
  int id = 0;
  if (!comm::receiveInt(id, csock, flags)) return false;
  place.id = static_cast<uint32_t>(id);
  if (!comm::receiveString(place.checksum, csock, flags)) return false;
  return comm::receiveString(place.placeName, csock, flags);
}

bool programCorrectionProtocol::sendRobotPlace(const robotPlace& place, int flags) {
  int& csock = getSocket();
  return comm::sendInt(static_cast<int>(place.id), csock, flags) && comm::sendString(place.checksum, csock, flags) &&
         comm::sendString(place.placeName, csock, flags);
}

bool programCorrectionProtocol::sendRobotPlaceNames(uint32_t id, const std::string& checksum, int flags) {
  int& csock = getSocket();
  // This copy must live until sendVector has returned, because names holds pointers to the strings
  // inside it rather than strings of its own.
  const std::vector<robotPlace> places = store().placesOf(id, checksum);
  calibUtil::vector<const std::string*> names(static_cast<uint32_t>(places.size()));
  for (uint32_t i = 0; i < names.size; ++i) names.data[i] = &places[i].placeName;
  return comm::sendInt(packetType(17), csock, flags) && comm::sendInt(static_cast<int>(id), csock, flags) &&
         comm::sendString(checksum, csock, flags) && comm::sendVector(names, csock, flags);
}

bool programCorrectionProtocol::sendConfigurationList(const configurationList& list, int flags) {
  int& csock = getSocket();
  bool ok = comm::sendInt(static_cast<int>(list.size), csock, flags);
  // sendVector stands left of && so that it runs for each entry even after one has failed; the
  // failure still reaches the result.
  for (uint32_t i = 0; i < list.size; ++i) ok = comm::sendVector(list.data[i], csock, flags) && ok;
  return ok;
}

// ---- Places -------------------------------------------------------------------------

bool programCorrectionProtocol::programTransReceiveRobotPlacesRequest(int flags) {
  int id = 0;
  std::string checksum;
  if (!comm::receiveInt(id, getSocket(), flags)) return false;
  if (!comm::receiveString(checksum, getSocket(), flags)) return false;
  return sendRobotPlaceNames(static_cast<uint32_t>(id), checksum, flags);
}

bool programCorrectionProtocol::programTransReceiveRobotPlaceRequest(bool add, int flags) {
  // Dropped before anything is read: a request that fails half-way or changes nothing in the store
  // costs a refit too.
  resetModel();
  robotPlace place;
  if (!receiveRobotPlace(place, flags)) return false;
  // An empty name skips the edit but not the reply, so the request then acts as a plain listing.
  if (!place.placeName.empty()) {
    if (add) {
      (void)store().addPlace(place.id, place.checksum, place.placeName);
    } else {
      (void)store().removePlace(place.id, place.checksum, place.placeName);
    }
  }
  return sendRobotPlaceNames(place.id, place.checksum, flags);
}

// ---- Key pairs --------------------------------------------------------------------------

bool programCorrectionProtocol::programTransReceiveKeyPairRequest(bool add, int flags) {
  resetModel();
  int& csock = getSocket();
  robotPlace place1, place2;
  const bool group1 = receiveRobotPlace(place1, flags);
  const bool group2 = receiveRobotPlace(place2, flags);
  calibUtil::vector<double> q1, q2, tool;
  std::string waypointName;
  const bool group3 = comm::receiveVector(q1, csock, flags) && comm::receiveVector(q2, csock, flags) &&
                      comm::receiveString(waypointName, csock, flags) && comm::receiveVector(tool, csock, flags);
  bool ok = group1 && group2 && group3;
  if (place1.placeName.empty() || place2.placeName.empty()) return ok;
  // The cache holds six values per configuration and tool position: a
  // shorter one would make the file unreadable after a restart. Only this
  // pair is refused: the request was read whole, so the connection and the
  // requests after it go on.
  if (!firstSix(q1) || !firstSix(q2) || !firstSix(tool)) {
    // One value, one locked step: another thread's line cannot split it.
    comm::calibLog() << (comm::timeOfDay() + " programTransReceiveKeyPairRequest - key pair refused, six values needed: q1[" +
                         std::to_string(q1.size) + "] q2[" + std::to_string(q2.size) + "] CorrespondingToolPosition[" +
                         std::to_string(tool.size) + "]\n");
    return ok;
  }
  if (add) {
    (void)store().addKeyPair(place1, q1, place2, q2, waypointName, tool);
  } else {
    (void)store().removeKeyPair(place1, q1, place2, q2);
  }
  return ok;
}

bool programCorrectionProtocol::programTransReveiveCorrespondingKeyRequest(int flags) {
  robotPlace place1, place2;
  if (!receiveRobotPlace(place1, flags)) return false;
  if (!receiveRobotPlace(place2, flags)) return false;
  calibUtil::vector<double> q1;
  bool ok = comm::receiveVector(q1, getSocket(), flags);
  // Too short a q1 ends the request. One that is too long is cut to six values and still looked
  // up, with false as the result.
  if (q1.size != 6) {
    std::cout << "programTransReveiveCorrespondingKeyRequest - Failed to receive q1[" << q1.size << "]" << std::endl;
    ok = false;
    if (q1.size < 6) return false;
    firstSix(q1);
  }
  // The record comes back in the request's direction, q1 belonging to place1, whichever way round
  // the pair is stored. Without a match no packet is sent.
  const std::optional<keyPairRecord> found = store().findKeyPair(place1, q1, place2);
  if (found) {
    int& csock = getSocket();
    (void)(comm::sendInt(packetType(22), csock, flags) && sendRobotPlace(place1, flags) &&
           sendRobotPlace(place2, flags) && comm::sendVector(found->q1, csock, flags) &&
           comm::sendVector(found->q2, csock, flags) && comm::sendString(found->waypointName, csock, flags) &&
           comm::sendVector(found->correspondingToolPosition, csock, flags) && comm::sendDouble(0.0, csock, flags));
  }
  return ok;
}

bool programCorrectionProtocol::programTransReceiveKeyPairListRequest(int flags) {
  int& csock = getSocket();
  int id = 0;
  std::string checksum;
  if (!comm::receiveInt(id, csock, flags)) return false;
  if (!comm::receiveString(checksum, csock, flags)) return false;
  // One snapshot, taken under the store's lock and sent after it is released.
  const std::vector<keyPairListEntry> listing = store().keyPairListing(static_cast<uint32_t>(id), checksum);
  // The number of lists goes first, then per list the two places, the number of pairs and the
  // pairs. The other place precedes the requested one because keyPairListing makes q1 belong to
  // the other place.
  bool ok = comm::sendInt(packetType(23), csock, flags) && comm::sendInt(static_cast<int>(listing.size()), csock, flags);
  for (const keyPairListEntry& e : listing) {
    if (!ok) break;
    ok = sendRobotPlace(e.other, flags) && sendRobotPlace(e.requested, flags) &&
         comm::sendInt(static_cast<int>(e.pairs.size()), csock, flags);
    for (const keyPairRecord& k : e.pairs) {
      if (!ok) break;
      ok = comm::sendVector(k.q1, csock, flags) && comm::sendVector(k.q2, csock, flags) &&
           comm::sendString(k.waypointName, csock, flags) &&
           comm::sendVector(k.correspondingToolPosition, csock, flags);
    }
  }
  return ok;
}

// ---- Program correction ---------------------------------------------------------------------

void programCorrectionProtocol::setRobotPlaces(const robotPlace& place1, const robotPlace& place2) {
  // The order of the two places counts: a model fitted for A to B is dropped when B to A is asked
  // for.
  if (_place1 && _place2 && (*_place1 != place1 || *_place2 != place2)) resetModel();
  _place1 = std::make_unique<robotPlace>(place1);
  _place2 = std::make_unique<robotPlace>(place2);
}

// Answers with packet 25: the original list followed by the corrected one. A failed read does not
// return early; the lookup and a reply still follow, with whatever was received.
bool programCorrectionProtocol::programTransReceiveCorrectConfigurationRequest(int flags) {
  int& csock = getSocket();
  robotPlace place1, place2;
  robotBlock source, sink;
  configurationList configurations;
  // Reading stops at the first field that fails; the rest is not there.
  bool ok = receiveRobotPlace(place1, flags);
  ok = ok && receiveRobotPlace(place2, flags);
  if (ok) {
    const bool sourceRead = receiveRobotBlock(source, csock, flags);
    // A block that arrived whole but unusable leaves the stream in step, so the remaining fields
    // are still read. With five links in the source, ok stays true until the configurations are
    // in, and then sourceRead turns it false.
    ok = sourceRead || source.replaced;
    const bool sinkRead = ok && receiveRobotBlock(sink, csock, flags);
    ok = ok && (sinkRead || sink.replaced) && comm::receiveVector(configurations, csock, flags);
    ok = ok && sourceRead && sinkRead;
  }
  // The block's id overrides the one sent with the place. This has to happen before the lookup,
  // setRobotPlaces and the reply, which work with the new id.
  if (source.replaced) place1.id = static_cast<uint32_t>(source.id);
  if (sink.replaced) place2.id = static_cast<uint32_t>(sink.id);
  if (!ok) std::cout << "programTransReceiveCorrectConfigurationRequest - Failed to receive " << std::endl;

  comm::commLogger log(kLogType, csock, 0);
  bool reversed = false;
  const std::vector<keyPairRecord> pairs = store().findKeyPairList(place1, place2, reversed).value_or(
      std::vector<keyPairRecord>{});
  log << static_cast<unsigned>(pairs.size()) << " keypairs found\n";
  // Has to come before _model is tested, or a model fitted for other places would be reused for
  // these.
  setRobotPlaces(place1, place2);

  // Sends a zero count where the corrected list would be, so the front end gets its configurations
  // back without corrected ones.
  auto replyUncorrected = [&] {
    (void)(comm::sendInt(packetType(25), csock, flags) && sendRobotPlace(place1, flags) &&
           sendRobotPlace(place2, flags) && sendConfigurationList(configurations, flags) &&
           comm::sendInt(0, csock, flags));
  };
  // A key pair's configurations in the request's orientation.
  auto forPlace1 = [&](const keyPairRecord& k) -> const calibUtil::vector<double>& { return reversed ? k.q2 : k.q1; };
  // Example: the list is stored as (B, A) and the request asks for (A, B). reversed is true, so
  // k.q2 belongs to A, the request's place1, and k.q1 to B.
  auto forPlace2 = [&](const keyPairRecord& k) -> const calibUtil::vector<double>& { return reversed ? k.q1 : k.q2; };

  if (!_model) {
    // Built in a local and moved to _model after calibrate has returned; an early return or an
    // exception leaves _model empty, and the next request starts over.
    auto model = std::make_unique<correctionModel>();
    auto* robot1 = new kinematicsCalib::BIRCH_KIN_A2("robot1");
    auto* robot2 = new kinematicsCalib::BIRCH_KIN_A2("robot2");
    if (!robot1->initFromTransforms(source.dh.getTransforms())) ok = false;
    if (!robot2->initFromTransforms(sink.dh.getTransforms())) ok = false;
    log << "Initialise robot1 and robot2\n";
    model->setRobots(robot1, robot2);
    if (pairs.empty()) {
      log << "No key-pairs found\n";
      replyUncorrected();
      return true;
    }
    double sum = 0.0;
    std::vector<double> differences;
    for (const keyPairRecord& k : pairs) {
      model->addMeasurement(forPlace1(k), forPlace2(k), k.correspondingToolPosition);
      // The stored direction serves here: swapping the places negates each difference and leaves
      // their spread unchanged. An empty configuration gives NaN, which makes the comparison with
      // 0.001 false and so selects the 5d pose.
      const double last1 = k.q1.size > 0 ? k.q1.data[k.q1.size - 1] : std::nan("");
      const double last2 = k.q2.size > 0 ? k.q2.data[k.q2.size - 1] : std::nan("");
      differences.push_back(last1 - last2);
      sum += last1 - last2;
    }
    if (!ok) {
      log << "No model found\n";
      replyUncorrected();
      return false;
    }
    const double n = static_cast<double>(differences.size());
    const double mean = sum / n;
    double squares = 0.0;
    for (double d : differences) squares += (d - mean) * (d - mean);
    // The spread of the last-value differences over the pairs, dividing by n. Differences of 0.10
    // and 0.12 have mean 0.11 and s = 0.01, which gives a 5d pose; a single pair gives 0 and a 6d
    // pose.
    const double s = std::sqrt(squares / n);
    const bool fullPose = s < 0.001;
    log << "model refine start with ";
    log << (fullPose ? "6d pose" : "5d pose");
    model->calibrate(log, fullPose, true);
    model->printParameters();
    _model = std::move(model);
  }

  log << configurations.size << " Configurations to correct\n";
  configurationList corrected = configurations;
  for (uint32_t i = 0; i < configurations.size; ++i) {
    const calibUtil::vector<double>& q = configurations.data[i];
    const keyPairRecord* match = nullptr;
    for (const keyPairRecord& k : pairs) {
      if (sameValues(forPlace1(k), q)) {
        match = &k;
        break;
      }
    }
    // A configuration equal to a key pair's takes the taught partner as it stands, and the model
    // is not asked. If several pairs match, the first in the list wins.
    if (match != nullptr) {
      corrected.data[i] = forPlace2(*match);
      continue;
    }
    // A configuration of fewer than six values cannot be carried over.
    if (q.size < 6 || !_model->correctConfiguration(q, corrected.data[i], 100000)) {
      // Just this slot becomes NaN, so the list keeps its length; the loop goes on with the next
      // configuration and ok is left alone.
      std::ostringstream text;
      calibUtil::print(text, q);
      log << "Error correction ";
      log << text.str();
      log << "\n";
      log << "Program correction aborted\n";
      corrected.data[i] = sixNaN();
    }
  }
  log << configurations.size << " Configurations to corrected\n";
  (void)(comm::sendInt(packetType(25), csock, flags) && sendRobotPlace(place1, flags) &&
         sendRobotPlace(place2, flags) && sendConfigurationList(configurations, flags) &&
         sendConfigurationList(corrected, flags));
  // Reflects the reading of the request; a failed send or a slot of NaN does not change it.
  return ok;
}

}  // namespace programCorrection
