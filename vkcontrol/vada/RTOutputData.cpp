/*
 * Fills one big-endian output record per control cycle by walking the robot device, the runtime
 * environment and the registers in a fixed order, with a cursor that advances by the size of each
 * value. The sequence of write calls is itself the record layout, so adding, removing or
 * reordering one shifts the fields after it. The time stamp check and the momentum both look back
 * one cycle through the state struct, so the caller has to pass the same one each time. Values
 * that only an arm device supplies become zeros elsewhere, which keeps those fields at their
 * width. The byte count is compared with the output registry at the end.
 */
#include "vkcontrol/vada/RTOutputData.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "utility/Log.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/Momentum.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"
#include "vkcontrol/vada/RTDataExchange.h"

namespace vada {

namespace {

// In seconds. It is the time step of the momentum, goes into the record in milliseconds as 2.0,
// and with a margin of 1e-5 is the largest time stamp step accepted without a warning.
constexpr double kControlPeriod = 0.002;

// Appends fields in record order.
class RecordWriter {
 public:
  // Both pointers start at the record; p_ moves with each write while start_ stays, so written()
  // is the distance between them. Nothing here knows the buffer's end, so the caller must provide
  // room for the whole record.
  explicit RecordWriter(uint8_t* record) : p_(record), start_(record) {}

  void f64(double v) {
    be::putF64(p_, v);
    p_ += 8;
  }
  void u64(uint64_t v) {
    be::putU64(p_, v);
    p_ += 8;
  }
  void u32(uint32_t v) {
    be::putU32(p_, v);
    p_ += 4;
  }
  void i32(int32_t v) {
    be::putI32(p_, v);
    p_ += 4;
  }
  void u8(uint8_t v) { *p_++ = v; }
  template <std::size_t N>
  void vec(const math::FixedVector<N>& v) {
    for (std::size_t i = 0; i < N; ++i) f64(v[i]);
  }
  void vec6(const double (&v)[6]) {
    for (double x : v) f64(x);
  }
  // Holds the place of a field of six doubles, 48 bytes, that has no source, so that later fields
  // stay at their offsets.
  void zeros6() {
    for (int i = 0; i < 6; ++i) f64(0.0);
  }
  uint8_t* at() { return p_; }
  // Moves past bytes that someone else has put at at(). The register block is written this way,
  // and its bytes then count in written() like the others.
  void skip(int32_t n) { p_ += n; }
  int32_t written() const { return static_cast<int32_t>(p_ - start_); }

 private:
  uint8_t* p_;
  uint8_t* start_;
};

// Taking the getter as a member function pointer lets one null test serve the arm readings that
// are a Vector6d, voltages and torques as well as currents. Without an arm the default vector
// still fills 48 bytes.
math::Vector6d currentsOr(dev::RealRobotDevice* arm, math::Vector6d (dev::RealRobotDevice::*get)()) {
  return arm != nullptr ? (arm->*get)() : math::Vector6d();
}

// The external-axes positions: the bus first, then every axis group whose
// positions are available adds them at its joint indices. An index outside
// 0-5 or a group with fewer positions than indices is skipped and logged
// once.
void externalAxes(dev::IRobotDevice& device, double (&target)[6], double (&actual)[6]) {
  // The caller passes both arrays uninitialised and the groups below add to them with +=, so they
  // have to be cleared first.
  for (int i = 0; i < 6; ++i) target[i] = actual[i] = 0.0;
  actin::ExternalAxesBus& bus = device.getExternalAxesBus();
  bus.activeImpl().getTargetPositions(target);
  bus.activeImpl().getActualPositions(actual);
  const actin::interfaces::IAxisGroup& groups = device.getAxisGroup();
  if (groups.getAxisGroupCount() == 0) return;  // nothing to ask, nothing allocated
  // One flag for the whole process, shared by all groups and later cycles, so a lasting
  // configuration mistake does not fill the log at the cycle rate.
  static bool reported = false;
  for (const std::string& name : groups.getGroupNames()) {
    const std::optional<std::vector<double>> positions = groups.getGroupPositions(name);
    // A group without positions in this cycle adds nothing, and its axes keep what the bus gave.
    if (!positions) continue;
    const std::vector<uint32_t> indices = groups.getGroupJointIndices(name);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      // Tested before either array is indexed. With indices {1, 7} and positions {0.5, 0.2}, axis
      // 1 gains 0.5, and the second entry is skipped because 7 is above 5.
      if (indices[k] > 5 || k >= positions->size()) {
        if (!reported)
          utility::log(utility::LOG_ERROR, "%s - axis group %s has an entry outside the six external axes",
                       "collectRTOutputData", name.c_str());
        reported = true;
        continue;
      }
      // A group supplies a single position per axis, so the same value goes into the target and
      // the actual sums. Two groups naming the same axis add up.
      target[indices[k]] += (*positions)[k];
      actual[indices[k]] += (*positions)[k];
    }
  }
}

}  // namespace

