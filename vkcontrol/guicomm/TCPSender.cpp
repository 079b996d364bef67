/*
 * Builds a robot state package once per cycle and streams it to the connected clients, together
 * with queued robot messages and Modbus information. A new client gets its introduction from
 * addClient, waits in a pending list, and is admitted by the sender's own loop between two cycles,
 * so the stream never cuts into an introduction. Admission raises flags that make the next package
 * carry the sub-packages otherwise left out while nothing changes. The configuration and the
 * pending list are each guarded by a mutex, while the cached kinematics and payload are used by
 * the package builder without one.
 */
#include "vkcontrol/guicomm/TCPSender.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "message/MessageQueue.h"
#include "message/MessageTable.h"
#include "message/PackageWriter.h"
#include "message/RuntimeMessageQueue.h"
#include "message/SafetyVersionMessage.h"
#include "message/VersionMessage.h"
#include "message/VkControlInfoMessage.h"
#include "net/ServerSocket.h"
#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"
#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"
#include "vkcontrol/guicomm/ClientTypes.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/startup/CommandLineOptions.h"
#include "vkcontrol/startup/Version.h"

namespace guicomm {

namespace {

// One sub-package written in place at the writer's position of the state
// package: its own int32 length (written by finish) and its type.
class SubPackage {
 public:
  // The writer starts at the current position, but position itself moves only in the destructor.
  // Two of these must therefore never be alive at once on the same package, or the second would
  // overwrite the first; that is why each sub-package below has its own block.
  SubPackage(uint8_t* packageStart, size_t& position, uint8_t type)
      : writer_(packageStart + position), position_(position) {
    writer_.u8(type);
  }
  // Closes the sub-package and advances the shared position by its length, so the next one starts
  // right behind it. Leaving the scope is what commits the bytes.
  ~SubPackage() { position_ += writer_.finish(); }
  message::PackageWriter& operator*() { return writer_; }
  message::PackageWriter* operator->() { return &writer_; }

 private:
  message::PackageWriter writer_;
  // A reference to the caller's position, which must outlive this object.
  size_t& position_;
};

uint8_t flag(bool b) { return b ? 1 : 0; }

// A client that is gone before its introduction is peer-driven: bounded.
utility::LogLimiter& introductionLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();  // outlives every sender
  return *limiter;
}

void sixDoubles(message::PackageWriter& w, const std::array<double, 6>& v) {
  for (double d : v) w.f64(d);
}
void sixDoubles(message::PackageWriter& w, const math::Vector6d& v) {
  for (size_t i = 0; i < 6; ++i) w.f64(v[i]);
}

// The reported links as a kinematic link set (no geometry: the elbow
// offset is zero).
kinematics::Links linksOf(const StateStreamConfiguration& c) {
  kinematics::LinkArray links;
  for (int i = 0; i < 6; ++i) {
    const size_t j = static_cast<size_t>(i);
    links[j] = kinematics::Link(i, c.dhTheta[j], c.dhA[j], c.dhD[j], c.dhAlpha[j]);
  }
  return kinematics::Links(links, nullptr, nullptr);
}

// Compares just the fields that sub-package 5 is made from. A difference elsewhere, such as in a
// joint limit, does not cause the kinematics to be sent again; a field added to that sub-package
// has to be added here too.
bool sameKinematics(const StateStreamConfiguration& a, const StateStreamConfiguration& b) {
  return a.calibrationStatus == b.calibrationStatus && a.calibrationChecksums == b.calibrationChecksums &&
         a.secondChecksums == b.secondChecksums && a.dhA == b.dhA && a.dhD == b.dhD && a.dhAlpha == b.dhAlpha &&
         a.dhTheta == b.dhTheta;
}

}  // namespace

TCPSender::TCPSender(runtime::IClientInterfaceMachine& machine, const StateStreamConfiguration& configuration,
                     IntroductionPackages primaryIntroduction)
    : machine_(machine), configuration_(configuration), primaryIntroduction_(std::move(primaryIntroduction)) {
  setPacing(PACE_BATCH, PACE_PAUSE_US);
}

TCPSender::~TCPSender() = default;

// Replaces the whole configuration under the lock under which buildStatePackage copies it, so a
// package never mixes values of two configurations.
void TCPSender::setConfiguration(const StateStreamConfiguration& configuration) {
  utility::AutoLock lock(configurationMutex_);
  configuration_ = configuration;
}

