#pragma once
// hmc::hmc_command: one question of a client ("hmc <id> <command>(...)")
// that the controller answers without running a program. The front end
// (HmcFrontEnd.h) builds exactly one command object from a line; the caller
// executes it once with the machine and sends the reply package it wrote,
// then deletes it.
//
// Every reply package is [uint32 BE total length][uint8 22][int32 BE id]
// [payload]; numbers are big-endian, doubles IEEE 754 with the most
// significant byte first. ReplyWriter writes them field by field.
//
// hmc::IHmcMachine is what the commands read of the live controller: the
// devices, the kinematic model, the environment's TCP and the program
// player the sandbox's error-code handler pauses. RuntimeMachineHmcAccess
// implements it over the runtime machine; tests implement it over a
// simulated arm.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"

namespace configuration {
class RobotKinematicModel;
}
namespace dev {
class IRobotDevice;
class AbstractRobotDevice;
}  // namespace dev
namespace runtime {
class IPauseCallback;
}

namespace hmc {

class IHmcMachine {
 public:
  virtual ~IHmcMachine() = default;
  // The arm the controller drives (the real arm, or the simulated arm when
  // the controller runs simulated).
  virtual dev::IRobotDevice& getRobotDevice() = 0;
  // The simulated device kept beside the arm.
  virtual dev::IRobotDevice& getSimulationDevice() = 0;
  // The robot device, or the simulated device while the user simulates.
  virtual dev::IRobotDevice& getActiveDevice() = 0;
  virtual configuration::RobotKinematicModel& getKinematicModel() = 0;
  // The TCP transform currently set for the live runtime environment.
  virtual math::Transform3d getEnvironmentTcp() = 0;
  // The live program player as the pause-on-error-code handler takes it;
  // may be null.
  virtual runtime::IPauseCallback* getPauseCallback() = 0;
  // Copies the live arm's world model (when it is set up) into the device;
  // false when it was not copied. The live model changes every cycle, so
  // the controller copies it on its runtime thread; this default copies
  // on the caller's thread, for machines without a cycle running.
  virtual bool copyWorldModelTo(dev::AbstractRobotDevice& target);
};

// Package type of every hmc reply.
inline constexpr uint8_t HMC_PACKAGE_TYPE = 22;
inline constexpr size_t HMC_HEADER_SIZE = 9;
// The most points a joint path answers.
inline constexpr int32_t PATHJ_MAX_POINTS = 256;

// Writes one reply package into a byte vector: the header first, then the
// payload fields; finish() writes the length field.
class ReplyWriter {
 public:
  ReplyWriter(std::vector<uint8_t>& out, int32_t id) : out_(out) {
    out_.clear();
    out_.reserve(64);
    putU32(0);
    putU8(HMC_PACKAGE_TYPE);
    putI32(id);
  }
  void putU8(uint8_t v) { out_.push_back(v); }
  void putU32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<uint8_t>(v >> shift));
  }
  void putI32(int32_t v) { putU32(static_cast<uint32_t>(v)); }
  void putDouble(double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<uint8_t>(bits >> shift));
  }
  void putDoubles(const math::Vector6d& v) {
    for (unsigned i = 0; i < 6; ++i) putDouble(v[i]);
  }
  void putPoint(const math::Vector3d& p) {
    for (unsigned i = 0; i < 3; ++i) putDouble(p[i]);
  }
  void putBytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  // Writes the length field; returns the package size.
  size_t finish() {
    const auto n = static_cast<uint32_t>(out_.size());
    for (int i = 0; i < 4; ++i) out_[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return out_.size();
  }

 private:
  std::vector<uint8_t>& out_;
};

// The header-only package (a failure answer).
inline void writeHeaderOnly(std::vector<uint8_t>& out, int32_t id) { ReplyWriter(out, id).finish(); }

class hmc_command {
 public:
  explicit hmc_command(int32_t id) : id_(id) {}
  virtual ~hmc_command() = default;
  hmc_command(const hmc_command&) = delete;
  hmc_command& operator=(const hmc_command&) = delete;

  // Replaces result with exactly one reply package.
  virtual void execute(IHmcMachine& machine, std::vector<uint8_t>& result) = 0;
  // The command in its line form, ending with a newline (diagnostics).
  virtual void printOn(std::ostream& out) const = 0;

  int32_t getId() const { return id_; }

 protected:
  // "hmc <id>" with the id written unsigned.
  void printHead(std::ostream& out) const { out << "hmc " << static_cast<uint32_t>(id_); }

  int32_t id_;
};

}  // namespace hmc