// Modes 1 to 5 set the bit one below their number, and 8 and 9 set the bit of their own number.
// Modes 6 and 7 set bit 5 or 6 together with bit 7, which 15, 17 and 20 set alone. Mode 6 thus
// gives 32 + 128 = 160. Any other mode, 0 included, gives no bits.
uint32_t safetyStatusBitsOf(int32_t safetyMode) {
  switch (safetyMode) {
    case 1:
      return 1u << 0;
    case 2:
      return 1u << 1;
    case 3:
      return 1u << 2;
    case 4:
      return 1u << 3;
    case 5:
      return 1u << 4;
    case 6:
      return (1u << 5) | (1u << 7);
    case 7:
      return (1u << 6) | (1u << 7);
    case 8:
      return 1u << 8;
    case 9:
      return 1u << 9;
    case 15:
    case 17:
    case 20:
      return 1u << 7;
    default:
      return 0;
  }
}

int32_t collectRTOutputData(kinematics::Dynamics& dynamics, runtime::IRTDataFacilitator& machine,
                            RTDataExchange& hub, uint8_t* record, RTOutputCollectionState& state) {
  // Tested before the first dereference and before anything is written, so when this throws, the
  // record and the state are unchanged.
  if (machine.getRobotDevice() == nullptr) throw std::runtime_error("no robot device");
  dev::IRobotDevice& device = *machine.getRobotDevice();
  dev::IRobotDeviceExtension& extension = dev::extensionOf(device);
  // The operations only an arm device has; other devices report zeros.
  dev::RealRobotDevice* arm = dynamic_cast<dev::RealRobotDevice*>(&device);
  runtime::IRuntimeEnvironment& environment = machine.getEnvironment();
  const configuration::RobotKinematicModel& model = machine.getKinematicModel();
  // A local copy, so the mass, centre of gravity and inertia written further down come from the
  // same payload.
  const configuration::PayloadData payload = environment.getPayload();
  RecordWriter w(record);

  // 1. The time stamp, with its check against the previous one.
  const double timestamp = device.getTimestamp();
  if (state.first) state.previousTimestamp = timestamp;
  // A stamp of exactly 0.0 is not checked, though it still becomes the previous one. For others, a
  // step of 0.002 passes quietly, while 0.004 exceeds the limit of 0.00201 and is logged.
  if (timestamp != 0.0) {
    if (timestamp == state.previousTimestamp) {
      // The limiter is asked only while the stamp stands still. If it refuses 499 times, the next
      // line it allows reports 499 more and sets the count back to zero.
      if (!state.unchangedTimestampLines.allow()) {
        ++state.unchangedTimestampsLeftOut;
      } else if (state.unchangedTimestampsLeftOut == 0) {
        utility::log(utility::LOG_WARNING, "collectRTOutputData() - time stamp not changed: %f", timestamp);
      } else {
        utility::log(utility::LOG_WARNING,
                     "collectRTOutputData() - time stamp not changed: %f (%" PRIu64 " more since the last report)",
                     timestamp, state.unchangedTimestampsLeftOut);
        state.unchangedTimestampsLeftOut = 0;
      }
    } else if (timestamp - state.previousTimestamp > kControlPeriod + 1e-5)
      utility::log(utility::LOG_WARNING, "collectRTOutputData() - Non-consecutive time stamp: %f with diff %f",
                   timestamp, timestamp - state.previousTimestamp);
  }
  state.previousTimestamp = timestamp;
  w.f64(timestamp);

  // These readings are kept because later parts use them again: targetQ for the momentum, actualQ
  // and actualQd for the elbow. The derived values therefore match the joint values in the same
  // record.
  const math::Q targetQ = device.getTargetQ(1);
  const math::Q actualQ = device.getActualQ();
  const math::Vector6d actualQd = device.getActualQd();
  w.vec(targetQ.toVector());
  w.vec(device.getTargetQd(1));
  w.vec(device.getTargetQdd(1));
  w.vec(currentsOr(arm, &dev::RealRobotDevice::getTargetCurrents));
  w.vec(device.getTargetMoment());
  w.vec(actualQ.toVector());
  w.vec(actualQd);
  w.vec(currentsOr(arm, &dev::RealRobotDevice::getActualCurrents));
  w.vec(currentsOr(arm, &dev::RealRobotDevice::getJointControlOutput));
  const math::Vector6d actualTcpPose = device.getActualTcpPose();
  w.vec(actualTcpPose);
  w.vec(device.getActualTcpSpeed());
  w.vec(device.getTcpWrench());
  w.vec(device.getTargetTcpPose(1));
  w.vec(device.getTargetTcpSpeed(1));
  w.u64(device.getDigitalInputBits());
  w.vec(device.getJointTemperatures());
  w.f64(device.getControllerTimer());
  w.f64(kControlPeriod * 1000.0);
  w.i32(device.getRobotMode().getReportedRobotMode());
  for (int j = 0; j < 6; ++j) w.i32(arm != nullptr ? arm->getJointMode(j) : 0);
  // Read once and used twice, here and for the safety status bits, so the two fields cannot
  // disagree. The getSafetyMode() value written after the elbow fields is a separate reading.
  const int32_t safetyMode = device.getReportedSafetyMode();
  w.i32(safetyMode);
  w.vec(device.getCurrentWindow());
  w.vec(device.getToolAccelerometer());
  for (int j = 0; j < 6; ++j) w.u32(0);  // motor commutation positions: no device reports them
  w.f64(machine.getSpeedScaling());
  w.f64(machine.getTargetSpeedFraction());

  // 2. The momentum from this and the previous cycle's target positions.
  if (state.first) state.previousTargetQ = actualQ;
  w.f64(kinematics::computeMomentum(dynamics.getLinkConf(), model, targetQ, state.previousTargetQ,
                                    math::Transform3d(), device.getPayloadCog(), device.getPayloadMass(),
                                    kControlPeriod));
  // Must follow the computation above, which needs the old value.
  state.previousTargetQ = targetQ;
  // Cleared only here, because both the time stamp part and the momentum part test it.
  state.first = false;

  w.u32(arm != nullptr ? arm->getActiveCommandMode() : 0u);
  // The step through uint8_t keeps only the low eight bits, so a value of -1 goes out as 255 and
  // not as 4294967295.
  w.u32(arm != nullptr ? static_cast<uint32_t>(static_cast<uint8_t>(arm->getScbPendingCommand())) : 0u);
  w.f64(arm != nullptr ? arm->getMainVoltage() : 0.0);
  w.f64(arm != nullptr ? arm->getRobotVoltage() : 0.0);
  w.f64(arm != nullptr ? arm->getRobotCurrent() : 0.0);
  w.vec(currentsOr(arm, &dev::RealRobotDevice::getJointVoltages));
  w.u64(device.getDigitalOutputBits());
  w.u32(static_cast<uint32_t>(machine.getRunState()));
  const kinematics::CalibLinks links = model.getCalibratedLinks();
  w.vec(kinematics::forwardKinematicsElbow(actualQ, links).translation);
  w.vec(kinematics::elbowPosition(actualQ, actualQd, links));
  w.i32(device.getSafetyMode());

  // 3. robot_status_bits.
  uint32_t robotStatus = 0;
  // Power on covers every mode with the arm powered, running included.
  if (device.getRobotMode().isPoweredOnOrArmActive()) robotStatus |= 1u << 0;
  if (machine.isProgramRunning(true)) robotStatus |= 1u << 1;
  if (environment.getControlState() == 1) robotStatus |= 1u << 2;
  // Bit 3, the safety control board's status flag, has no source here.
  w.u32(robotStatus);

  // 4. safety_status_bits (bit 11, the safety part's flag, has no source).
  uint32_t safetyStatus = safetyStatusBitsOf(safetyMode);
  // The stop flag does not follow from the mode, so it is added to the mode's bits: mode 1 while
  // stopped gives 1 + 1024 = 1025.
  if (device.getSafetyStopAccessor().isStopped()) safetyStatus |= 1u << 10;
  w.u32(safetyStatus);

  // Four domains packed into one word, inputs in bits 0 and 1, outputs in bits 2 and 3. The mask
  // with 1 keeps a larger value from spilling into its neighbour's bit. Domains 1, 0, 0, 1 give 1
  // + 8 = 9.
  w.u32(static_cast<uint32_t>((device.getStandardAnalogInputDomain(0) & 1) |
                              ((device.getStandardAnalogInputDomain(1) & 1) << 1) |
                              ((device.getAnalogOutputDomain(0) & 1) << 2) |
                              ((device.getAnalogOutputDomain(1) & 1) << 3)));
  w.f64(device.getStandardAnalogInput(0));
  w.f64(device.getStandardAnalogInput(1));
  w.f64(device.getStandardAnalogOutput(0));
  w.f64(device.getStandardAnalogOutput(1));
  w.f64(arm != nullptr ? arm->getIoCurrent() : 0.0);
  w.u32(device.getEuromapInputBits());
  w.u32(device.getEuromapOutputBits());
  w.f64(extension.getEuromapVoltage());
  w.f64(extension.getEuromapCurrent());
  w.u32(arm != nullptr ? static_cast<uint32_t>(arm->getToolMode()) : 0u);
  w.u32(static_cast<uint32_t>((device.getToolAnalogInputDomain(0) & 1) |
                              ((device.getToolAnalogInputDomain(1) & 1) << 1)));
  w.f64(device.getToolAnalogInput(0));
  w.f64(device.getToolAnalogInput(1));
  w.i32(device.getToolOutputVoltage());
  w.f64(device.getToolOutputCurrent());
  w.f64(arm != nullptr ? arm->getToolTemperature() : 0.0);
  w.f64(device.getTcpForceScalar());
  w.f64(environment.getJointPositionDeviationRatio());
  w.f64(environment.getCollisionDetectionRatio());
  // Input or output k becomes bit k. Only an answer above zero counts as high, so a negative one
  // is written as low.
  uint64_t configurableIn = 0, configurableOut = 0;
  for (unsigned k = 0; k < 8; ++k) {
    if (device.getConfigurableDigitalInput(k) > 0) configurableIn |= uint64_t{1} << k;
    if (device.getConfigurableDigitalOutput(k) > 0) configurableOut |= uint64_t{1} << k;
  }
  w.u64(configurableIn);
  w.u64(configurableOut);
  w.vec(device.getEstimatedTcpWrench());
  w.vec(extension.getExternalJointTorques());
  // The sensor's raw record by position: channels Z0-Z3 and T0-T3, the
  // reference and the temperature; the temperature leads the block.
  dev::RawSampleValues raw{};
  if (arm != nullptr) raw = arm->getForceTorqueSensor().getRawSample();
  w.f64(raw[9]);
  for (int i = 0; i < 9; ++i) w.f64(raw[i]);
  w.vec(arm != nullptr ? arm->getForceTorqueSensor().getWrench() : math::Vector6d());
  // 5. The wrench gravity causes at the sensor, for the flange orientation
  // in the base frame: the actual TCP rotation times the transposed TCP
  // offset rotation.
  const math::Transform3d tcpOffset = device.getTcpOffset();
  if (arm != nullptr) {
    // The TCP rotation is the flange rotation times the offset rotation, and the transpose of a
    // rotation is its inverse, so this product cancels the offset. With both the TCP and the
    // offset turned 90 degrees about z, the flange comes out unturned.
    const math::Rotation3d flange = math::Transform3d(actualTcpPose).rotation * tcpOffset.rotation.transpose();
    w.vec(arm->getForceTorqueSensor().getGravityWrench(flange, device.getPayloadCog(), device.getPayloadMass()));
  } else {
    w.zeros6();
  }
  w.vec(arm != nullptr ? arm->getForceTorqueSensor().getZeroOffset() : math::Vector6d());
  w.vec(device.getGearTorsions());
  // Two constants fill a double and an integer field, 12 bytes together.
  w.f64(-1.0);
  w.i32(-1);
  // These come from the environment's payload, while the momentum and the gravity wrench above use
  // the device's payload values.
  w.f64(payload.getMass());
  w.vec(payload.getCenterOfGravity());
  w.vec(tcpOffset.toPose());
  // The fields so far are 4 or 8 bytes wide, so after these three single bytes the register block
  // starts off a 4-byte boundary. Values from here on should be read bytewise, not through a cast
  // pointer.
  w.u8(static_cast<uint8_t>(device.getToolOutputMode()));
  w.u8(static_cast<uint8_t>(device.getToolDigitalOutputMode(0)));
  w.u8(static_cast<uint8_t>(device.getToolDigitalOutputMode(1)));

  // 7. The register block.
  w.skip(machine.getRegisters().serialize(w.at()));

  w.vec(payload.getInertia());
  const runtime::Setpoint setpoint = device.getSetpointRecord();
  w.i32(setpoint.targetCode);
  w.i32(setpoint.originDetail[0]);
  // 6. script_control_line.
  uint32_t line = 0;
  // Zero is written while no program is loaded or a start is still pending.
  if (environment.isProgramLoaded() && !machine.isProgramStartPending())
    line = static_cast<uint32_t>(environment.getCurrentLine());
  w.u32(line);
  w.i32(device.getEncoderCount(0));
  w.i32(device.getEncoderCount(1));
  for (int i = 0; i < 4; ++i) w.zeros6();  // custom_0 to custom_3
  // Link forces and torques: no source in the device layer here.
  for (int i = 0; i < 5; ++i) w.zeros6();
  safety::ComplianceResult compliance;
  // Without a checker the default-constructed result is written, so the three fields are present
  // either way.
  if (safety::ComplianceH5* checker = environment.getComplianceChecker())
    compliance = static_cast<const safety::Compliance&>(*checker).getComplianceResult();
  w.i32(compliance.getReason());
  w.i32(compliance.getIndex());
  w.u32(compliance.getReasonBits());
  // The tool flange wrench: no source in the device layer here.
  w.zeros6();
  // 8. The external axes.
  double targetExternal[6], actualExternal[6];
  externalAxes(device, targetExternal, actualExternal);
  w.vec6(targetExternal);
  w.vec6(actualExternal);
  const runtime::IControlMode* controlMode = environment.getControlMode();
  w.u32(controlMode != nullptr ? static_cast<uint32_t>(controlMode->getMode()) : 0u);
  w.f64(arm != nullptr ? arm->getEnergyConsumed() : 0.0);
  w.f64(arm != nullptr ? arm->getBrakingEnergyDissipated() : 0.0);
  w.vec(device.getActualTcpAcceleration());
  w.vec(device.getTargetTcpAcceleration(1));
  w.vec(currentsOr(arm, &dev::RealRobotDevice::getJointTorquesFromCurrents));

  // 9. The record must be exactly the registry's.
  const int32_t expected = hub.getVariableManager().getOutputRegistry().getTotalSize();
  // Writing a 4-byte value where 8 bytes are registered would give 3783 instead of 3787 and end
  // here. Two swapped fields of equal size keep the total, so the order has to be compared with
  // the registry by hand.
  if (w.written() != expected) {
    utility::log(utility::LOG_ERROR, "%s - RTData (%d bytes) does NOT match expected size (%d bytes)!",
                 "collectRTOutputData", w.written(), expected);
    std::fputs("collectRTOutputData() calling exit(1)\n", stderr);
    std::exit(1);
  }
  return w.written();
}

}  // namespace vada
