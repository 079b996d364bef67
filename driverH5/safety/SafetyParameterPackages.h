#pragma once
// The twelve safety parameter packages that carry the safety configuration to
// the safety control board.
//
// Packages 0 to 7 are the user parameters (from "safety.conf", read through
// the safety setup), 8 to 10 the robot parameters (kinematic and dynamic data
// from the controller configuration) and 11 the checksums the board expects
// for the two groups. The user packages and package 11 start, in their
// transmitted form only, with the major and minor byte of the loaded
// "safety.conf" version; the board's CRC is computed without that header.
// Several fields exist only from a given file version on (version gates).
//
// All values are written through IBufferWriter, little-endian, unpadded;
// every float is the stored value rounded to single precision.

#include <cstdint>
#include <memory>
#include <vector>

#include "driverH5/safety/Version.h"
#include "driverH5/safety/safetypackages/IBufferWriter.h"
#include "driverH5/safety/safetypackages/ISafetyPackage.h"

namespace configuration {
class IConfigConf;
class IDhConf;
class IGeometryConf;
class IJointConf;
class ILinkConf;
}  // namespace configuration

namespace safety {

class ISafetyCRC;
class SafetyLimitsH5;
class SafetyIOConfiguration;

namespace safetypackages {

constexpr int kPackageCount = 12;
constexpr int kFirstUserPackage = 0;
constexpr int kLastUserPackage = 7;
constexpr int kFirstRobotPackage = 8;
constexpr int kLastRobotPackage = 10;
constexpr int kChecksumPackage = 11;

// The bus message type that carries each package (index = package number).
constexpr int kPackageMessageTypes[kPackageCount] = {176, 177, 178, 179, 180, 181,
                                                     185, 186, 182, 183, 184, 191};

// (major, minor) of `version` is at least (major, minor).
inline bool versionAtLeast(const Version& version, unsigned major, unsigned minor) {
  return version >= Version(major, minor);
}

// A user package (0 to 7): header + body in the transmitted form, the body
// alone for the CRC. Both hold the setup's read guard while they write, so a
// package never mixes two loads of "safety.conf" (see Setup.h).
class SafetyUserPackage : public ISafetyPackage {
 public:
  SafetyUserPackage(int packageId, const ISafetyCRC& setup) : id_(packageId), setup_(&setup) {}
  int getPackageId() const override { return id_; }
  void serialize(IBufferWriter& writer) const override;
  void serializeForCrc(IBufferWriter& writer) const override;

 protected:
  virtual void writeBody(IBufferWriter& writer) const = 0;
  const ISafetyCRC& setup() const { return *setup_; }
  const Version& version() const;

 private:
  int id_;
  const ISafetyCRC* setup_;
};

// Package 0: teach pendant and Euromap67 bytes, the safety inputs and outputs
// 0-15 and 32-47, the reduced-mode trigger planes.
class SafetyUserParameters0 : public SafetyUserPackage {
 public:
  explicit SafetyUserParameters0(const ISafetyCRC& setup) : SafetyUserPackage(0, setup) {}

 protected:
  void writeBody(IBufferWriter& writer) const override;
};

// Package 1: tool spheres and direction, safe home, three-position enabling,
// OSSD, PROFIsafe.
class SafetyUserParameters1 : public SafetyUserPackage {
 public:
  explicit SafetyUserParameters1(const ISafetyCRC& setup) : SafetyUserPackage(1, setup) {}

 protected:
  void writeBody(IBufferWriter& writer) const override;
};

// Packages 2 and 4: general limits and planes of a limit set as read.
class ModeLimits0 : public SafetyUserPackage {
 public:
  ModeLimits0(int packageId, const ISafetyCRC& setup, bool reduced)
      : SafetyUserPackage(packageId, setup), reduced_(reduced) {}

 protected:
  void writeBody(IBufferWriter& writer) const override;
  const SafetyLimitsH5& limits() const;

 private:
  bool reduced_;
};

// Packages 3 and 5: tool orientation and joint limits of a limit set as read.
class ModeLimits1 : public SafetyUserPackage {
 public:
  ModeLimits1(int packageId, const ISafetyCRC& setup, bool reduced)
      : SafetyUserPackage(packageId, setup), reduced_(reduced) {}

 protected:
  void writeBody(IBufferWriter& writer) const override;
  const SafetyLimitsH5& limits() const;

 private:
  bool reduced_;
};

class NormalModeLimits0 : public ModeLimits0 {
 public:
  explicit NormalModeLimits0(const ISafetyCRC& setup) : ModeLimits0(2, setup, false) {}
};
class NormalModeLimits1 : public ModeLimits1 {
 public:
  explicit NormalModeLimits1(const ISafetyCRC& setup) : ModeLimits1(3, setup, false) {}
};
class ReducedModeLimits0 : public ModeLimits0 {
 public:
  explicit ReducedModeLimits0(const ISafetyCRC& setup) : ModeLimits0(4, setup, true) {}
};
class ReducedModeLimits1 : public ModeLimits1 {
 public:
  explicit ReducedModeLimits1(const ISafetyCRC& setup) : ModeLimits1(5, setup, true) {}
};

// Package 6: the safety API device (from 5.9; empty before).
class DynamicSafetyConf : public SafetyUserPackage {
 public:
  explicit DynamicSafetyConf(const ISafetyCRC& setup) : SafetyUserPackage(6, setup) {}

