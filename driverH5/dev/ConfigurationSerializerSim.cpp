#include "driverH5/dev/ConfigurationSerializerSim.h"

#include <cstring>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/Setup.h"
#include "utility/Log.h"

namespace simulation_dev {

namespace sp = safety::safetypackages;

// --- BufferWriterSim -----------------------------------------------------------

void BufferWriterSim::reset() {
  std::memset(buffer_, 0, sizeof buffer_);
  length_ = 0;
  position_ = 0;
  overflowed_ = false;
}

void BufferWriterSim::put(const void* value, uint32_t size) {
  if (position_ > CAPACITY || CAPACITY - position_ < size) {
    overflowed_ = true;
    return;
  }
  std::memcpy(buffer_ + position_, value, size);
  position_ += size;
  length_ = position_;
}

// --- ConfigurationSerializerSim ----------------------------------------------------

ConfigurationSerializerSim::ConfigurationSerializerSim(const sp::SafetyPackageSources& sources)
    : setup_(sources.setup), packages_(sp::createSafetyPackages(sources)) {}

ConfigurationSerializerSim::ConfigurationSerializerSim(const safety::ISafetyCRC& setup,
                                                       std::vector<std::unique_ptr<sp::ISafetyPackage>> packages)
    : setup_(&setup), packages_(std::move(packages)) {}

ConfigurationSerializerSim::ConfigurationSerializerSim(
    const safety::ISafetyCRC& setup, const configuration::IConfigConf& config,
    const configuration::IDhConf& dh, const configuration::IGeometryConf& geometry,
    const configuration::IJointConf& joints, const configuration::ILinkConf& link,
    uint8_t robotTypeByte)
    : ConfigurationSerializerSim(
          sp::makeSafetyPackageSources(setup, config, dh, geometry, joints, link, robotTypeByte)) {}

ConfigurationSerializerSim::~ConfigurationSerializerSim() {
  for (auto it = packages_.rbegin(); it != packages_.rend(); ++it) it->reset();
}

const uint8_t* ConfigurationSerializerSim::getPayloadForPackage(int packageId, unsigned& size) {
  size = 0;
  if (!valid_) return nullptr;
  // Negative numbers are refused like those above 11.
  if (packageId < 0 || packageId > sp::kChecksumPackage) {
    utility::log(utility::LOG_ERROR,
                 "ConfigurationSerializerSim::%s: Specified packageId is out of range (%d).",
                 "getPayloadForPackage", packageId);
    return nullptr;
  }
  writer_.reset();
  packages_[static_cast<std::size_t>(packageId)]->serialize(writer_);
  if (writer_.hasOverflowed()) {
    utility::log(utility::LOG_ERROR,
                 "ConfigurationSerializerSim::%s: Package %d does not fit into %u bytes.",
                 "getPayloadForPackage", packageId, static_cast<unsigned>(BufferWriterSim::CAPACITY));
    return nullptr;
  }
  size = writer_.getLength();
  return writer_.getBuffer();
}

uint32_t ConfigurationSerializerSim::calculateCRC(unsigned first, unsigned last, bool* complete) {
  if (complete != nullptr) *complete = true;
  if (last > static_cast<unsigned>(sp::kChecksumPackage)) {
    utility::log(utility::LOG_ERROR,
                 "ConfigurationSerializerSim::%s: Specified upper boundary for packageId is out of "
                 "range (%d).",
                 "calculateCRC", static_cast<int>(last));
    return 0;
  }
  std::vector<uint8_t> sequence;
  for (unsigned id = first; id <= last; ++id) {
    writer_.reset();
    packages_[id]->serializeForCrc(writer_);
    if (writer_.hasOverflowed()) {
      utility::log(utility::LOG_ERROR,
                   "ConfigurationSerializerSim::%s: Package %u does not fit into %u bytes; no checksum.",
                   "calculateCRC", id, static_cast<unsigned>(BufferWriterSim::CAPACITY));
      if (complete != nullptr) *complete = false;
      return 0;
    }
    sequence.insert(sequence.end(), writer_.getBuffer(), writer_.getBuffer() + writer_.getLength());
  }
  return sp::crcOfWordReversedBytes(sequence.data(), sequence.size());
}

bool ConfigurationSerializerSim::verifyCrc() {
  const safety::SetupReadGuard guard(*setup_);
  writer_.reset();
  packages_[sp::kChecksumPackage]->serialize(writer_);
  if (writer_.hasOverflowed()) {
    utility::log(utility::LOG_ERROR, "ConfigurationSerializerSim::%s: Package %d does not fit into %u bytes.",
                 "verifyCrc", sp::kChecksumPackage, static_cast<unsigned>(BufferWriterSim::CAPACITY));
    valid_ = false;
    return false;
  }
  writer_.rewind();
  const uint8_t* cursor = writer_.getBuffer();
  uint8_t major = 0;
  uint8_t minor = 0;
  uint32_t storedUser = 0;
  uint32_t storedRobot = 0;
  lowlevelinterface::serdes::Deserializer::read<uint8_t>(cursor, major);
  lowlevelinterface::serdes::Deserializer::read<uint8_t>(cursor, minor);
  lowlevelinterface::serdes::Deserializer::read<uint32_t>(cursor, storedUser);
  lowlevelinterface::serdes::Deserializer::read<uint32_t>(cursor, storedRobot);

  bool userComplete = true;
  bool robotComplete = true;
  const uint32_t user = calculateCRC(sp::kFirstUserPackage, sp::kLastUserPackage, &userComplete);
  const uint32_t robot = calculateCRC(sp::kFirstRobotPackage, sp::kLastRobotPackage, &robotComplete);
  const bool userGood = userComplete && user == storedUser;
  const bool robotGood = robotComplete && robot == storedRobot;
  if (!userGood || !robotGood) {
    utility::log(utility::LOG_ERROR, "Crc verification of safety configuration failed: %08X %08X",
                 static_cast<unsigned>(storedUser), static_cast<unsigned>(user));
    utility::log(utility::LOG_ERROR, "  User parameters : %s", userGood ? "GOOD" : "BAD");
    utility::log(utility::LOG_ERROR, "  Robot parameters : %s", robotGood ? "GOOD" : "BAD");
  }
  valid_ = userGood && robotGood;
  return valid_;
}

}  // namespace simulation_dev