// Sends the version, safety version and control information in this order, then the extra packages
// for a primary client. The chain of && stops at the first send that fails, and false tells
// addClient that the client did not get everything.
bool TCPSender::sendIntroduction(BidirectionalTCPConnection* connection) {
  uint8_t buffer[message::Message::MAX_SIZE] = {};
  int32_t retries = RETRY_BUDGET;
  net::ServerSocket& socket = connection->getSocket();
  // Each message is serialized into the one shared buffer, so it has to be sent before the next is
  // built.
  auto send = [&](const message::Message& m) {
    const size_t length = m.serialize(buffer);
    return socket.sendall(buffer, length, retries, RETRY_PAUSE_US);
  };
  dev::RealRobotDevice* arm = machine_.getRealRobotDevice();
  const uint8_t safetyVersion = arm != nullptr ? static_cast<uint8_t>(arm->getSafetyVersionValue()) : 0;
  // The version message carries the marketing version (-m), as the VADA
  // version reply and the Modbus version registers do.
  bool ok = send(message::VersionMessage("VkControl", static_cast<uint8_t>(getMarketingVersionMajor()),
                                         static_cast<uint8_t>(getMarketingVersionMinor()),
                                         static_cast<int32_t>(getMarketingVersionPatch()), getBuildDate())) &&
            send(message::SafetyVersionMessage(safetyVersion)) &&
            send(message::VkControlInfoMessage(
                static_cast<int32_t>(getSoftwareVersionMajor()), static_cast<int32_t>(getSoftwareVersionMinor()),
                static_cast<int32_t>(getSoftwareVersionPatch()), getSoftwareVersionSuffix(), getBuildDate(),
                isRunningSimulated()));
  if (ok && isPrimaryClientType(connection->getClientType()) && primaryIntroduction_) {
    // The callback is asked for package 0, 1, 2 and so on, each written into the same buffer,
    // until it returns length 0. With two packages it is called three times.
    for (size_t i = 0; ok; ++i) {
      const size_t length = primaryIntroduction_(i, buffer);
      if (length == 0) break;
      ok = socket.sendall(buffer, length, retries, RETRY_PAUSE_US);
    }
  }
  return ok;
}

// Runs the whole introduction before the connection enters pending_. On either kind of failure the
// method returns early and the client is never queued: an incomplete introduction ends the
// connection here, while an exception only notes that it is discontinued.
void TCPSender::addClient(BidirectionalTCPConnection* connection) {
  try {
    if (!sendIntroduction(connection)) {
      utility::logLimited(introductionLines(), 0, "TCPSender: introduction to %s not sent whole, client closed",
                          clientTypeName(connection->getClientType()));
      connection->end();
      return;
    }
  } catch (const net::SocketException& e) {
    // The peer is gone already; its receiver reads what it sent before and
    // then ends the connection.
    utility::logLimited(introductionLines(), 0, "TCPSender: %s", e.what());
    connection->noteDiscontinued();
    return;
  }
  utility::AutoLock lock(pendingMutex_);
  pending_.push_back(connection);
}

// A client can be pending or already admitted, so both places are searched. The order matters:
// admission moves clients from pending_ to the base class under pendingMutex_, so looking in
// pending_ first cannot miss one that moves in between. The other way round, a client admitted
// between the two steps would be found in neither and stay in the stream.
void TCPSender::removeClient(BidirectionalTCPConnection* connection, bool markDisconnected) {
  {
    utility::AutoLock lock(pendingMutex_);
    auto it = std::find(pending_.begin(), pending_.end(), connection);
    if (it != pending_.end()) {
      if (markDisconnected) connection->markDisconnected();
      pending_.erase(it);
    }
  }
  MultiTCPSender::removeClient(connection, markDisconnected);
}

// Moves the waiting clients into the stream; run calls it between cycles, so a new client begins
// with a complete state package. The lock is held over the whole move, so that removeClient never
// sees a client halfway.
void TCPSender::admitPendingClients() {
  utility::AutoLock lock(pendingMutex_);
  for (BidirectionalTCPConnection* connection : pending_) {
    // Both flags make the next package carry kinematics, configuration data and payload, which a
    // new client has not seen. The package is common to all clients, so the older ones receive
    // them again as well.
    configurationFlag_.store(true);
    payloadFlag_.store(true);
    MultiTCPSender::addClient(connection);
  }
  pending_.clear();
}

