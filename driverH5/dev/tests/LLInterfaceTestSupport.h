#pragma once
// A link to the arm's electronics on the repository's sample configuration,
// against the bus emulator in lockstep with the arm's board models: the
// boards, handlers and queues a real arm device would hand the link, and a
// cycle helper that plays the 500 Hz runtime (two bus frames, then read and
// send).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/bootloader/NullBootLoader.h"
#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/IBoardFileHandler.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/LLInterface.h"
#include "driverH5/dev/OperationalModeHandler.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/Safety.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/dev/tests/JointsTestSupport.h"
#include "driverH5/safety/Setup.h"
#include "platform/vkbus_emulator/BoardModels.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace linktest {

using namespace dev;

inline std::filesystem::path sampleFolder() {
  std::string path = __FILE__;
  return path.substr(0, path.rfind("/driverH5/")) + "/config";
}

// The sample configuration loaded as the controller loads it.
struct SampleConfiguration {
  SampleConfiguration() {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(sampleFolder()))
      fs::copy_file(entry.path(), fs::path(vktest::confDir()) / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    fs::copy_file(sampleFolder() / "safety.conf", fs::path(vktest::vkConfDir()) / "safety.conf",
                  fs::copy_options::overwrite_existing);
    // The emulated energy eater is not of the sample's type: its check is off.
    std::string main = vktest::readFile(vktest::confDir() + "/vkcontrol.conf");
    const std::string key = "ignore_energy_eater_type = 0";
    if (const auto at = main.find(key); at != std::string::npos)
      main.replace(at, key.size(), "ignore_energy_eater_type = 1");
    vktest::writeFile(vktest::confDir() + "/vkcontrol.conf", main);
    configuration.setConfigurationFolder(vktest::confDir());
    configuration.loadMainConfiguration(vktest::confDir() + "/vkcontrol.conf");
    configuration.loadJoints();
    model = std::make_unique<configuration::RobotKinematicModel>(&configuration, &configuration, &configuration);
    setup = std::make_unique<safety::Setup>(model.get());
  }

  Configuration configuration;
  std::unique_ptr<configuration::RobotKinematicModel> model;
  std::unique_ptr<safety::Setup> setup;
};

struct DriverMessage {
  uint32_t code;
  uint32_t subCode;
  uint32_t argument;
};

// Everything the real arm device owns around the link, and the link.
struct LinkRig {
  // sensor: the arm's force/torque sensor (null: the arm's own stand-in).
  explicit LinkRig(bool withEmulator = true, std::unique_ptr<IForceTorqueSensor> sensor = nullptr) {
    utility::resetStopStateForTest();
    utility::resetControllerTimeForTest();
    RobotModeHandler::resetSharedPreviousModeForTest();
    if (withEmulator) {
      platform::vkbus::BusEmulator::Options busOptions;
      busOptions.drainTime = std::chrono::microseconds(50);
      bus = std::make_unique<platform::vkbus::BusEmulator>(vktest::busDir(), busOptions);
      // The sample's robot type has no base filter board: the chain is the
      // six joints and the tool, as the link's map builds it.
      std::array<int8_t, 16> map;
      map.fill(-1);
      for (int node : {0, 13, 14, 15}) map[static_cast<size_t>(node)] = static_cast<int8_t>(node);
      for (int node = 1; node <= 7; ++node) map[static_cast<size_t>(node)] = static_cast<int8_t>(node);
      bus->setNetworkMap(map);
      boards = platform::vkbus::ArmBoards::attach(*bus);
      boards->silenceBoard(11, 0x7FFFFFFF);
    }
    armDynamics = std::make_unique<kinematics::Dynamics>(sample.configuration, sample.configuration, *sample.model,
                                                         configuration::WristInertiaFloor{},
                                                         sample.configuration.getJointAccelerationLimits());
    jointModel = std::make_unique<configuration::JointModel>(&sample.configuration, &sample.configuration);
    arm = std::make_unique<RobotArm>(dev::RobotArmInputs{*armDynamics, *sample.model, sample.configuration,
                                                         motionFilter, *jointModel, sample.configuration,
                                                         &sample.configuration, &driverMessages, nullptr,
                                                         dev::ToolParameters{}, std::move(sensor)});
    scb = std::make_unique<SCB>(sample.configuration, &driverMessages);
    immi = std::make_unique<IMMI>(*sample.setup);
    safetyModeHandler = std::make_unique<dev::safetymode::SafetyModeHandler>(
        scb.get(), sample.setup.get(), &arm->getTool(), &arm->getBaseFilterBoard(), &arm->getCableExtenders(),
        &driverMessages);
    scb->setSafetyModeHandler(safetyModeHandler.get(), safetyModeHandler.get());
    arm->getTool().setFaultReport(safetyModeHandler.get());
    arm->getBaseFilterBoard().setFaultReport(safetyModeHandler.get());
    arm->getCableExtenders().setSafetyModeHandler(safetyModeHandler.get());
    safety = std::make_unique<Safety>(*sample.setup, *scb, tp, *safetyModeHandler, *safetyModeHandler, nullptr);
    robotMode = std::make_unique<RobotModeHandler>(sample.configuration, sample.configuration, sample.configuration);
    operationalMode = std::make_unique<OperationalModeHandler>(*sample.setup, *scb);

    options.bootLoader = &bootLoader;
    options.calibrationFileHandler = &calibrationFile;
    options.serialNumberHandler = &serialNumberFile;
    options.loggerSettings.port = 0;
    options.loggerSettings.ipv4Address = 0x7F000001;
    options.bootStatusPort = 0;
    options.bridges.anyFreePorts();
    // The metrics of this test's own folder: the process-wide folder is
    // read once, for whichever test came first.
    options.bridges.metricsFolder = dev::metricsFolderFrom(std::getenv("VKCONTROL_VARDIR"));
    // The tests step the bus at their own pace: a pause between two steps
    // is no stalled bus unless a test says so.
    options.stalledBusLimit = std::chrono::milliseconds(0);
  }

