#pragma once
// dev::ForceTorqueSensor: the controller's side of the six-axis force/torque
// sensor in the real arm's tool flange (the interface, the input record and
// the sensor of arms without one are in IForceTorqueSensor.h).
//
// Every cycle it takes the tool's raw readings (eleven values: the eight
// channels, the beta reading and two more), corrects the eight channels with
// its compensation model at the angle the tool reports, and feeds them to
// the current calibration model of its factory, which turns them into a
// wrench. On behalf of the arm it zeroes that wrench and subtracts the
// weights of the sensor and the payload (with the configured gravity). It
// runs a model handler while the arm is powered and the tool runs (sending
// the special command 64 with argument 4 to node 7, device 4 when it creates
// one), sends a calibration file's model to the tool on request, and
// verifies a calibration file against the model the tool sent, appending
// the verdict to that file:
//
//   "\n#<year-month-day hour:minute:second, local time> Verified with tool <verdict>\n"
//
// with the verdict "succeed", "failed as no model loaded from tool" or
// "failed". Calibration file names come from clients and must lie in the
// configuration folder (IConfigConf::getConfigurationFolder, else the
// VKCONTROL_CONFDIR / HOME rule).
//
// Threads: updateRawSample, updateModel, manageModelHandler and the wrench
// reads run in the device's cycle and never wait for a lock held elsewhere:
// the compensation is skipped for a cycle while a new compensation model is
// being installed, and the handler is managed on the next cycle while a
// command uses it. The commands (sendModelFileToTool,
// verifyCalibrationWithTool, setCompensationModel, getCompensationModel) run
// on the command threads.

#include <memory>

#include "driverH5/dev/ForceTorqueModelFactory.h"
#include "driverH5/dev/ForceTorqueModelHandler.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {
class IConfigConf;
class ILinkConf;
}  // namespace configuration

namespace dev {

class ForceTorqueSensor : public IForceTorqueSensor, public utility::NonCopyable {
 public:
  using DriverMessages = configuration::ForceTorqueModelFactory::DriverMessages;
  static constexpr uint8_t HANDLER_COMMAND = 64;
  static constexpr uint8_t HANDLER_COMMAND_ARGUMENT = 4;

  // The sensor's own mass (kg) and centre of gravity (m, sensor axes).
  struct SensorMass {
    double mass = 0.0;
    math::Vector3d centerOfGravity;
  };

  ForceTorqueSensor(DriverMessages* driverMessages, const configuration::IConfigConf* configuration,
                    const configuration::ILinkConf* linkConfiguration, const SensorMass& sensorMass);
  // Drops the model handler (unsubscribed, thread stopped) before the models.
  ~ForceTorqueSensor() override;

  bool isModelLoaded() const override;
  void zeroSensor(const math::Rotation3d& r, const math::Vector3d& payloadCog, double payloadMass) override;
  math::Vector6d getZeroOffset() const override;
  math::Vector6d getCompensatedWrench(const math::Rotation3d& r, const math::Vector3d& payloadCog,
                                      double payloadMass) const override;
  math::Vector6d getWrench() const override;
  math::Vector6d getGravityWrench(const math::Rotation3d& r, const math::Vector3d& payloadCog,
                                  double payloadMass) const override;
  void sendModelFileToTool(const std::string& path) override;
  void verifyCalibrationWithTool(const std::string& path) override;
  RawSampleValues getRawSample() const override { return published_.load(); }
  void updateRawSample(const ToolForceTorqueInput& input) override;
  std::string getToolId() const override;
  void setCompensationModel(const configuration::ForceTorqueCompensationModel& model) override;
  configuration::ForceTorqueCompensationModel getCompensationModel() const override;
  void updateModel() override;
  void manageModelHandler(lowlevelinterface::BasicDataSender& sender, lowlevelinterface::DataSender& dataSender,
                          datadatareader::DataDataProvider& provider, const IRobotMode& robotMode,
                          bool toolRunning) override;

  configuration::ForceTorqueModelFactory& getModelFactory() { return factory_; }
  bool hasModelHandler() const;
  // The handler while one exists (tests; the pointer is the cycle's).
  configuration::ForceTorqueModelHandler* getModelHandler() { return handler_.get(); }
  // The folder that client-named calibration files must lie in.
  std::string getConfinementFolder() const;
  // The lock of the compensation model (tests hold it to stand for an
  // installation in progress).
  utility::Mutex& getCompensationMutex() { return mutex_; }

 private:
  math::Vector3d gravity() const;

  DriverMessages* driverMessages_;
  configuration::ForceTorqueModelFactory factory_;
  // Guards the handler's existence: the cycle only tries it.
  mutable utility::Mutex handlerMutex_{"dev::ForceTorqueSensor::handler"};
  std::unique_ptr<configuration::ForceTorqueModelHandler> handler_;
  const configuration::IConfigConf* configuration_;
  const SensorMass sensorMass_;
  const configuration::ILinkConf* linkConfiguration_;
  RawSampleValues rawSample_{};  // the cycle's
  configuration::SeqLock<RawSampleValues> published_;
  configuration::ForceTorqueCompensationModel compensation_;  // guarded by mutex_
  mutable utility::Mutex mutex_{"dev::ForceTorqueSensor::ForceTorqueSensor"};
};

}  // namespace dev