// Fills outputBuffer_ with one package and returns its length, header included. The sub-packages
// are not in numeric order, and some depend on mode, change or a flag, so a reader has to go by
// each one's length and type rather than by a fixed offset.
size_t TCPSender::buildStatePackage() {
  StateStreamConfiguration config;
  {
    // The lock covers the copy alone, so setConfiguration does not wait while the devices are read
    // and the package is built.
    utility::AutoLock lock(configurationMutex_);
    config = configuration_;
  }
  // The calibration record may change while the controller runs (a new
  // calibration, the joints' report of their checksums): read each cycle.
  runtime::IClientInterfaceMachine::CalibrationInfo calibration;
  // When this returns false, the calibration values of the stored configuration stay in use. The
  // overrides go into the local copy, so configuration_ is left as it was set.
  if (machine_.getCalibrationInfo(calibration)) {
    config.calibrationStatus = calibration.status;
    config.calibrationChecksums = calibration.checksums;
    config.secondChecksums = calibration.secondChecksums;
  }
  // So may the links ("dh set value", an applied calibration): the
  // kinematics sub-package carries the current kinematic model's links.
  runtime::IClientInterfaceMachine::KinematicLinks current;
  if (machine_.getKinematicLinks(current)) {
    config.dhTheta = current.theta;
    config.dhA = current.a;
    config.dhD = current.d;
    config.dhAlpha = current.alpha;
  }
  dev::IRobotDevice* robot = machine_.getRobotDevice();
  dev::IRobotDevice* active = machine_.getActiveDevice();
  dev::RealRobotDevice* arm = machine_.getRealRobotDevice();
  // After this fallback a null active implies a null robot, so the checks on active below cover
  // both. The arm pointer is independent and is tested separately wherever it is used.
  if (active == nullptr) active = robot;
  const bool simulated = isRunningSimulated();

  uint8_t* out = outputBuffer_;
  // The first four bytes are kept for the total length, which is known only at the end, and the
  // fifth holds the package type.
  size_t position = 5;
  out[4] = message::kPackageTypeRobotState;

  const int32_t activeMode = active != nullptr ? active->getRobotMode().getInternalMode() : 0;
  // Read once and used for the joint data, the dexterity and the elbow position, so all three
  // describe the same instant.
  const math::Q actualQ = active != nullptr ? active->getActualJointPositions() : math::Q();
  const kinematics::Links links = linksOf(config);
  // Read once, so that the running and paused flags below come from one state and cannot both be
  // set.
  const int32_t runState = machine_.getRunState();

  {  // 0 robot mode data
    SubPackage s(out, position, 0);
    s->u64(robot != nullptr ? robot->getTimestampUs() : 0);
    s->u8(flag(simulated || (robot != nullptr && robot->isPresent())));
    // Also 1 when no separate active device exists, because active was then set to robot above.
    s->u8(flag(active == robot));
    // Power on covers every mode with the arm powered, running included.
    s->u8(flag(robot != nullptr && robot->getRobotMode().isPoweredOnOrArmActive()));
    s->u8(flag(robot != nullptr && robot->getSafetyStopAccessor().isAnyEmergencyStopped()));
    s->u8(flag(robot != nullptr && robot->getSafetyStopAccessor().isProtectiveStopped()));
    // Stopping, pausing, resuming and retracting count as running too. PAUSED does not: it sets
    // the next flag alone.
    s->u8(flag(runState == runtime::run_state::STOPPING || runState == runtime::run_state::RUNNING ||
               runState == runtime::run_state::PAUSING || runState == runtime::run_state::RESUMING ||
               runState == runtime::run_state::RETRACTING));
    s->u8(flag(runState == runtime::run_state::PAUSED));
    s->u8(static_cast<uint8_t>(active != nullptr ? active->getRobotMode().getReportedMode() : 0));
    s->u8(static_cast<uint8_t>(machine_.getControlMode()));
    s->f64(machine_.getTargetSpeedFraction());
    s->f64(machine_.getSpeedScaling());
    s->f64(machine_.getTargetSpeedFractionLimit());
    s->u8(machine_.getSpeedLimitHandlerState());
  }
  {  // 1 joint data
    SubPackage s(out, position, 1);
    const math::Vector6d q = actualQ.toVector();
    const math::Vector6d qt = active != nullptr ? active->getTargetJointPositions(0).toVector() : math::Vector6d();
    const math::Vector6d qd = active != nullptr ? active->getActualJointSpeeds() : math::Vector6d();
    const math::Vector6d current = arm != nullptr ? arm->getActualCurrents() : math::Vector6d();
    const math::Vector6d temperature = robot != nullptr ? robot->getJointTemperatures() : math::Vector6d();
    const math::Vector6d voltage = arm != nullptr ? arm->getJointVoltages() : math::Vector6d();
    // Each joint takes three doubles, four floats and one byte, 41 bytes. Six joints make 246, and
    // 251 with the length and type in front.
    for (unsigned j = 0; j < 6; ++j) {
      s->f64(q[j]);
      s->f64(qt[j]);
      s->f64(qd[j]);
      s->f32(static_cast<float>(current[j]));
      s->f32(static_cast<float>(temperature[j]));
      s->f32(static_cast<float>(voltage[j]));
      // A constant zero that still takes its four bytes: without it the mode byte and every later
      // joint would shift.
      s->f32(0.0f);
      s->u8(static_cast<uint8_t>(arm != nullptr ? arm->getJointMode(static_cast<int>(j)) : 0));
    }
  }
  {  // 4 Cartesian information
    SubPackage s(out, position, 4);
    sixDoubles(*s, active != nullptr ? active->getActualTcpPose() : math::Vector6d());
    sixDoubles(*s, active != nullptr ? active->getTcp().toPose() : math::Vector6d());
  }
  // 5 kinematics information
  if (!kinematicsCached_ || !sameKinematics(config, cachedKinematics_) || configurationFlag_.load()) {
    SubPackage s(out, position, 5);
    bool mismatch = false;
    for (size_t i = 0; i < 6; ++i) {
      s->u32(config.calibrationChecksums[i]);
      mismatch = mismatch || config.calibrationChecksums[i] != config.secondChecksums[i];
    }
    sixDoubles(*s, config.dhTheta);
    sixDoubles(*s, config.dhA);
    sixDoubles(*s, config.dhD);
    sixDoubles(*s, config.dhAlpha);
    // Status 2 is reported as 1 as soon as one checksum differs from its second value, even if the
    // other five agree. Any other status goes out unchanged, mismatch or not.
    s->u32(config.calibrationStatus == 2 && mismatch ? 1 : config.calibrationStatus);
    // Stores the configuration with its own status, not the adjusted one just written, so that the
    // comparison in the next cycle is like with like.
    cachedKinematics_ = config;
    kinematicsCached_ = true;
  }
  {  // 9 external joint torques
    SubPackage s(out, position, 9);
    sixDoubles(*s, active != nullptr ? active->getJointTorques() : math::Vector6d());
  }
  if (activeMode != 0 && active != nullptr && robot != nullptr) {  // 3 controller board data
    SubPackage s(out, position, 3);
    s->i32(static_cast<int32_t>(active->getDigitalInputBits()));
    s->i32(static_cast<int32_t>(active->getDigitalOutputBits()));
    s->u8(static_cast<uint8_t>(active->getStandardAnalogInputDomain(0)));
    s->u8(static_cast<uint8_t>(active->getStandardAnalogInputDomain(1)));
    // The cast limits the value to float precision although eight bytes are written: 0.1 goes out
    // as about 0.1000000015.
    s->f64(static_cast<float>(active->getStandardAnalogInput(0)));
    s->f64(static_cast<float>(active->getStandardAnalogInput(1)));
    s->u8(static_cast<uint8_t>(active->getAnalogOutputDomain(0)));
    s->u8(static_cast<uint8_t>(active->getAnalogOutputDomain(1)));
    s->f64(static_cast<float>(active->getStandardAnalogOutput(0)));
    s->f64(static_cast<float>(active->getStandardAnalogOutput(1)));
    s->f32(static_cast<float>(robot->getControllerTemperature()));
    s->f32(static_cast<float>(arm != nullptr ? arm->getRobotVoltage() : 0.0));
    s->f32(static_cast<float>(arm != nullptr ? arm->getRobotCurrent() : 0.0));
    s->f32(static_cast<float>(arm != nullptr ? arm->getIOCurrent() : 0.0));
    s->u8(static_cast<uint8_t>(robot->getReportedSafetyMode()));
    s->u8(flag(robot->getReducedModeState()));
    // This byte tells the reader whether the next four fields are present. They add 16 bytes, so
    // the position of everything after them depends on it.
    s->u8(flag(config.euromap67Enabled));
    if (config.euromap67Enabled) {
      s->u32(robot->getEuromapInputBits());
      s->u32(robot->getEuromapOutputBits());
      s->f32(static_cast<float>(arm != nullptr ? arm->getEuromap24VVoltage() : 0.0));
      s->f32(static_cast<float>(arm != nullptr ? arm->getEuromap24VCurrent() : 0.0));
    }
    s->i32(arm != nullptr ? arm->getSafetyConfigurationValue11() : 0);
    s->u8(static_cast<uint8_t>(arm != nullptr ? arm->getOperationalMode() : 0));
    s->u8(flag(robot->getEnablingDeviceState()));
    s->u8(static_cast<uint8_t>(robot->getSafetyMode()));
  }
  {  // 2 tool data
    SubPackage s(out, position, 2);
    s->u8(static_cast<uint8_t>(active != nullptr ? active->getToolAnalogInputDomain(0) : 0));
    s->u8(static_cast<uint8_t>(active != nullptr ? active->getToolAnalogInputDomain(1) : 0));
    s->f64(static_cast<float>(active != nullptr ? active->getToolAnalogInput(0) : 0.0));
    s->f64(static_cast<float>(active != nullptr ? active->getToolAnalogInput(1) : 0.0));
    s->f32(static_cast<float>(robot != nullptr ? dev::extensionOf(*robot).getToolSupplyVoltage() : 0.0));
    s->u8(static_cast<uint8_t>(robot != nullptr ? robot->getToolVoltage() : 0));
    s->f32(static_cast<float>(robot != nullptr ? robot->getToolOutputCurrent() : 0.0));
    s->f32(static_cast<float>(arm != nullptr ? arm->getToolTemperature() : 0.0));
    s->u8(static_cast<uint8_t>(arm != nullptr ? arm->getToolMode() : 0));
  }
  // Testing and clearing are one atomic step, so a request raised just afterwards is kept for the
  // next package instead of being lost.
  if (configurationFlag_.exchange(false)) {  // 6 configuration data
    SubPackage s(out, position, 6);
    // Limits are interleaved joint by joint, minimum then maximum, and so are speed and
    // acceleration in the next loop.
    for (size_t j = 0; j < 6; ++j) {
      s->f64(config.jointMinimum[j]);
      s->f64(config.jointMaximum[j]);
    }
    for (size_t j = 0; j < 6; ++j) {
      s->f64(config.jointMaxSpeed[j]);
      s->f64(config.jointMaxAcceleration[j]);
    }
    s->f64(config.defaultJointSpeed);
    s->f64(config.defaultJointAcceleration);
    s->f64(config.defaultToolSpeed);
    s->f64(config.defaultToolAcceleration);
    s->f64(config.equivalentRadius);
    // The link parameters follow as whole arrays in the order a, d, alpha, theta, whereas
    // sub-package 5 puts theta first. The two sequences must not be unified.
    sixDoubles(*s, config.dhA);
    sixDoubles(*s, config.dhD);
    sixDoubles(*s, config.dhAlpha);
    sixDoubles(*s, config.dhTheta);
    s->u32(6);
    s->u32(config.robotType + 3);
    s->u32(config.robotType);
    s->u32(3);
  }
  {  // 7 force mode data
    SubPackage s(out, position, 7);
    // Six zero doubles hold their places in front of the dexterity, which is the seventh value.
    for (int i = 0; i < 6; ++i) s->f64(0.0);
    // The dexterity: det(J^T J) at the actual joint positions.
    const math::Transform3d tcp = active != nullptr ? active->getTcp() : math::Transform3d();
    // The determinant falls to zero as the arm nears a singular position. It uses the links from
    // the current kinematic model, so it follows a calibration applied while running.
    s->f64(kinematics::jacobianGramDeterminant(actualQ, tcp, links));
  }
  {  // 8 additional information
    SubPackage s(out, position, 8);
    s->u8(flag(!simulated && robot != nullptr && robot->getTeachPendantButtonState() != 0));
    s->u8(flag(machine_.isFreedriveButtonEnabled()));
    s->u8(flag(machine_.isFreedriveIOEnabled()));
    s->u8(robot != nullptr ? dev::extensionOf(*robot).getTeachPendantState() : 0);
  }
  if (activeMode != 0 && activeMode != 1) {  // 10 safety data
    SubPackage s(out, position, 10);
    s->i32(arm != nullptr ? arm->getSafetyConfigurationValue11() : 0);
    s->u8(static_cast<uint8_t>(arm != nullptr ? arm->getOperationalMode() : 0));
    s->u8(flag(robot != nullptr && robot->getEnablingDeviceState()));
    const math::Transform3d elbow = kinematics::forwardKinematicsElbow(actualQ, links);
    for (size_t i = 0; i < 3; ++i) s->f64(elbow.translation[i]);
    s->f64(config.elbowRadius);
  }
  {  // 11 tool communication information
    SubPackage s(out, position, 11);
    const dev::ToolCommunicationSettings tool =
        active != nullptr ? active->getToolCommunicationSettings() : dev::ToolCommunicationSettings{};
    s->u8(flag(active != nullptr && active->getToolCommunicationState() == 1));
    s->u32(static_cast<uint32_t>(tool.baudRate));
    s->u32(static_cast<uint32_t>(tool.parity));
    s->u32(static_cast<uint32_t>(tool.stopBits));
    s->f32(tool.rxIdleChars);
    s->f32(tool.txIdleChars);
  }
  {  // 12 tool mode information
    SubPackage s(out, position, 12);
    s->u8(static_cast<uint8_t>(active != nullptr ? active->getToolOutputMode() : 0));
    s->u8(static_cast<uint8_t>(active != nullptr ? active->getToolDigitalOutputMode(0) : 0));
    s->u8(static_cast<uint8_t>(active != nullptr ? active->getToolDigitalOutputMode(1) : 0));
  }
  if (machine_.isForceModeActive()) {  // 13 singularity information
    SubPackage s(out, position, 13);
    s->u8(machine_.getSingularitySeverity());
    s->u8(machine_.getSingularityType());
  }
  const runtime::IClientInterfaceMachine::Payload payload = machine_.getPayload();
  // The exchange has to stand first: with the comparison in front, a changed payload would skip
  // it, leave the flag raised and send the same payload again in the next package.
  if (payloadFlag_.exchange(false) || !(payload == cachedPayload_)) {  // 14 payload
    SubPackage s(out, position, 14);
    s->f64(payload.mass);
    for (double d : payload.cog) s->f64(d);
    sixDoubles(*s, payload.inertia);
    cachedPayload_ = payload;
  }
  {  // 15 raw robot mode
    SubPackage s(out, position, 15);
    s->u8(static_cast<uint8_t>(activeMode));
  }
  // After a reset the counter goes from 0 to 10 over ten packages that leave the energy out, and
  // the next one carries it: one package in eleven.
  if (energyCounter_.load() > 9) {  // 16 energy
    energyCounter_.store(0);
    SubPackage s(out, position, 16);
    s->f64(arm != nullptr ? arm->getEnergyConsumed() : 0.0);
    s->f64(arm != nullptr ? arm->getBrakingEnergyDissipated() : 0.0);
  } else {
    energyCounter_.fetch_add(1);
  }
  // Writes the total length into the reserved bytes, most significant first. It counts these four
  // bytes too: a length of 1252 becomes 0, 0, 4, 228.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(position >> (24 - 8 * i));
  return position;
}

