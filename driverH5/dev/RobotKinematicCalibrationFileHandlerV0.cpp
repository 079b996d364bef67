/*
 * Moves the arm's kinematic calibration to and from the six joints, each of which stores a copy of
 * the whole record, and decides whether the arm's copy should replace the local one. A joint
 * handler splits the record into two parts for sending and reassembles them in downloaded_ on
 * reception; a checksum over both parts travels at the end of the second. The file handler starts
 * uploads only on joints that match the record. For the decision it takes the copy most joints
 * agree on, then compares it with the local record by joint checksums and, on a tie, by save
 * count.
 */
#include "driverH5/dev/RobotKinematicCalibrationFileHandlerV0.h"

#include <cstring>
#include <map>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Log.h"

namespace dev {

using configuration::KinematicCalibrationRecord;
using lowlevelinterface::RobotDataData;
using lowlevelinterface::serdes::Message;

namespace {

constexpr uint8_t JOINT_DEVICE = 2;
constexpr float DOWNLOAD_INTERVAL = 0.01f;
constexpr float UPLOAD_INTERVAL = 0.01f;
constexpr float LAST_PART_INTERVAL = 2.5f;
// Takes one argument, the name of the calling method, which both users must pass.
constexpr const char* CAST_ERROR =
    "RobotKinematicCalibrationFileHandlerV0::%s: Failed to cast joint handler to "
    "RobotKinematicCalibrationJointFileHandlerV0";

template <class T>
void put(uint8_t*& cursor, T value) {
  // Copies the value's bytes in the machine's own order, with no alignment needed. The width comes
  // from the argument's type and nothing checks the end of the buffer, so the size constants must
  // cover everything that is put.
  std::memcpy(cursor, &value, sizeof value);
  cursor += sizeof value;
}

}  // namespace

// ---- joint handler ----------------------------------------------------------------

RobotKinematicCalibrationJointFileHandlerV0::RobotKinematicCalibrationJointFileHandlerV0(uint8_t node)
    : DeviceFileHandler(node, JOINT_DEVICE, PARTS, DOWNLOAD_INTERVAL, UPLOAD_INTERVAL, LAST_PART_INTERVAL,
                        shared::filetype::RobotKinematicCalibrationV0) {}

// The field order is the transfer layout: parsePart reads the same order back and computeChecksum
// repeats it, so a change here has to be made in all three places.
std::array<uint8_t, RobotKinematicCalibrationJointFileHandlerV0::PART0_SIZE>
RobotKinematicCalibrationJointFileHandlerV0::part0Bytes(const KinematicCalibrationRecord& record) {
  std::array<uint8_t, PART0_SIZE> bytes{};
  uint8_t* c = bytes.data();
  const auto& k = record.calibration;
  for (double v : k.delta_theta) put(c, v);
  for (double v : k.delta_a) put(c, v);
  for (double v : k.delta_d) put(c, v);
  for (double v : k.delta_alpha) put(c, v);
  for (uint32_t v : k.joint_checksum) put(c, v);
  put(c, static_cast<uint32_t>(k.calibration_status));
  return bytes;
}

std::array<uint8_t, RobotKinematicCalibrationJointFileHandlerV0::PART1_SIZE>
RobotKinematicCalibrationJointFileHandlerV0::part1Bytes(const KinematicCalibrationRecord& record) {
  std::array<uint8_t, PART1_SIZE> bytes{};
  uint8_t* c = bytes.data();
  for (double v : record.rawOffsets) put(c, v);
  for (uint32_t v : record.selftestCrcs) put(c, v);
  put(c, record.calibration.file_save_count);
  // The checksum goes last and covers the fields of both parts, not just this one.
  put(c, computeChecksum(record));
  return bytes;
}

// Runs over the fields of part 0 and then part 1 in transfer order, leaving out the checksum
// itself and the record's version. It takes no lock, so a caller passing downloaded_ must already
// hold downloadedMutex_. CHECKSUM_WORDS counts 32-bit words, so a new double adds two and a new
// integer one.
uint32_t RobotKinematicCalibrationJointFileHandlerV0::computeChecksum(const KinematicCalibrationRecord& record) {
  std::array<uint8_t, CHECKSUM_WORDS * 4> bytes{};
  uint8_t* c = bytes.data();
  const auto& k = record.calibration;
  for (double v : k.delta_theta) put(c, v);
  for (double v : k.delta_a) put(c, v);
  for (double v : k.delta_d) put(c, v);
  for (double v : k.delta_alpha) put(c, v);
  for (uint32_t v : k.joint_checksum) put(c, v);
  put(c, static_cast<uint32_t>(k.calibration_status));
  for (double v : record.rawOffsets) put(c, v);
  for (uint32_t v : record.selftestCrcs) put(c, v);
  put(c, k.file_save_count);
  return lowlevelinterface::serdes::crc32WordRegister(bytes.data(), CHECKSUM_WORDS);
}

bool RobotKinematicCalibrationJointFileHandlerV0::parsePart(Message& message, uint8_t version, uint32_t part) {
  // Zero marks an unknown part number, which is refused before anything is read.
  const uint32_t needed = part == 0 ? PART0_SIZE : part == 1 ? PART1_SIZE : 0;
  if (needed == 0) {
    utility::log(utility::LOG_WARNING, "RobotKinematicCalibrationJointFileHandlerV0::%s: Unhandled part %02X",
                 "parsePart", part);
    return false;
  }
  // Checked before the first read, so a short message leaves downloaded_ as it was instead of half
  // overwriting a part.
  if (message.remainingPayload() < needed) {
    // Also a status message without content (no file, invalid file).
    return false;
  }
  // Held for the whole part, so getCalibration cannot copy a half-written one. It does not span
  // both parts: between them the record can mix new and earlier content.
  utility::AutoLock guard(downloadedMutex_);
  auto& k = downloaded_.calibration;
  downloaded_.version = version;
  if (part == 0) {
    for (double& v : k.delta_theta) v = message.read<double>();
    for (double& v : k.delta_a) v = message.read<double>();
    for (double& v : k.delta_d) v = message.read<double>();
    for (double& v : k.delta_alpha) v = message.read<double>();
    for (uint32_t& v : k.joint_checksum) v = message.read<uint32_t>();
    k.calibration_status = static_cast<int32_t>(message.read<uint32_t>());
  } else {
    for (double& v : downloaded_.rawOffsets) v = message.read<double>();
    for (uint32_t& v : downloaded_.selftestCrcs) v = message.read<uint32_t>();
    k.file_save_count = message.read<uint32_t>();
    // Only part 1 brings the checksum, so after part 0 alone the received value still belongs to
    // an earlier transfer or is unset.
    setReceivedChecksum(message.read<uint32_t>());
  }
  return true;
}

// Recomputed from the parsed fields, independently of the checksum the joint sent, so that the two
// can be compared.
uint32_t RobotKinematicCalibrationJointFileHandlerV0::computeDownloadedChecksum() {
  utility::AutoLock guard(downloadedMutex_);
  return computeChecksum(downloaded_);
}

// Compares the record as read back from the joint with the one handed to startUpload, so it says
// something about the upload only after the joint's file has been downloaded again.
bool RobotKinematicCalibrationJointFileHandlerV0::verifyUpload() {
  utility::AutoLock guard(downloadedMutex_);
  return downloaded_ == toUpload_;
}

void RobotKinematicCalibrationJointFileHandlerV0::sendPart(RobotDataData& record, uint32_t part) {
  if (part == 0) {
    const auto bytes = part0Bytes(toUpload_);
    record.writeBytes(bytes.data(), bytes.size());
  } else if (part == 1) {
    const auto bytes = part1Bytes(toUpload_);
    record.writeBytes(bytes.data(), bytes.size());
  } else {
    // Nodes count from 1 and joints in the log from 0, hence node_ - 1.
    utility::log(utility::LOG_WARNING,
                 "RobotKinematicCalibrationJointFileHandlerV0::%s: Attempted to send invalid part %d to joint %d",
                 "sendPart", static_cast<int>(part), node_ - 1);
  }
}

void RobotKinematicCalibrationJointFileHandlerV0::getCalibration(KinematicCalibrationRecord& record) const {
  utility::AutoLock guard(downloadedMutex_);
  record = downloaded_;
}

void RobotKinematicCalibrationJointFileHandlerV0::startUpload(const KinematicCalibrationRecord& record) {
  // Set before the upload begins, because sendPart builds its bytes from toUpload_.
  toUpload_ = record;
  beginUpload();
  utility::log(utility::LOG_INFO,
               "RobotKinematicCalibrationJointFileHandlerV0::%s: Initialised Calibration Data to save in joint %d",
               "startUpload", node_ - 1);
}

// ---- file handler ---------------------------------------------------------------------

RobotKinematicCalibrationFileHandlerV0::RobotKinematicCalibrationFileHandlerV0()
    : FileHandler(shared::filetype::RobotKinematicCalibrationV0) {
  // Nodes are added in ascending order, so deviceHandlers_[i] serves joint i at node i + 1;
  // startUpload relies on that index.
  for (uint8_t node = 1; node <= 6; ++node)
    addDeviceHandler(std::make_unique<RobotKinematicCalibrationJointFileHandlerV0>(node));
}

// A joint receives the record only if its self-test CRC, raw offset and joint checksum all equal
// the values the record holds for that joint. A mismatch skips just that joint with a warning, so
// an upload may reach only some of the six.
void RobotKinematicCalibrationFileHandlerV0::startUpload(const KinematicCalibrationRecord& record,
                                                         const configuration::JointOffsetData& joints) {
  for (size_t i = 0; i < 6 && i < deviceHandlers_.size(); ++i) {
    const uint32_t selftestCrc = joints.getSelftestCrc(i);
    if (selftestCrc != record.selftestCrcs[i]) {
      utility::log(utility::LOG_WARNING,
                   "Skipping saving kinematic calibration to joint %d as the ID didn't fit. 0x%08X -- 0x%08X",
                   static_cast<int>(i), record.selftestCrcs[i], selftestCrc);
      continue;
    }
    // Converted to double because the record stores the offsets that way; the comparison is exact,
    // with no tolerance.
    const double rawOffset = static_cast<double>(joints.getRawOffset(i));
    if (rawOffset != record.rawOffsets[i]) {
      utility::log(utility::LOG_WARNING,
                   "Skipping saving kinematic calibration to joint %d as the offset didn't fit. %f -- %f",
                   static_cast<int>(i), record.rawOffsets[i], rawOffset);
      continue;
    }
    const uint32_t checksum = joints.getChecksum(i);
    if (checksum == record.calibration.joint_checksum[i]) {
      auto* joint = dynamic_cast<RobotKinematicCalibrationJointFileHandlerV0*>(deviceHandlers_[i].get());
      if (joint != nullptr) {
        // Each joint gets the full record, not only its own entries, which is what lets
        // getMajorityCalibration restore everything from a single joint.
        joint->startUpload(record);
      } else {
        utility::log(utility::LOG_ERROR, CAST_ERROR, "startUpload");
      }
    } else {
      utility::log(utility::LOG_WARNING,
                   "Skipping saving kinematic calibration to joint %d as the checksum didn't fit. 0x%08X -- 0x%08X",
                   static_cast<int>(i), record.calibration.joint_checksum[i], checksum);
    }
  }
  // Set after the loop, when the matching joints already hold their record to send.
  setState(STATE_UPLOADING);
}

// Returns how many valid joints agree on the winning checksum and copies that record into arm. If
// checksums A, A, B, B, B come from valid joints and the sixth is invalid, B wins with 3 and the
// fifth joint supplies the record. With no valid download the result is 0 and arm stays unchanged.
uint32_t RobotKinematicCalibrationFileHandlerV0::getMajorityCalibration(KinematicCalibrationRecord& arm) {
  // Per distinct received checksum: the number of joints holding a valid
  // file with it, and the last such joint in order. Only a joint whose
  // download is valid can supply the record (an unfinished or failed one
  // may hold a partial record under the same checksum).
  struct Vote {
    uint32_t count = 0;
    DeviceFileHandler* handler = nullptr;
  };
  std::map<uint32_t, Vote> votes;
  for (auto& handler : deviceHandlers_) {
    if (!handler->isDownloadValid()) continue;
    Vote& vote = votes[handler->getReceivedChecksum()];
    ++vote.count;
    vote.handler = handler.get();
  }
  uint32_t best = 0;
  DeviceFileHandler* chosen = nullptr;
  // Walks the joints again instead of the map, so a tie goes to the checksum met first in joint
  // order and not to the smaller value. With A, A, B, B only a strictly larger count could
  // displace A, so A stays with 2.
  for (auto& handler : deviceHandlers_) {
    auto it = votes.find(handler->getReceivedChecksum());
    if (it == votes.end() || !handler->isDownloadValid()) continue;
    if (it->second.count > best) {
      best = it->second.count;
      chosen = it->second.handler;
    }
  }
  if (chosen != nullptr) {
    auto* joint = dynamic_cast<RobotKinematicCalibrationJointFileHandlerV0*>(chosen);
    if (joint != nullptr) {
      joint->getCalibration(arm);
    } else {
      utility::log(utility::LOG_ERROR, CAST_ERROR, "getMajorityCalibration");
    }
  }
  return best;
}

// Counts from 0 to 6 the joints whose present checksum is the one the record was saved with; a
// higher count means the record fits the mounted joints better.
uint32_t RobotKinematicCalibrationFileHandlerV0::countMatchingJointChecksums(
    const KinematicCalibrationRecord& record, const configuration::JointOffsetData& joints) const {
  uint32_t matches = 0;
  for (size_t i = 0; i < 6; ++i)
    if (record.calibration.joint_checksum[i] == joints.getChecksum(i)) ++matches;
  return matches;
}

void RobotKinematicCalibrationFileHandlerV0::logJointChecksumMismatches(
    const KinematicCalibrationRecord& local, const configuration::JointOffsetData& joints,
    const KinematicCalibrationRecord& arm) const {
  for (unsigned i = 0; i < 6; ++i) {
    const uint32_t c = joints.getChecksum(i);
    if (c != local.calibration.joint_checksum[i]) {
      utility::log(utility::LOG_INFO,
                   "RobotKinematicCalibrationFileHandlerV0::%s: Joint %u checksum 0x%08X does not match 0x%08X from "
                   "controllers calibration",
                   "logJointChecksumMismatches", i, c, local.calibration.joint_checksum[i]);
    }
    if (c != arm.calibration.joint_checksum[i]) {
      utility::log(utility::LOG_INFO,
                   "RobotKinematicCalibrationFileHandlerV0::%s: Joint %u checksum ID 0x%08X does not match 0x%08X "
                   "from arms calibration",
                   "logJointChecksumMismatches", i, c, arm.calibration.joint_checksum[i]);
    }
  }
}

bool RobotKinematicCalibrationFileHandlerV0::shouldLocalCalibrationBeOverwritten(
    const KinematicCalibrationRecord& local, const configuration::JointOffsetData& joints,
    KinematicCalibrationRecord& arm) {
  // This call also fills arm, so it must come before the comparisons below. Even when too few
  // joints agree and the answer is false, arm may already hold the record of the largest group.
  if (getMajorityCalibration(arm) < MIN_MATCHING_CALIBRATIONS) {
    utility::log(utility::LOG_WARNING, "RobotKinematicCalibrationFileHandlerV0::%s: Less than %u matching calibrations in arm",
                 "shouldLocalCalibrationBeOverwritten", MIN_MATCHING_CALIBRATIONS);
    return false;
  }
  const uint32_t localMatches = countMatchingJointChecksums(local, joints);
  const uint32_t armMatches = countMatchingJointChecksums(arm, joints);
  // Fit to the joints outranks the save count: with 4 local matches against 6 in the arm, the arm
  // wins even if the local record was saved more often.
  if (localMatches != armMatches) {
    logJointChecksumMismatches(local, joints, arm);
    if (armMatches > localMatches) {
      utility::log(utility::LOG_INFO,
                   "RobotKinematicCalibrationFileHandlerV0::%s: Arm calibration has more matching checksums than "
                   "local calibration",
                   "shouldLocalCalibrationBeOverwritten");
      return true;
    }
    utility::log(utility::LOG_INFO,
                 "RobotKinematicCalibrationFileHandlerV0::%s: Local calibration has more matching checksums than arm "
                 "calibration",
                 "shouldLocalCalibrationBeOverwritten");
    return false;
  }
  // Reached only when both records match equally many joints. At save counts 3 and 3 with
  // different content the arm's copy wins, at local 5 against 3 the local one stays, and identical
  // records return false since overwriting would change nothing.
  if (local.calibration.file_save_count <= arm.calibration.file_save_count && local != arm) {
    utility::log(utility::LOG_INFO,
                 "RobotKinematicCalibrationFileHandlerV0::%s: Arm calibration has a higher or equal save count "
                 "compared to local calibration",
                 "shouldLocalCalibrationBeOverwritten");
    return true;
  }
  return false;
}

}  // namespace dev
