/*
 * Lets receiver tests run without a robot: one half builds bus messages, the other half answers
 * configuration queries from plain public members. A test chains Bytes calls into a payload,
 * MessageBuilder frames it, and the receiver under test parses the resulting package. The fakes
 * start with usable values, and tests change their members directly to script absent joints,
 * failures or pending requests. FakeCalibrationConf also carries a real mutex, so tests can
 * exercise contention between threads.
 */
#pragma once
// Test-side stand-ins for the joint-board receivers: hand-built bus messages
// placed in buffers of exactly their size (so AddressSanitizer catches any
// read past a message), small fakes of the configuration interfaces, and a
// little-endian byte writer. The configuration fake itself is shared
// (FakeConfigConf.h).

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Mutex.h"
#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/tests/FakeConfigConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace cfgtest {

// Little-endian payload bytes.
struct Bytes {
  std::vector<uint8_t> data;
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return raw(&v, 2); }
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& f32(float v) { return raw(&v, 4); }
  // Copies the value's memory as it stands, so the multi-byte writers give little-endian output
  // because the host stores numbers that way.
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
};

// One message from (device, node) of the given type, inside a package whose
// message view is a heap buffer of exactly header + payload (padded to whole
// words with 0xAA) + CRC word.
class MessageBuilder {
 public:
  // Takes the payload by value so that it can be padded here. For example, 13 bytes grow to 16 and
  // the header then announces 4 words.
  MessageBuilder(uint8_t type, uint8_t device, uint8_t node, std::vector<uint8_t> payload) {
    while (payload.size() % 4) payload.push_back(0xAA);
    // The header keeps the word count in a single byte, so 255 words, or 1020 bytes, is the
    // longest payload that can be announced.
    if (payload.size() / 4 > 255) throw std::length_error("payload too long for one message");
    // Zero filling leaves the trailing CRC word at 0; no CRC is calculated.
    storage_.resize(4 + payload.size() + 4, 0);
    storage_[0] = static_cast<uint8_t>(payload.size() / 4);
    storage_[1] = 0x00;
    // Device in the high four bits, node in the low four: device 2, node 1 gives 0x21. A node
    // above 15 would lose its upper bits.
    storage_[2] = static_cast<uint8_t>((device << 4) | (node & 0xF));
    storage_[3] = type;
    if (!payload.empty()) std::memcpy(storage_.data() + 4, payload.data(), payload.size());
    // Attached last, because a later resize of the storage could move the bytes the message looks
    // at.
    package_.getMessage().attach(storage_.data(), static_cast<uint32_t>(storage_.size()));
  }
  MessageBuilder(uint8_t type, uint8_t device, uint8_t node, const Bytes& payload)
      : MessageBuilder(type, device, node, payload.data) {}
  // Not copyable, since a copied package could still look at the storage of the builder it was
  // copied from.
  MessageBuilder(const MessageBuilder&) = delete;
  MessageBuilder& operator=(const MessageBuilder&) = delete;

  lowlevelinterface::serdes::Package& package() { return package_; }
  lowlevelinterface::serdes::Message& message() { return package_.getMessage(); }
  // Announces more payload words than the buffer holds.
  void overstateLength(uint8_t words) { storage_[0] = words; }

 private:
  std::vector<uint8_t> storage_;
  lowlevelinterface::serdes::Package package_;
};

class FakeJointConf : public configuration::IJointConf {
 public:
  // Six present joints with identical, nonzero motor data, so a test only sets what it wants to
  // differ.
  FakeJointConf() {
    for (int i = 0; i < 6; ++i) {
      joints[i].index = i;
      joints[i].size = 1;
      joints[i].gear_ratio = 100.0;
      joints[i].torque_constant = 0.1;
      joints[i].winding_resistance = 0.5;
      joints[i].temperature_model_parameters[0] = 1.0;
    }
  }
  // A size of -1 marks a joint as absent. The index is not range checked here or in getJoint.
  bool isJointPresent(int index) const override { return joints[index].size != -1; }
  int32_t getNumberOfJoints() const override { return 6; }
  JointParameters* getJoints() override { return joints; }
  JointParameters* getJoint(int index) override {
    // Only the non-const overload throws; const readers still get the record of the same joint.
    if (index == throwForJoint) throw std::runtime_error("joint record unavailable");
    return &joints[index];
  }
  const JointParameters* getJoint(int index) const override { return &joints[index]; }
  double getDefaultJointSpeed() const override { return 0.0; }
  double getDefaultJointAcceleration() const override { return 0.0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  math::Vector6d getJointSpeedLimits() const override { return {}; }
  math::Vector6d getJointAccelerationLimits() const override { return {}; }
  math::Vector6d getJointTorqueLimits() const override { return {}; }
  void writeMotorConstantsToFile(const std::string&) override {}

  JointParameters joints[6];
  int throwForJoint = -1;
};

class FakeCalibrationConf : public configuration::ICalibrationConf {
 public:
  std::string getCalibrationFilePath() const override { return path; }
  configuration::KinematicCalibration& getCalibration() override { return record; }
  // Locks the mutex that getCalibrationMutex hands out. getCalibration returns its reference
  // without locking, so code sharing the record between threads must hold the mutex itself.
  void setCalibration(const configuration::KinematicCalibration& c) override {
    utility::AutoLock guard(mutex);
    record = c;
  }
  int32_t getCalibrationRequest() const override { return request.get(); }
  void setCalibrationRequest(int32_t value) override { request.set(value); }
  // Tickets come from the real CalibrationRequest, so its own rules decide whether a clear
  // succeeds.
  configuration::CalibrationRequestTicket getCalibrationRequestTicket() const override { return request.ticket(); }
  bool clearCalibrationRequest(const configuration::CalibrationRequestTicket& served) override {
    return request.clear(served);
  }
  utility::Mutex& getCalibrationMutex() override { return mutex; }

  std::string path = "/calibration.conf";
  configuration::KinematicCalibration record;
  configuration::CalibrationRequest request;
  utility::Mutex mutex{"FakeCalibrationConf"};
};

class FakeDhConf : public configuration::IDhConf {
 public:
  const double* getA() const override { return a; }
  const double* getD() const override { return d; }
  const double* getAlpha() const override { return alpha; }
  const double* getHomeOffsets() const override { return home; }
  const double* getJointDirections() const override { return directions; }

  double a[6] = {0, -0.425, -0.3922, 0, 0, 0};
  double d[6] = {0.1625, 0, 0, 0.1333, 0.0997, 0.0996};
  double alpha[6] = {1.5707963267948966, 0, 0, 1.5707963267948966, -1.5707963267948966, 0};
  // A different value per joint, so that mixed-up joint indices show in a result.
  double home[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  // Joint 2 turns the other way, which lets tests catch a correction applied without its sign.
  double directions[6] = {1, 1, -1, 1, 1, 1};
};

class FakeGeometryConf : public configuration::IGeometryConf {
 public:
  double getRadiusWrist3() const override { return 0; }
  double getRadiusLowerArm() const override { return 0; }
  double getOffsetX3LowerArm() const override { return 0; }
  double getElbowRadius() const override { return 0; }
  math::Vector3d getElbowOffset() const override { return {}; }
};

}  // namespace cfgtest