// Looks for a waiting message without removing it. The list of queues must match the one in
// sendQueuedMessages: a queue missing here would not by itself lead to its messages being sent.
bool TCPSender::hasQueuedMessages() {
  message::RuntimeMessageQueue& queue = machine_.getRuntimeMessageQueue();
  const std::vector<message::MessageQueue*> rings = {&queue.getMainQueue(), &queue.getLowPriorityQueue(),
                                                      machine_.getEnvironmentMessageQueue(),
                                                      machine_.getRtDataMessageQueue()};
  const auto [index, oldest] = message::selectOldest(rings);
  return index >= 0 && oldest != nullptr;
}

// Drains the queues in order of age across all of them, taking the oldest message each time, until
// selectOldest finds none.
void TCPSender::sendQueuedMessages(int32_t& retries) {
  message::RuntimeMessageQueue& queue = machine_.getRuntimeMessageQueue();
  const std::vector<message::MessageQueue*> rings = {&queue.getMainQueue(), &queue.getLowPriorityQueue(),
                                                      machine_.getEnvironmentMessageQueue(),
                                                      machine_.getRtDataMessageQueue()};
  for (;;) {
    const auto [index, oldest] = message::selectOldest(rings);
    if (index < 0) break;
    try {
      sendMessage(*oldest, retries, RETRY_PAUSE_US);
    } catch (const std::exception& e) {
      // A message that cannot be serialised on its own (it belongs in a
      // serialised list) is dropped, not allowed to end the stream.
      utility::log(0, "TCPSender: message dropped: %s", e.what());
    }
    // The pop comes after the send, which still reads the message through the pointer. It also
    // runs after a failure; otherwise the same message would be chosen again and the loop would
    // never end.
    rings[static_cast<size_t>(index)]->pop();
  }
}

