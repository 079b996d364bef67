/*
 * Turns the safety setup and the robot model into numbered byte packages: user parameters and mode
 * limits, robot geometry and dynamics, and finally the checksums. createSafetyPackages() builds
 * them from a SafetyPackageSources, and each package writes its fields straight to an
 * IBufferWriter when serialised. Fields carry no tags or padding, so the order of the write calls,
 * the version checks and the optional bytes together define the layout. Packages that read the
 * setup hold a SetupReadGuard while writing, and their serializeForCrc() leaves out the version
 * bytes that serialize() puts in front. Mode limits and planes go out as read, before tolerances.
 */
#include "driverH5/safety/SafetyParameterPackages.h"

#include <array>
#include <cmath>
#include <vector>

#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"

namespace safety {
namespace safetypackages {

namespace {

// Narrows to single precision and fixes the type handed to write(), so a double from the robot
// model takes four bytes like the raw floats.
void writeFloat(IBufferWriter& w, double value) { w.write(static_cast<float>(value)); }

// Element i of a list as read, 0 where the list is shorter.
float elementOr0(const std::vector<float>& values, std::size_t i) {
  return i < values.size() ? values[i] : 0.0f;
}

// Normal x, y, z and offset of a raw plane, as read.
void writeRawPlane(IBufferWriter& w, const RawLimitPlane& plane) {
  for (std::size_t c = 0; c < 4; ++c) w.write(elementOr0(plane.coefficients, c));
}

// Writes kPlaneCount planes whatever the number read, filling up with a default plane, so the
// fields behind them do not shift.
void writeRawPlanes(IBufferWriter& w, const std::vector<RawLimitPlane>& planes) {
  const RawLimitPlane none;
  for (std::size_t i = 0; i < kPlaneCount; ++i) writeRawPlane(w, i < planes.size() ? planes[i] : none);
}

// The optional byte of an I/O entry: its number, only when it is assigned.
void writeIOEntry(IBufferWriter& w, const SafetyIOConfiguration& io, std::size_t index) {
  const SafetyIOEntry& entry = io.entry(index);
  // An unassigned entry leaves no placeholder, so the body gets shorter: of three entries with
  // just the second assigned to 5, a single byte 5 is written.
  if (entry.assigned != 0) w.write(entry.number);
}

// The optional tool-flange byte: the mask, only when it was read.
void writeToolFlangeMask(IBufferWriter& w, uint8_t read, uint8_t mask) {
  if (read != 0) w.write(mask);
}

// Neither a length nor padding is written; a list of five values gives five floats and moves what
// follows.
void writeAll(IBufferWriter& w, const std::vector<float>& values) {
  for (float v : values) w.write(v);
}

// A joint direction as a signed byte, truncated toward zero (values outside
// the byte range are held at its ends rather than wrapped).
int8_t directionByte(double value) {
  // NaN has to be caught first: it fails both range comparisons below, and converting it to an
  // integer is undefined.
  if (std::isnan(value)) return 0;
  // Examples: -1.9 becomes -1, 0.7 becomes 0 and 200 becomes 127.
  const double t = std::trunc(value);
  if (t > 127.0) return 127;
  if (t < -128.0) return -128;
  return static_cast<int8_t>(t);
}

}  // namespace

// --- user packages ---------------------------------------------------------

const Version& SafetyUserPackage::version() const { return setup_->getVersion(); }

// One guard spans version and body, so both describe the same state of the setup.
void SafetyUserPackage::serialize(IBufferWriter& writer) const {
  const SetupReadGuard guard(*setup_);
  writer.write(version().getMajor());
  writer.write(version().getMinor());
  writeBody(writer);
}

// Same body without the two version bytes. The guard is taken here because writeBody() takes none
// itself and relies on its caller.
void SafetyUserPackage::serializeForCrc(IBufferWriter& writer) const {
  const SetupReadGuard guard(*setup_);
  writeBody(writer);
}

void SafetyUserParameters0::writeBody(IBufferWriter& w) const {
  const ISafetyCRC& s = setup();
  w.write(static_cast<uint8_t>(s.getTeachPendant() & 0xFFu));
  w.write(static_cast<uint8_t>(s.getEuromap67() & 0xFFu));
  const SafetyIOConfiguration& io = s.getSafetyIOConfiguration();
  // Table indices 0 to 15 are the paired inputs and 32 to 47 the paired outputs. The plane
  // entries, 16 to 31 and 48 to 63, are left to SafetyPlaneWithIOConf.
  for (std::size_t i = 0; i <= 15; ++i) writeIOEntry(w, io, i);
  for (std::size_t i = 32; i <= 47; ++i) writeIOEntry(w, io, i);
  const TriggerPlanes& trigger = s.getTriggerPlanes();
  w.write(trigger.getRestrictsElbowBits());
  writeToolFlangeMask(w, trigger.getToolFlangeRead(), trigger.getToolFlangeMask());
  writeRawPlanes(w, trigger.getRawPlanes());
}

void SafetyUserParameters1::writeBody(IBufferWriter& w) const {
  const ISafetyCRC& s = setup();
  const Version& v = version();
  const ToolSphereRecord& record = s.getToolSpheres().getToolSphereRecord();
  // The count goes out even when it does not match the capacity. In that case the error is logged,
  // no sphere data follows and the tool direction comes next.
  w.write(static_cast<uint8_t>(record.entries.size()));
  if (record.entries.size() == kToolSphereCapacity) {
    for (const ToolSphereEntry& sphere : record.entries) {
      for (std::size_t c = 0; c < 3; ++c) w.write(elementOr0(sphere.center, c));
      w.write(sphere.radius);
      // The mode byte sits inside each sphere record, so from version 5.7 on every record is one
      // field longer.
      if (versionAtLeast(v, 5, 7)) w.write(sphere.sphereMode);
    }
  } else {
    utility::log(utility::LOG_ERROR,
                 "SafetyUserParameters1::%s Toolsphere size is not equal to the maximum number of "
                 "tool spheres! This should never happen. size: %zu, max: %d",
                 "writeToolSpheres", record.entries.size(), static_cast<int>(kToolSphereCapacity));
  }
  w.write(record.toolDirectionInclination);
  w.write(record.toolDirectionAzimuth);
  // The gates below follow the byte order, not the version order: the 5.6 flag comes before the
  // 5.2 position. At version 5.4, for instance, the output after the azimuth is the home position
  // if there is one, then the two 5.3 values, and nothing more.
  if (versionAtLeast(v, 5, 6)) w.write(static_cast<uint8_t>(s.isSafeHomeEnabled() ? 1 : 0));
  // Depends on a position being present, not on the enabled flag, so a disabled safe home with a
  // stored position still writes six floats.
  if (versionAtLeast(v, 5, 2) && s.hasSafeHomePosition()) {
    const math::Q& home = s.getSafeHomePosition();
    for (std::size_t j = 0; j < kJointCount; ++j) writeFloat(w, home.angles[j]);
  }
  if (versionAtLeast(v, 5, 3)) {
    w.write(s.getUseTP3PE());
    w.write(s.getAllowManualHighSpeed());
  }
  if (versionAtLeast(v, 5, 5)) w.write(s.getOssdConfiguration());
  if (versionAtLeast(v, 5, 6)) {
    w.write(static_cast<uint8_t>(s.isProfisafeEnabled() ? 1 : 0));
    w.write(s.getProfisafeSourceAddress());
    w.write(s.getProfisafeDestinationAddress());
    w.write(static_cast<uint8_t>(s.getProfisafeOperationalMode() ? 1 : 0));
  }
}

// One class serves both modes; reduced_ chooses the set at each call, so a later change in the
// setup is picked up.
const SafetyLimitsH5& ModeLimits0::limits() const {
  return reduced_ ? setup().getReducedModeLimits() : setup().getNormalModeLimits();
}

void ModeLimits0::writeBody(IBufferWriter& w) const {
  const SafetyLimitsH5& set = limits();
  const RawSafetyLimitsH5& raw = set.getRawLimitsH5();
  // The order in this list is the byte order of the eight floats; do not regroup it.
  for (float v : {raw.maxTcpSpeed, raw.maxForce, raw.maxElbowSpeed, raw.maxElbowForce,
                  raw.maxStoppingDistance, raw.maxStoppingTime, raw.maxPower, raw.maxMomentum}) {
    w.write(v);
  }
  // The elbow bits come from the derived set, which worked them out from the raw planes, while the
  // tool flange byte below is optional and comes from the raw form.
  w.write(set.getRestrictsElbowBits());
  writeToolFlangeMask(w, raw.toolFlangeRead, raw.toolFlangeMask);
  writeRawPlanes(w, raw.plane);
}

const SafetyLimitsH5& ModeLimits1::limits() const {
  return reduced_ ? setup().getReducedModeLimits() : setup().getNormalModeLimits();
}

void ModeLimits1::writeBody(IBufferWriter& w) const {
  const RawSafetyLimitsH5& raw = limits().getRawLimitsH5();
  writeAll(w, raw.tcpOrientationVector);
  w.write(raw.maximumTcpOrientationDeviation);
  writeAll(w, raw.maxJointSpeed);
  // Revolutions are written as whole 32-bit integers ahead of the angles, for the lower bounds
  // first and then for the upper ones.
  for (int32_t r : raw.minJointRevolutions) w.write(r);
  writeAll(w, raw.minJointPosition);
  for (int32_t r : raw.maxJointRevolutions) w.write(r);
  writeAll(w, raw.maxJointPosition);
}

void DynamicSafetyConf::writeBody(IBufferWriter& w) const {
  // Below version 5.9 the body is empty, although serialize() still writes the two version bytes.
  if (!versionAtLeast(version(), 5, 9)) return;
  const ISafetyCRC& s = setup();
  const uint8_t count = s.getNumberOfEnabledSafetyDevices();
  w.write(count);
  // With no enabled device the body ends after the single count byte; index, UUID and checksum
  // follow only for a non-zero count.
  if (count == 0) return;
  w.write(s.getSafetyDeviceIndex());
  for (uint8_t i = 0; i < 16; ++i) w.write(s.getSafetyDeviceUuidByte(i));
  w.write(s.getSafetyDeviceChecksum());
}

void SafetyPlaneWithIOConf::writeBody(IBufferWriter& w) const {
  // Below version 5.12 the body is empty, as in DynamicSafetyConf.
  if (!versionAtLeast(version(), 5, 12)) return;
  const ISafetyCRC& s = setup();
  const TriggerPlanes& planes = s.getPlanesWithIO();
  w.write(planes.getRestrictsElbowBits());
  w.write(planes.getRestrictsToolFlangeBits());
  const SafetyIOConfiguration& io = s.getSafetyIOConfiguration();
  const std::vector<RawLimitPlane>& raw = planes.getRawPlanes();
  const RawLimitPlane none;
  // The I/O bytes are interleaved with the planes: four floats, then up to four optional bytes,
  // then the next plane. Plane 3 takes its bytes from table entries 19, 27, 51 and 59.
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    writeRawPlane(w, i < raw.size() ? raw[i] : none);
    writeIOEntry(w, io, io::PLANE_INPUT_A + i);
    writeIOEntry(w, io, io::PLANE_INPUT_B + i);
    writeIOEntry(w, io, io::PLANE_OUTPUT_A + i);
    writeIOEntry(w, io, io::PLANE_OUTPUT_B + i);
  }
}

// --- robot packages --------------------------------------------------------

void RobotConfiguration0::serialize(IBufferWriter& w) const {
  // Robot packages write no version bytes and take no setup guard, since they read just the robot
  // model.
  w.write(firstByte_);
  // Values are grouped by parameter and not by joint: six a, six d, six alpha and six home
  // offsets, 24 floats in all.
  for (const double* values : {dh_->getA(), dh_->getD(), dh_->getAlpha(), dh_->getHomeOffsets()}) {
    for (std::size_t j = 0; j < kJointCount; ++j) writeFloat(w, values[j]);
  }
  const double* directions = dh_->getJointDirections();
  for (std::size_t j = 0; j < kJointCount; ++j) w.write(directionByte(directions[j]));
  const math::Vector6d masses = link_->getMasses();
  for (std::size_t j = 0; j < kJointCount; ++j) writeFloat(w, masses[j]);
  const std::array<math::Vector3d, 6> centres = link_->getCentersOfMass();
  for (const math::Vector3d& c : centres) {
    for (std::size_t k = 0; k < 3; ++k) writeFloat(w, c[k]);
  }
}

void RobotConfiguration1::serialize(IBufferWriter& w) const {
  const std::array<math::Matrix3d, 6> inertia = link_->getInertiaMatrices();
  for (const math::Matrix3d& m : inertia) {
    // Row by row, nine floats per joint, so the six matrices take 54 floats before the three
    // geometry values.
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) writeFloat(w, m(r, c));
    }
  }
  writeFloat(w, geometry_->getRadiusWrist3());
  writeFloat(w, geometry_->getRadiusLowerArm());
  writeFloat(w, geometry_->getOffsetX3LowerArm());
}