 protected:
  void writeBody(IBufferWriter& writer) const override;
};

// Package 7: the planes with inputs and outputs (from 5.12; empty before).
class SafetyPlaneWithIOConf : public SafetyUserPackage {
 public:
  explicit SafetyPlaneWithIOConf(const ISafetyCRC& setup) : SafetyUserPackage(7, setup) {}

 protected:
  void writeBody(IBufferWriter& writer) const override;
};

// Package 8: a byte supplied by the device layer (the robot-type byte), DH
// parameters, link masses and centres of mass. No version header.
class RobotConfiguration0 : public ISafetyPackage {
 public:
  RobotConfiguration0(const configuration::IDhConf& dh, const configuration::ILinkConf& link,
                      uint8_t firstByte)
      : dh_(&dh), link_(&link), firstByte_(firstByte) {}
  int getPackageId() const override { return 8; }
  void serialize(IBufferWriter& writer) const override;

 private:
  const configuration::IDhConf* dh_;
  const configuration::ILinkConf* link_;
  uint8_t firstByte_;
};

// Package 9: link inertia matrices and the lower-arm and wrist geometry.
class RobotConfiguration1 : public ISafetyPackage {
 public:
  RobotConfiguration1(const configuration::IGeometryConf& geometry,
                      const configuration::ILinkConf& link)
      : geometry_(&geometry), link_(&link) {}
  int getPackageId() const override { return 9; }
  void serialize(IBufferWriter& writer) const override;

 private:
  const configuration::IGeometryConf* geometry_;
  const configuration::ILinkConf* link_;
};

// Package 10: the elbow sphere and per-joint size, gear and motor data.
class RobotConfiguration2 : public ISafetyPackage {
 public:
  RobotConfiguration2(const configuration::IGeometryConf& geometry,
                      const configuration::IJointConf& joints)
      : geometry_(&geometry), joints_(&joints) {}
  int getPackageId() const override { return 10; }
  void serialize(IBufferWriter& writer) const override;

 private:
  const configuration::IGeometryConf* geometry_;
  const configuration::IJointConf* joints_;
};

// Package 11: header, the user checksum of "safety.conf" and the robot
// checksum of the controller configuration (under the setup's read guard).
class ConfigurationCRCs : public ISafetyPackage {
 public:
  ConfigurationCRCs(const configuration::IConfigConf& config, const ISafetyCRC& setup,
                    const Version& version)
      : config_(&config), setup_(&setup), version_(&version) {}
  int getPackageId() const override { return 11; }
  void serialize(IBufferWriter& writer) const override;
  void serializeForCrc(IBufferWriter& writer) const override;

 private:
  const configuration::IConfigConf* config_;
  const ISafetyCRC* setup_;
  const Version* version_;
};

// The configuration sources of all twelve packages.
struct SafetyPackageSources {
  const ISafetyCRC* setup = nullptr;
  const configuration::IConfigConf* config = nullptr;
  const configuration::IDhConf* dh = nullptr;
  const configuration::IGeometryConf* geometry = nullptr;
  const configuration::IJointConf* joints = nullptr;
  const configuration::ILinkConf* link = nullptr;
  uint8_t robotTypeByte = 0;  // the first byte of package 8
};

SafetyPackageSources makeSafetyPackageSources(const ISafetyCRC& setup,
                                              const configuration::IConfigConf& config,
                                              const configuration::IDhConf& dh,
                                              const configuration::IGeometryConf& geometry,
                                              const configuration::IJointConf& joints,
                                              const configuration::ILinkConf& link,
                                              uint8_t robotTypeByte);
// The same for one object that is all five configuration interfaces (the
// controller's Configuration, a test double).
template <class Conf>
SafetyPackageSources makeSafetyPackageSources(const ISafetyCRC& setup, const Conf& conf,
                                              uint8_t robotTypeByte) {
  return makeSafetyPackageSources(setup, conf, conf, conf, conf, conf, robotTypeByte);
}

// Package `packageId` (0 to 11) built on the sources; null for any other
// number. Package 11 reads the setup's version object.
std::unique_ptr<ISafetyPackage> createSafetyPackage(int packageId,
                                                    const SafetyPackageSources& sources);
// All twelve, indexed by package number.
std::vector<std::unique_ptr<ISafetyPackage>> createSafetyPackages(
    const SafetyPackageSources& sources);

}  // namespace safetypackages
}  // namespace safety