void TCPSender::cycle() {
  const size_t length = buildStatePackage();
  if (length > OUTPUT_BUFFER_SIZE) {
    const std::string dashes(99, '-');
    auto padded = [](std::string text) {
      if (text.size() < 99) text.append(99 - text.size(), '-');
      return text;
    };
    std::fprintf(stderr, "%s\n%s\n-- Trying to send %zu bytes, but outbuffer only has %zu bytes available\n%s\n%s\n",
                 dashes.c_str(), padded("-- TCPSender sending too many bytes! ").c_str(), length,
                 OUTPUT_BUFFER_SIZE, padded("-- Allocate more space in outbuffer ").c_str(), dashes.c_str());
    std::fputs("TCPSender::run() calling exit(-2)\n", stderr);
    std::exit(-2);
  }
  // The state package and the Modbus information go to every client each
  // cycle: their pauses share the budget, spread over both loops.
  const size_t pauses = PACE_BUDGET_US / PACE_PAUSE_US;
  // The batch grows with the number of clients so that the pauses fit the budget; the factor 2
  // stands for the two loops. If the budget allowed 20 pauses, 1000 clients would give batches of
  // 2000 / 20 + 1 = 101, and 2000 sends fill only 19 of them. The added 1 also keeps the
  // rounded-down division from giving a batch too small.
  setPacing(std::max<size_t>(PACE_BATCH, 2 * clientCount() / pauses + 1), PACE_PAUSE_US);
  beginPacedCycle(PACE_BUDGET_US);
  int32_t retries = RETRY_BUDGET;
  // Updated before the branch because both ways of sending use it.
  modbusInfo_.update(machine_.getModbusStatusReport());
  // A message queued after this check, when it found none, waits for the next cycle. Both branches
  // keep the Modbus information behind the state package.
  if (!hasQueuedMessages()) {
    // Without robot messages between them, the state package and the
    // Modbus information go out in one send to each client: with thousands
    // of clients the sends are what the cycle's time goes to.
    const size_t tail = modbusInfo_.serialize(messageBuffer_);
    sendToAllWithPrimaryTail(outputBuffer_, length, messageBuffer_, tail, retries, RETRY_PAUSE_US);
  } else {
    sendToAll(outputBuffer_, length, retries, RETRY_PAUSE_US);
    sendQueuedMessages(retries);
    sendMessage(modbusInfo_, retries, RETRY_PAUSE_US);
  }
  machine_.getRuntimeMessageQueue().clearPendingFlags();
}

void* TCPSender::run() {
  // A send to thousands of clients takes tens of milliseconds: below the
  // control cycle where it runs at normal priority too.
  utility::runBelowControlCycle();
  while (!isShutdownRequested()) {
    // The period runs from the cycle's start: the time the cycle takes
    // (its sends to thousands of clients, their pacing pauses) is part of
    // it, so that the stream keeps its rate. The sleep is cut into short
    // steps so that a stop is seen at once.
    const auto started = std::chrono::steady_clock::now();
    cycle();
    // The period is read anew each cycle, so a change applies from the next wait. With a period of
    // 100 ms, a cycle of 30 ms leaves 70 ms of sleep; one of 120 ms leaves none, and the next
    // starts at once without making up the lost time.
    const auto until = started + std::chrono::microseconds(cycleSleepUs_.load());
    for (auto now = std::chrono::steady_clock::now(); !isShutdownRequested() && now < until;
         now = std::chrono::steady_clock::now())
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(5)));
    // Stands after the wait, so clients that arrived during the cycle or the sleep are all in
    // place for the next package.
    admitPendingClients();
  }
  return nullptr;
}

}  // namespace guicomm