  ~LinkRig() {
    link.reset();
    utility::resetStopStateForTest();
  }

  dev::LLInterface& build() {
    link = std::make_unique<dev::LLInterface>(
        sample.configuration, sample.configuration, sample.configuration, sample.configuration, sample.configuration,
        sample.configuration, sample.configuration, *sample.model, configuration::WristInertiaFloor{}, uint8_t{3},
        sample.configuration, sample.configuration,
        cableExtenderConf != nullptr ? *cableExtenderConf
                                     : static_cast<configuration::ICableExtenderConf&>(sample.configuration),
        &compensationFile, *sample.setup, nullptr, vktest::busDir(), *safety, *safetyModeHandler,
        safetyModeHandler.get(), impact, *robotMode, *arm, *scb, tp, *immi, driverMessages, *jointModel,
        *operationalMode, options);
    return *link;
  }

  // Two bus frames (one control cycle), then the runtime's read and send.
  void cycle(int32_t commandMode = -1) {
    ASSERT_TRUE(bus->stepAndWaitForAnswer(std::chrono::milliseconds(500)));
    ASSERT_TRUE(bus->stepAndWaitForAnswer(std::chrono::milliseconds(500)));
    // A hand-off that the second frame released hands its state off with
    // the next one: the bus goes on by a frame, as a free-running bus
    // would, so that the read finds a state (a read on a joined bus waits
    // for one).
    dev::controldatabridge::ControlDataReceiver* receiver = link->getControlDataReceiver();
    if (receiver != nullptr && !receiver->isBusLost() && receiver->waitingStates() == 0) {
      ASSERT_TRUE(bus->stepAndWaitForAnswer(std::chrono::milliseconds(500)));
    }
    link->read();
    link->send(commandMode);
  }
  // Up to `limit` cycles until pred(); true when it became true.
  template <class Pred>
  bool cycleUntil(Pred pred, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (pred()) return true;
      cycle();
      if (::testing::Test::HasFatalFailure()) return false;
    }
    return pred();
  }

  // The driver messages queued so far (taken out of the queue).
  std::vector<DriverMessage> takeDriverMessages() {
    std::vector<DriverMessage> out;
    while (message::RobotDriverMessage* m = driverMessages.popFilled()) {
      out.push_back({m->getCode(), m->getSubCode(), m->getArgument()});
      driverMessages.release(m);
    }
    return out;
  }
  static size_t count(const std::vector<DriverMessage>& messages, uint32_t code, uint32_t subCode) {
    size_t n = 0;
    for (const auto& m : messages) n += (m.code == code && m.subCode == subCode) ? 1 : 0;
    return n;
  }

  std::unique_ptr<platform::vkbus::BusEmulator> bus;
  std::shared_ptr<platform::vkbus::ArmBoards> boards;
  SampleConfiguration sample;
  dev::LLInterface::DriverMessageQueue driverMessages{256};
  jointstest::CountingMotionFilter motionFilter;
  std::unique_ptr<kinematics::Dynamics> armDynamics;
  std::unique_ptr<configuration::JointModel> jointModel;
  std::unique_ptr<RobotArm> arm;
  std::unique_ptr<SCB> scb;
  TP tp;
  std::unique_ptr<IMMI> immi;
  std::unique_ptr<dev::safetymode::SafetyModeHandler> safetyModeHandler;
  std::unique_ptr<Safety> safety;
  dev::impactdetection::ImpactDetectionHandler impact;
  std::unique_ptr<RobotModeHandler> robotMode;
  std::unique_ptr<OperationalModeHandler> operationalMode;
  bootloader::NullBootLoader bootLoader;
  NullFileHandler<> calibrationFile;
  NullFileHandler<> compensationFile;
  NullSerialNumberFileHandler serialNumberFile;
  dev::LLInterfaceOptions options;
  // The link's cable extender configuration when set (else the sample's).
  configuration::ICableExtenderConf* cableExtenderConf = nullptr;
  std::unique_ptr<dev::LLInterface> link;
};

}  // namespace linktest
