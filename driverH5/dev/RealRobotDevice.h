#pragma once
// dev::RealRobotDevice: the base of the devices that stand for a whole arm,
// the real one and the simulated hardware. It adds the operations of the
// arm's link life cycle, safety configuration, board values and board files
// (172-229, in this order) and the device's queue of driver messages for
// the clients.

#include <cstdint>
#include <string>

#include "driverH5/dev/AbstractRobotDevice.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"

namespace dev {

class RealRobotDevice : public AbstractRobotDevice {
 public:
  // Messages the driver queue holds before a producer's message is dropped.
  static constexpr uint32_t kDriverMessageCapacity = 256;

  RealRobotDevice();
  ~RealRobotDevice() override;

  virtual bool open() = 0;                                                             // 172
  // open, then restart; 1.
  virtual int initialize() = 0;                                                        // 173
  virtual bool isSafetyConfirmationPending() = 0;                                      // 174
  virtual void restart() = 0;                                                          // 175
  virtual void close() = 0;                                                            // 176
  virtual void shutdown() = 0;                                                         // 177
  // 0 disabled, 1 automatic, 2 manual.
  virtual int getOperationalMode() = 0;                                                // 178
  // The client code: 2 -> 1, 1 -> 0, anything else 2.
  virtual int getMappedOperationalMode() = 0;                                          // 179
  virtual int getSafetyVersionValue() = 0;                                             // 180
  virtual bool isSafetyIOEntry17Or19Configured() = 0;                                  // 181
  virtual bool isTeachPendantThreePositionEnablingType() = 0;                          // 182
  virtual int getScbSafetyState() = 0;                                                 // 183
  virtual void flushForShutdown() = 0;                                                 // 184
  virtual void setOperationalMode(int mode) = 0;                                       // 185
  virtual math::Vector6d getTargetCurrents() = 0;                                      // 186
  virtual math::Vector6d getActualCurrents() = 0;                                      // 187
  virtual math::Vector6d getJointTorquesFromCurrents() = 0;                            // 188
  // Joint 0-5, 6 the tool; 245 for another index.
  virtual int getJointMode(int joint) = 0;                                             // 189
  virtual math::Vector6d getJointControlOutput() = 0;                                  // 190
  virtual math::Vector6d getJointVoltages() = 0;                                       // 191
  virtual bool isToolAccelerometerUnavailable() = 0;                                   // 192
  virtual IForceTorqueSensor& getForceTorqueSensor() = 0;                              // 193
  virtual const IForceTorqueSensor& getForceTorqueSensor() const = 0;                  // 194
  virtual double getToolReservedValue() = 0;                                           // 195
  virtual int getToolMode() = 0;                                                       // 196
  virtual double getToolTemperature() = 0;                                             // 197
  virtual void runForceTorqueCompensationCommand(const std::string& command) = 0;      // 198
  virtual double getIOCurrent() = 0;                                                   // 199
  virtual double getRobotCurrent() = 0;                                                // 200
  virtual double getRobotVoltage() = 0;                                                // 201
  virtual double getMainVoltage() = 0;                                                 // 202
  virtual bool isForcedRunning() = 0;                                                  // 203
  virtual void setTcpForceTorqueInput(const math::Vector6d& wrench) = 0;               // 204
  virtual void setAccelerometerOverride(const math::Vector3d& acceleration) = 0;       // 205
  virtual double getEuromap24VVoltage() = 0;                                           // 206
  virtual double getEuromap24VCurrent() = 0;                                           // 207
  virtual int getJointExtraValue(int joint, int index, int16_t& value) = 0;            // 208
  virtual uint8_t getActiveCommandMode() = 0;                                          // 209
  virtual int getScbPendingCommand() = 0;                                              // 210
  virtual int resetTpUsb() = 0;                                                        // 211
  virtual bool useDedicatedCore() = 0;                                                 // 212
  virtual int getDedicatedCore() = 0;                                                  // 213
  virtual void requestPowerOffToFlashJointIds() = 0;                                   // 214
  virtual bool getSafetyModeMessage(message::SafetyModeMessage& message) = 0;          // 215
  virtual int getSafetyConfigurationValue11() = 0;                                     // 216
  virtual void setBaseLightSetting2(const BaseLightSetting& setting) = 0;              // 217
  // Energy totals in Wh since the device was built.
  virtual double getRobotEnergy() = 0;                                                 // 218
  virtual double getEnergyEaterEnergy() = 0;                                           // 219
  // Once per cycle: one cycle's energy at the present power.
  virtual void integrateRobotEnergy() = 0;                                             // 220
  virtual void integrateEnergyEaterEnergy() = 0;                                       // 221
  virtual int detectToolContact(const math::Vector3d& direction, double forceThreshold,
                                bool useThreshold) = 0;                                // 222
  virtual kinematics::Dynamics& getDynamics() = 0;                                     // 223
  virtual void reportCommunicationFailures() = 0;                                      // 224
  virtual void setFirmwareFolder(const std::string& folder) = 0;                       // 225
  virtual int setRobotSerialNumber(const std::string& serialNumber) = 0;               // 226
  virtual int setConfigCertificate(uint8_t networkAddress, const std::string& file) = 0;  // 227
  virtual int deleteBootloaderCertificate(uint8_t networkAddress) = 0;                 // 228
  virtual int clearFailedBrake(int joint) = 0;                                         // 229

  // Names other components use for the operations above.
  bool openLowLevelInterface() { return open(); }
  void closeLowLevelInterface() { close(); }
  void prepareShutdown() { flushForShutdown(); }
  int getSafetyBoardState() { return getScbSafetyState(); }
  bool fillSafetyModeMessage(message::SafetyModeMessage& message) { return getSafetyModeMessage(message); }
  double getIoCurrent() { return getIOCurrent(); }
  void setExternalToolAcceleration(const math::Vector3d& acceleration) { setAccelerometerOverride(acceleration); }
  void setExternalForceTorque(const math::Vector6d& wrench) { setTcpForceTorqueInput(wrench); }
  int getSafetyVersion() { return getSafetyVersionValue(); }
  double getEnergyConsumed() { return getRobotEnergy(); }
  double getBrakingEnergyDissipated() { return getEnergyEaterEnergy(); }

  // The queue producers put driver messages into (a full pool drops the
  // message); getMessage takes them out.
  utility::MessageQueue2<message::RobotDriverMessage>& getDriverMessageQueue() { return driverMessages_; }

 protected:
  // Copies the oldest queued message into out and gives its slot back;
  // false when none waits.
  bool takeDriverMessage(message::RobotDriverMessage& out);
  // Queues a copy of the message; false (the message dropped) when the
  // pool is empty.
  bool queueDriverMessage(const message::RobotDriverMessage& message);

 private:
  utility::MessageQueue2<message::RobotDriverMessage> driverMessages_{kDriverMessageCapacity};
};

}  // namespace dev