void RobotConfiguration2::serialize(IBufferWriter& w) const {
  const math::Vector3d offset = geometry_->getElbowOffset();
  for (std::size_t k = 0; k < 3; ++k) writeFloat(w, offset[k]);
  writeFloat(w, geometry_->getElbowRadius());
  // Stands in for a joint the configuration returns as null, so the record of that joint is still
  // written and the later joints keep their place.
  const JointParameters none;
  for (int j = 0; j < static_cast<int>(kJointCount); ++j) {
    const JointParameters* p = joints_->getJoint(j);
    const JointParameters& joint = p != nullptr ? *p : none;
    // The joint size goes through the same truncating and clamping conversion as a direction,
    // giving one signed byte.
    w.write(directionByte(static_cast<double>(joint.size)));
    writeFloat(w, joint.gear_ratio);
    writeFloat(w, joint.torque_max);
    for (double t : joint.temperature_model_parameters) writeFloat(w, t);
    writeFloat(w, joint.rotor_inertia);
  }
}

// --- checksums -------------------------------------------------------------

void ConfigurationCRCs::serialize(IBufferWriter& w) const {
  const SetupReadGuard guard(*setup_);
  w.write(version_->getMajor());
  w.write(version_->getMinor());
  serializeForCrc(w);
}

void ConfigurationCRCs::serializeForCrc(IBufferWriter& w) const {
  const SetupReadGuard guard(*setup_);
  // The safety parameter checksum comes first, the robot configuration checksum second.
  w.write(setup_->getSafetyParametersChecksum());
  w.write(config_->getRobotConfigChecksum());
}

// --- construction ------------------------------------------------------------

SafetyPackageSources makeSafetyPackageSources(const ISafetyCRC& setup,
                                              const configuration::IConfigConf& config,
                                              const configuration::IDhConf& dh,
                                              const configuration::IGeometryConf& geometry,
                                              const configuration::IJointConf& joints,
                                              const configuration::ILinkConf& link,
                                              uint8_t robotTypeByte) {
  // Just addresses are stored, so the setup and the configuration objects have to outlive the
  // sources and the packages made from them.
  SafetyPackageSources sources;
  sources.setup = &setup;
  sources.config = &config;
  sources.dh = &dh;
  sources.geometry = &geometry;
  sources.joints = &joints;
  sources.link = &link;
  sources.robotTypeByte = robotTypeByte;
  return sources;
}

// The id is the package number and selects the concrete class; an id without a case gives a null
// pointer. src.setup is dereferenced before the switch, so it must be set even for the robot
// packages 8 to 10.
std::unique_ptr<ISafetyPackage> createSafetyPackage(int id, const SafetyPackageSources& src) {
  const ISafetyCRC& setup = *src.setup;
  switch (id) {
    case 0: return std::make_unique<SafetyUserParameters0>(setup);
    case 1: return std::make_unique<SafetyUserParameters1>(setup);
    case 2: return std::make_unique<NormalModeLimits0>(setup);
    case 3: return std::make_unique<NormalModeLimits1>(setup);
    case 4: return std::make_unique<ReducedModeLimits0>(setup);
    case 5: return std::make_unique<ReducedModeLimits1>(setup);
    case 6: return std::make_unique<DynamicSafetyConf>(setup);
    case 7: return std::make_unique<SafetyPlaneWithIOConf>(setup);
    case 8: return std::make_unique<RobotConfiguration0>(*src.dh, *src.link, src.robotTypeByte);
    case 9: return std::make_unique<RobotConfiguration1>(*src.geometry, *src.link);
    case 10: return std::make_unique<RobotConfiguration2>(*src.geometry, *src.joints);
    case 11: return std::make_unique<ConfigurationCRCs>(*src.config, setup, setup.getVersion());
    default: return nullptr;
  }
}

std::vector<std::unique_ptr<ISafetyPackage>> createSafetyPackages(const SafetyPackageSources& src) {
  std::vector<std::unique_ptr<ISafetyPackage>> packages;
  packages.reserve(kPackageCount);
  // The position in the vector equals the package id. Raising kPackageCount without adding a case
  // above would put null pointers into the vector.
  for (int id = 0; id < kPackageCount; ++id) packages.push_back(createSafetyPackage(id, src));
  return packages;
}

}  // namespace safetypackages
}  // namespace safety
