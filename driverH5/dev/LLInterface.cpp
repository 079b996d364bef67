/*
 * Ties the controller's cycle to the arm's bus. The constructor wires the long-lived parts (boot
 * loader, servers, file handlers, board message subscribers) to process-wide providers, while
 * open(), close() and resetReaders() build and delete the readers that carry the bus traffic. In a
 * cycle the caller runs read(), which blocks for one record, spreads it over joints, tool and
 * boards and derives the robot mode, and then send(), which turns the same objects' state into a
 * robot command and the board commands. The two must alternate, as callBalance_ tells. Rebuilding
 * deletes what a cycle uses, so it first bars the cycle calls and waits until none is inside. A
 * lost and rejoined bus is tracked in a few flags that both halves and the power off share.
 */
#include "driverH5/dev/LLInterface.h"

#include <unistd.h>

#include <exception>
#include <vector>

#include "driverH5/bootloader/BootLoader.h"
#include "driverH5/bootloader/BootloaderStatusSocket.h"
#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/DataDataReaderDeprecated.h"
#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/DynamicsTorqueModel.h"
#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/FileHandler.h"
#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/IBoardFileHandler.h"
#include "driverH5/dev/IBoardRebooter.h"
#include "driverH5/dev/Rebooter.h"
#include "driverH5/dev/BootloaderCertificateUploadHandler.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/JointNetworkStatus.h"
#include "driverH5/dev/Joints.h"
#include "driverH5/dev/MessageLogWriter.h"
#include "driverH5/dev/OperationalModeHandler.h"
#include "driverH5/dev/PriorityDataReader.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/dev/RobotKinematicCalibrationFileHandlerV0.h"
#include "driverH5/dev/RobotSerialNumberFileHandler.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/Safety.h"
#include "driverH5/dev/SafetyConfigurationTransmitter.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/StopTorqueOverload.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/SpecialCommandProvider.h"
#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/dev/safetyAPIbridge/SafetyAPIbridge.h"
#include "driverH5/dev/datascope/DataScope.h"
#include "driverH5/dev/filesysmanager/FilesysSocket.h"
#include "driverH5/dev/metricsmanager/MetricsHandler.h"
#include "driverH5/dev/profisafebridge/ProfiSafeBridge.h"
#include "driverH5/dev/toolcommunication/ToolCommunicationControl.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/HardwareConfigurationDataSubscriber.h"
#include "vkcontrol/configuration/IBaseFilterBoardConf.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/JointCalibrationDataSubscriber.h"
#include "vkcontrol/configuration/JointInformationWriter.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/JointTorqueFrictionCoefficientsDataSubscriber.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace dev {

namespace {

using Device = shared::device::DeviceAddress_t;

// Compared with the boot loader's state. Reaching or leaving this value drives the rebuilding of
// the network map, and an active arm in this state is not checked for missing nodes.
constexpr int32_t BOOT_STATE_BOOTED = 4;
constexpr uint8_t SERIAL_NUMBER_MESSAGE_TYPE = 224;
// Key under which the acknowledgement provider sits at the special command provider. The
// constructor looks it up with this key first, so that a second link does not subscribe it twice.
constexpr int ACKNOWLEDGEMENT_ID = 254;
// Compared with the int8_t that the network map returns, before that value is cast to an unsigned
// address: after the cast, -1 would read as 255 and no longer match.
constexpr int32_t NO_NETWORK_ID = -1;
// A real file handler (not a stand-in) gets the joint configuration (null
// detaches it) and, when not yet there, its entry at the file-data provider.
void attachFileHandler(FileDataProvider& fileData, IBoardFileHandler* handler,
                       const configuration::IJointConf* joints) {
  // The cast gives null both for a null pointer and for a handler of another type, so either one
  // is left untouched.
  auto* fileHandler = dynamic_cast<FileHandler*>(handler);
  if (fileHandler == nullptr) return;
  fileHandler->setJointConfiguration(joints);
  // Detaching takes the joint configuration away but keeps the subscription. The provider
  // comparison is what lets a handler shared by successive links be attached again without a
  // second entry.
  if (joints != nullptr && fileHandler->getProvider() != &fileData) fileData.subscribe(*fileHandler);
}

// Board modes (Joints): 0 UNDEFINED, 1 NOT_RESPONDING, 232 CRITICAL_FAULT,
// 245 SELF_DIAGNOSTIC, 247 BOOTING, 252 FAULT.
bool isUnconfiguredJointMode(int32_t mode) {
  // configureJointsIfNeeded() sends the configuration to a joint in one of these modes. A joint in
  // another mode is passed over, even when its acknowledgement has not come.
  return mode == 0 || mode == 1 || mode == 232 || mode == 245 || mode == 247 || mode == 252;
}

uint64_t nowUs() { return utility::getControllerTimeUs(); }

// Copies the modes into plain integers. The copy stays as it was when the joints take the next
// record, which is how read() can compare the modes before and after.
std::array<int32_t, 6> jointModesOf(const Joints& joints) {
  std::array<int32_t, 6> modes{};
  const auto& raw = joints.getJointModes();
  for (size_t i = 0; i < 6; ++i) modes[i] = static_cast<int32_t>(raw[i]);
  return modes;
}

}  // namespace

// The control-data bridge raises its protective stops through the safety
// mode handler.
class LLInterface::StopSink : public controldatabridge::IProtectiveStopSink {
 public:
  // Holds a reference, so the modifier has to outlive the sink. The link makes one sink and hands
  // it to each new receiver.
  explicit StopSink(safetymode::ISafetyStopModifier& modifier) : modifier_(modifier) {}
  void protectiveStop(const errorcodes::ErrorBase& error, uint64_t controllerTimeUs) override {
    modifier_.protectiveStop(error, controllerTimeUs);
  }

 private:
  safetymode::ISafetyStopModifier& modifier_;
};

// The data scope stamps its samples with the start of cycle of the
// control-data receiver of the moment; while the receiver is rebuilt there
// is none (the scope then takes the controller clock).
class LLInterface::SocForwarder : public ISocProvider {
 public:
  // Null goes in before a receiver is deleted, the new receiver once it is complete. The atomic
  // covers the pointer and not the life of the receiver behind it, so whatever samples through
  // this object must have ended or been barred before the deletion.
  void setSource(ISocProvider* source) { source_.store(source); }
  bool hasSoc() override {
    // Loaded once into a local, so that the null test and the call use the same pointer even if
    // setSource() runs in between.
    ISocProvider* source = source_.load();
    return source != nullptr && source->hasSoc();
  }
  SocStamp getSoc() override {
    ISocProvider* source = source_.load();
    return source != nullptr ? source->getSoc() : SocStamp{};
  }

 private:
  std::atomic<ISocProvider*> source_{nullptr};
};

// One read() or send() inside the link: counted, so that close() can wait
// for it to leave before it deletes what it uses.
class LLInterface::CycleCall {
 public:
  // The count goes up before permitted() reads the bar, while barCycleCalls() sets the bar before
  // it reads the count. With the default ordering of atomics, either this call sees the bar or the
  // barring thread sees this call; the reverse order on either side would let both miss each
  // other.
  explicit CycleCall(LLInterface& link) : link_(link) { link_.cycleCallsInside_.fetch_add(1); }
  ~CycleCall() { link_.cycleCallsInside_.fetch_sub(1); }
  CycleCall(const CycleCall&) = delete;
  CycleCall& operator=(const CycleCall&) = delete;
  // Asked right before the receiver is used, not on entry. If the bar falls after the answer was
  // true, the call is still counted and the barring thread waits for it.
  bool permitted() const { return !link_.cycleCallsBarred_.load(); }

 private:
  LLInterface& link_;
};

// Returns with the bar set and no cycle call inside; the bar then stays until unbarCycleCalls().
// Calling it from within read() or send() would wait for the caller's own count and not come back.
void LLInterface::barCycleCalls(const char* operation) {
  cycleCallsBarred_.store(true);
  int waitedMs = 0;
  while (cycleCallsInside_.load() != 0) {
    usleep(1000);
    // The equality makes the warning appear once, after about 1000 sleeps of 1 ms. The wait itself
    // has no limit: a read() that is blocked in its receive holds it up until the receive returns.
    if (++waitedMs == 1000) {
      utility::log(utility::LOG_WARNING, "LLInterface::%s: waiting for the runtime thread to leave read and send",
                   operation);
    }
  }
}

namespace {

// The joints' torque bounds when no compliance checker limits them: each
// joint's torque_max.
class JointTorqueMaxLimitation : public controldatabridge::IForceLimitation {
 public:
  // The bounds are taken from the parameters at construction and returned unchanged, whatever
  // position or torques are asked about. A joint without parameters gets the bound 0.0.
  explicit JointTorqueMaxLimitation(const configuration::IJointConf& joints) {
    for (int i = 0; i < 6; ++i) {
      const ::JointParameters* joint = joints.getJoint(i);
      bounds_[static_cast<size_t>(i)] = joint != nullptr ? joint->torque_max : 0.0;
    }
  }
  math::Vector6d checkForceLimits(const math::Q&, const math::Vector6d&, const math::Vector6d&) override {
    return bounds_;
  }

 private:
  math::Vector6d bounds_{};
};

}  // namespace

// ---- building -----------------------------------------------------------------

LLInterface::LLInterface(configuration::IConfigConf& config, configuration::IDhConf& dh,
                         configuration::IGeometryConf& geometry, configuration::IJointConf& joints,
                         configuration::ILastConf& lastConf, configuration::ILinkConf& link,
                         const configuration::ILogHack& logHack, configuration::RobotKinematicModel& kinematicModel,
                         const configuration::WristInertiaFloor& robotTypeParameters, uint8_t robotTypeByte,
                         configuration::IToolConf& toolConf, configuration::IBaseFilterBoardConf& baseFilterBoardConf,
                         configuration::ICableExtenderConf& cableExtenderConf,
                         IBoardFileHandler* compensationFileHandler, safety::ISafetyCRC& setup,
                         controldatabridge::IForceLimitation* compliance, const std::string& busFolder, Safety& safety,
                         safetymode::SafetyModeHandler& safetyModeHandler,
                         datadatareader::IErrorMessageSubscriber* errorMessageSubscriber,
                         impactdetection::ImpactDetectionHandler& impactDetection, RobotModeHandler& robotModeHandler,
                         RobotArm& arm, SCB& scb, TP& teachPendant, IMMI& immi, DriverMessageQueue& driverMessages,
                         configuration::JointModel& jointModel, OperationalModeHandler& operationalModeHandler,
                         const LLInterfaceOptions& options)
    : config_(config),
      dh_(dh),
      jointConf_(joints),
      lastConf_(lastConf),
      link_(link),
      kinematicModel_(kinematicModel),
      robotTypeParameters_(robotTypeParameters),
      robotTypeByte_(robotTypeByte),
      toolConf_(toolConf),
      baseFilterBoardConf_(baseFilterBoardConf),
      cableExtenderConf_(cableExtenderConf),
      setup_(setup),
      compliance_(compliance),
      safety_(safety),
      safetyModeHandler_(safetyModeHandler),
      stopModifier_(safetyModeHandler),
      stopAccessor_(safetyModeHandler),
      robotModeHandler_(robotModeHandler),
      impactDetection_(impactDetection),
      arm_(arm),
      scb_(scb),
      teachPendant_(teachPendant),
      immi_(immi),
      driverMessages_(driverMessages),
      bootLoader_(options.bootLoader),
      calibrationFileHandler_(options.calibrationFileHandler),
      serialNumberHandler_(options.serialNumberHandler),
      compensationFileHandler_(compensationFileHandler),
      jointModel_(jointModel),
      operationalModeHandler_(operationalModeHandler),
      certificateHandler_(options.certificateHandler),
      socForwarder_(std::make_unique<SocForwarder>()),
      options_(options) {
  datadatareader::DataDataProvider* provider = datadatareader::DataDataProvider::getInstance();

  // 1. Dynamics, joint network status, configuration receivers, bus.
  dynamics_ = std::make_unique<kinematics::Dynamics>(jointConf_, link_, kinematicModel_, robotTypeParameters_,
                                                     jointConf_.getJointAccelerationLimits());
  // Built from *dynamics_, which therefore has to exist by now. Later the generator of the
  // control-data bridge gets this model by pointer, so it must stay in place across rebuilds of
  // the bridge.
  torqueModel_ = std::make_unique<controldatabridge::DynamicsTorqueModel>(*dynamics_);
  stopOverload_ = std::make_unique<controldatabridge::StopTorqueOverload>(jointConf_, link_, kinematicModel_,
                                                                          robotTypeParameters_);
  // After this step compliance_ is not null, and send() dereferences it without a test.
  if (compliance_ == nullptr) {
    ownForceLimitation_ = std::make_unique<JointTorqueMaxLimitation>(jointConf_);
    compliance_ = ownForceLimitation_.get();
  }
  jointNetworkStatus_ = std::make_unique<JointNetworkStatus>();
  calibrationSubscriber_ = std::make_unique<jointcalibration::JointCalibrationDataSubscriber>(
      &jointConf_, config_.getConfigurationFolder(), &jointModel_);
  frictionSubscriber_ = std::make_unique<configuration::JointTorqueFrictionCoefficientsDataSubscriber>(&jointConf_);
  hardwareSubscriber_ = std::make_unique<configuration::HardwareConfigurationDataSubscriber>(&jointConf_);
  busFolder_ = busFolder;
  // The map receives this link as its source of boards while the constructor is still running and
  // bootLoader_ may be null. getNetworkBoards() answers with an empty list in that state.
  networkMap_ = std::make_unique<lowlevelinterface::NetworkMap>(
      static_cast<const lowlevelinterface::INetworkBoardProvider&>(*this), jointConf_, toolConf_, baseFilterBoardConf_,
      cableExtenderConf_);
  // Needs the network map, and in turn supplies the senders, receivers and register files that the
  // parts below are built on. The order of these two lines is therefore fixed.
  communicationControl_ = std::make_unique<lowlevelinterface::CommunicationControl>(busFolder_, *networkMap_);

  // 2. The board message log.
  messageLogWriter_ = std::make_unique<messagehandler::MessageLogWriter>(
      driverMessages_, errorMessageSubscriber, &lastConf_, networkMap_.get(), &logHack, provider);

  // 3. Servers and the boot loader.
  const BridgeSettings& bridges = options_.bridges;
  // An empty folder in the settings selects the default metrics folder.
  metrics_ = std::make_unique<metricsmanager::MetricsHandler>(
      bridges.metricsFolder.empty() ? metricsmanager::getMetricsFolder() : bridges.metricsFolder);
  filesysSocket_ = std::make_unique<filesysmanager::FilesysSocket>(*communicationControl_, bridges.filesysPort);
  profiSafeBridge_ = std::make_unique<profisafebridge::ProfiSafeBridge>(
      *communicationControl_->getPriorityDataSender(), bridges.profiSafePort, bridges.profiSafeInterface);
  // read() adds one when it completes and send() takes one away, so a matched pair brings the
  // balance back to 0.
  callBalance_.store(0);
  // A boot loader passed in by the options is used but not owned. Whichever it is, bootLoader_
  // must be set before the status socket starts, since getBootState() and its neighbours forward
  // to it without a null test.
  if (bootLoader_ == nullptr) {
    ownBootLoader_ = std::make_unique<bootloader::BootLoader>(*communicationControl_, pauseHandler_, stopModifier_);
    bootLoader_ = ownBootLoader_.get();
  }
  // The boot status socket reads the link's status face (forwarded to the
  // boot loader).
  statusSocket_ = std::make_unique<bootloader::BootloaderStatusSocket>(
      static_cast<bootloader::IBootloaderStatusProvider&>(*this), options_.bootStatusPort);

  // 4. Rebooters, file handlers, joint information, node provider, special
  // command replies.
  standInRebooters_ = !options_.boardRebooters;
  // Without real rebooters the indices 0 to 5 are filled with null objects, so getRebooter() still
  // finds an entry for them. restart() tests the flag and does not run the reboot at all in that
  // case.
  if (!standInRebooters_) {
    rebooters_ = buildRebooters(RebooterContext{*this, *bootLoader_, *this, *communicationControl_, stopModifier_},
                                RebooterBoards{scb_, teachPendant_, immi_, setup_}, busFolder_, options_.kernelOps);
  } else {
    for (int32_t i = 0; i < 6; ++i) rebooters_[i] = std::make_unique<NullBoardRebooter>();
  }
  // The calibration copy on the joints is the process's one handler, shared
  // with the configuration's calibration reader.
  if (calibrationFileHandler_ == nullptr) calibrationFileHandler_ = RobotKinematicCalibrationFileHandlerV0::getInstance();
  // Here, as for the handlers around it, a null option is replaced by an object, owned by this
  // link or by the process. The idle checks, setSender() and step() can then be called without
  // null tests.
  if (serialNumberHandler_ == nullptr) {
    ownSerialNumberHandler_ = std::make_unique<RobotSerialNumberFileHandler>();
    serialNumberHandler_ = ownSerialNumberHandler_.get();
  }
  if (compensationFileHandler_ == nullptr) {
    ownCompensationFileHandler_ = std::make_unique<NullFileHandler<>>();
    compensationFileHandler_ = ownCompensationFileHandler_.get();
  }
  // A real compensation handler is stepped by its own thread.
  if (auto* compensation = dynamic_cast<FileHandler*>(compensationFileHandler_)) {
    // Stays null for a handler that is not a FileHandler, which is why the start and the stop of
    // this thread are conditional.
    compensationThread_ = std::make_unique<ForceTorqueCompensationHandlerThread>(*compensation);
  }
  jointInformationWriter_ =
      std::make_unique<configuration::JointInformationWriter>(&jointModel_, &config_, &jointConf_);
  nodeProvider_ = std::make_unique<datadatareader::DataDataNodeProvider>(*provider, SERIAL_NUMBER_MESSAGE_TYPE);
  preflashIdentifierSubscriber_ = std::make_unique<PreflashIdentifierSubscriber>();
  flashHashSubscriber_ = std::make_unique<FlashHashSubscriber>();
  // Just the handler made here is subscribed to the file data. One passed in through the options
  // is used as it comes.
  if (certificateHandler_ == nullptr) {
    auto certificates = std::make_unique<BootloaderCertificateUploadHandler>(*this, pauseHandler_);
    FileDataProvider::getInstance()->subscribe(*certificates);
    ownCertificateHandler_ = std::move(certificates);
    certificateHandler_ = ownCertificateHandler_.get();
  }

  // 5. Safety parameters: the process's one transmitter.
  safetyconfiguration::SafetyParameterFactory* factory = safetyconfiguration::SafetyParameterFactory::getInstance();
  // The factory gets this link's sender and configuration before it is asked for the transmitter.
  // The methods that read transmitter_ nevertheless allow for null.
  factory->injectDependencies(communicationControl_->getDataDataSender(), config_, dh_, geometry, jointConf_, link_,
                              robotTypeByte_, setup_);
  transmitter_ = factory->getTransmitter();

  // Board files: the file-data provider on the distribution (once per
  // process), the arm's file handlers on it.
  FileDataProvider* fileData = FileDataProvider::getInstance();
  // Both the distribution and the file-data provider belong to the process, so a link built later
  // finds this subscription in place and must not add it again.
  if (provider->getSubscriber(FILE_DATA_MESSAGE_TYPE) != fileData) provider->subscribe(fileData);
  for (IBoardFileHandler* handler : {calibrationFileHandler_, compensationFileHandler_,
                                     static_cast<IBoardFileHandler*>(serialNumberHandler_)})
    attachFileHandler(*fileData, handler, &jointConf_);

  // 6. Configuration receivers on the board message distribution.
  provider->subscribe(calibrationSubscriber_.get());
  // Runs a thread of its own, which the destructor stops and joins before the members are
  // destroyed.
  calibrationSubscriber_->start();
  provider->subscribe(frictionSubscriber_.get());
  provider->subscribe(hardwareSubscriber_.get());

  // 7. Special commands and their replies.
  SpecialCommandProvider* specialCommands = SpecialCommandProvider::getInstance();
  SpecialCommandAckProvider* acknowledgements = SpecialCommandAckProvider::getInstance();
  // Process singletons: a link built again finds them wired already.
  if (provider->getSubscriber(lowlevelinterface::SPECIAL_COMMAND_TYPE) != specialCommands) {
    provider->subscribe(specialCommands);
  }
  if (specialCommands->getSubscriber(ACKNOWLEDGEMENT_ID) != acknowledgements) {
    specialCommands->subscribe(*acknowledgements);
  }
  // These four subscribe without a check, unlike the process singletons above, because the
  // destructor takes them out again one by one.
  acknowledgements->subscribe(*preflashIdentifierSubscriber_);
  acknowledgements->subscribe(*flashHashSubscriber_);
  acknowledgements->subscribe(*jointNetworkStatus_);
  acknowledgements->subscribe(cableExtenders());

  // 8. Serial numbers of the teach pendant and the joints.
  teachPendant_.registerSerialNumberReceiver(*nodeProvider_);
  jointModel_.subscribeSerialNumbers(*nodeProvider_);

  // 9. The cycle timer.
  realTimeTimer_ = timing_.registerTimer("Real-time thread");

  // 11. Servers and the compensation thread start.
  statusSocket_->start();
  if (compensationThread_) compensationThread_->start();
  metrics_->start();

  // 12. More board message subscribers: the metrics handler once it runs,
  // the file-system bridge before it starts.
  provider->subscribe(static_cast<metricsmanager::MetricsHandler*>(metrics_.get()));
  provider->subscribe(static_cast<filesysmanager::FilesysSocket*>(filesysSocket_.get()));
  filesysSocket_->start();
  // The base filter board and the cable extenders belong to the arm and can outlive this link, so
  // they do not leave the provider by being destroyed here. The destructor unsubscribes them by
  // hand.
  provider->subscribe(&baseFilterBoard());
  provider->subscribe(&cableExtenders());

  // 13.
  profiSafeBridge_->start();
  jointInformationWriter_->start();

  // 14.
  cableExtenderConf_.readCableExtenderConfiguration();
  // May raise a configuration fault while the link is still being built; the stop modifier it goes
  // through was set in the initializer list. restart() reads the file and checks it again.
  checkCableExtenderConfiguration();
}

LLInterface::~LLInterface() {
  // The threads that serve other processes end before close() deletes the readers and disconnects
  // the senders they work with.
  filesysSocket_->stop();
  metrics_->stop();
  // Its sender reads the boot loader: it ends before the boot loader does.
  statusSocket_->stop();
  statusSocket_.reset();
  profiSafeBridge_->stop();
  if (compensationThread_) compensationThread_->stop();

  // Per-open objects first: no reader may still dispatch to what follows.
  close();

  // The writer was given the caller's joint model and configurations, so it has ended completely
  // before this destructor returns and the caller may destroy them.
  jointInformationWriter_->stop();
  jointInformationWriter_->join();

  datadatareader::DataDataProvider* provider = datadatareader::DataDataProvider::getInstance();
  datadatareader::IDataDataSubscriber& extenders = cableExtenders();
  // A board that has already left the provider, or is registered with another one, is left alone.
  if (extenders.getProvider() == provider) provider->unsubscribe(&extenders);
  if (baseFilterBoard().getProvider() == provider) provider->unsubscribe(&baseFilterBoard());
  SpecialCommandAckProvider* acknowledgements = SpecialCommandAckProvider::getInstance();
  acknowledgements->unsubscribe(&cableExtenders());
  acknowledgements->unsubscribe(jointNetworkStatus_.get());
  acknowledgements->unsubscribe(flashHashSubscriber_.get());
  acknowledgements->unsubscribe(preflashIdentifierSubscriber_.get());

  // The process's calibration handler outlives this link's configuration.
  attachFileHandler(*FileDataProvider::getInstance(), calibrationFileHandler_, nullptr);

  calibrationSubscriber_->stop();
  calibrationSubscriber_->join();
  // The remaining owned members go in the reverse order of construction; each
  // subscriber leaves its provider in its own destructor.
  nodeProvider_.reset();
  messageLogWriter_.reset();
}

// The boards are fetched from the arm at each use and not stored, so the link holds no pointer of
// its own that could go out of date.
Joints& LLInterface::joints() { return arm_.getJoints(); }
Tool& LLInterface::tool() { return arm_.getTool(); }
BaseFilterBoard& LLInterface::baseFilterBoard() { return arm_.getBaseFilterBoard(); }
CableExtenders& LLInterface::cableExtenders() { return arm_.getCableExtenders(); }

// Builds a fresh list at each call, in the order of the boot loader's nodes. Null entries are
// skipped, so the result can be shorter than the node list.
std::vector<lowlevelinterface::NetworkBoard> LLInterface::getNetworkBoards() const {
  std::vector<lowlevelinterface::NetworkBoard> boards;
  // Can happen while the constructor runs: the network map is built with this link before the boot
  // loader is chosen.
  if (bootLoader_ == nullptr) return boards;
  for (const auto& node : bootLoader_->getBootNodes()) {
    if (!node) continue;
    boards.push_back({node->getNetworkId(), node->getBoardType()});
  }
  return boards;
}

// Stamps the fault with the controller time at the call, not with the time of the record that led
// to it.
void LLInterface::raiseFault(int8_t source, const errorcodes::ErrorBase& error) {
  stopModifier_.fault(source, error, nowUs());
}

// ---- opening and closing ------------------------------------------------------------

void LLInterface::buildReaders() {
  // Call with the cycle calls barred, as open() does. Each reader is reset before its successor is
  // made: a plain assignment would construct the new object while the old one still ran on the
  // same receiver or port.
  lowlevelinterface::DataSender* dataSender = communicationControl_->getDataDataSender();
  datadatareader::DataDataProvider* provider = datadatareader::DataDataProvider::getInstance();
  priorityDataReader_.reset();
  priorityDataReader_ =
      std::make_unique<PriorityDataReader>(communicationControl_->getPriorityDataReceiver(), &teachPendant_, &scb_,
                                           &immi_, &baseFilterBoard(), &tool(), &profiSafeBridge_->getSender());
  logger_.reset();
  logger_ = std::make_unique<lowlevelinterface::RobotControlDataLogger>(dataSender, options_.loggerSettings);
  // Has to follow the logger, because the sender and the receiver built in there take the logger's
  // pointer.
  buildControlDataBridge();
  dataDataReader_.reset();
  dataDataReader_ = std::make_unique<DataDataReaderDeprecated>(communicationControl_->getDataDataReceiver(), provider,
                                                               bootLoader_, networkMap_.get());
  // The earlier data scope and tool line go first: their ports and links
  // are free for the new ones.
  dataScope_.reset();
  // The scope gets the forwarder and not the receiver itself, so resetReaders() can replace the
  // receiver while the scope stays as it is.
  dataScope_ = std::make_unique<datascope::DataScope>(*dataSender, provider, *socForwarder_,
                                                      options_.bridges.dataScopePort);
  // Tool link paths given in the options take precedence; without them the paths follow from the
  // bus folder.
  toolCommunication_.reset();
  toolCommunication_ = std::make_unique<toolcommunication::ToolCommunicationControl>(
      *dataSender, provider, tool(),
      options_.bridges.toolLinks.value_or(toolcommunication::toolLinkPathsForBus(busFolder_)));
}

void LLInterface::buildControlDataBridge() {
  // The receiver uses the sender, the sender the generator: delete in that
  // order before building anew.
  socForwarder_->setSource(nullptr);
  controlDataReceiver_.reset();
  controlDataSender_.reset();
  txGenerator_.reset();
  txGenerator_ = std::make_unique<controldatabridge::RobotControlDataTxGenerator>(torqueModel_.get(), compliance_, &dh_,
                                                                                  &jointConf_);
  // The generator gets the address of the flag, which lives in the link. A setting made before a
  // rebuild therefore still holds for the new generator.
  txGenerator_->setWindowEnableSource(&torqueWindowsEnabled_);
  controlDataSender_ = std::make_unique<controldatabridge::ControlDataSender>(
      communicationControl_.get(), logger_.get(), &dh_, &jointConf_, stopOverload_.get(), txGenerator_.get(),
      &impactDetection_);
  // Made once and kept, since resetReaders() may build a further receiver on it without coming
  // through here.
  if (!stopSink_) stopSink_ = std::make_unique<StopSink>(stopModifier_);
  controlDataReceiver_ = std::make_unique<controldatabridge::ControlDataReceiver>(
      communicationControl_.get(), controlDataSender_.get(), stopSink_.get(), logger_.get(), &driverMessages_);
  controlDataReceiver_->setStallLimit(options_.stalledBusLimit);
  // Comes last, so that a sample cannot reach a receiver that is not fully set up.
  socForwarder_->setSource(controlDataReceiver_.get());
}

void LLInterface::startReaders() {
  priorityDataReader_->start();
  // The logger runs before the receiver starts, because the receiver's thread calls it.
  logger_->start();
  dataScope_->start();
  toolCommunication_->start();
  controlDataReceiver_->start();
  dataDataReader_->start();
}

void LLInterface::createSafetyApiBridge() {
  // The limits are reset at each call, also when the bridge exists and is kept. restart() deletes
  // the bridge first and so gets a new one from here; an open() on a link that still has one does
  // not.
  setup_.resetSafetyAPILimits();
  if (!safetyApiBridge_) {
    safetyApiBridge_ = std::make_unique<safetyAPIbridge::SafetyAPIbridge>(
        *communicationControl_->getDataDataSender(), datadatareader::DataDataProvider::getInstance(), setup_,
        options_.bridges.safetyApiPort);
    safetyApiBridge_->start();
  }
}

// Returns true once the three bus readers run. A bus that cannot be brought up asks for a shutdown
// and returns false with nothing built. A time-out also returns false but leaves the readers in
// place; a later open() replaces them and close() deletes them.
bool LLInterface::open() {
  utility::log(utility::LOG_INFO, "LLInterface::%s: Opening interfaces", "open");
  if (open_.load()) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: Already open", "open");
    return true;
  }
  try {
    lowlevelinterface::Fpgatools tools(busFolder_, options_.kernelOps, options_.fpgaAttemptDelay);
    // Throws when the bus cannot be brought up. It runs before the readers are built, as they need
    // a running bus to attach to.
    tools.ensureBusRunning();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Failed finding device: %s. Requesting to shutdown VkControl.",
                 "open", e.what());
    ::requestLowLevelShutdown();
    return false;
  }

  // The map is filled from the configuration first, because the ignore flags are derived from it
  // and the data reader built below is given it.
  networkMap_->buildFromConfiguration();
  jointNetworkStatus_->updateIgnoreFlags(*networkMap_);

  // Needed although the link is not open yet: read() and send() test the bar and the receiver but
  // not open_, so a runtime thread may already be cycling.
  barCycleCalls("open");
  buildReaders();
  startReaders();
  // Lifted after the start, so the first permitted read() meets a receiver that has been started.
  unbarCycleCalls();
  createSafetyApiBridge();

  communicationControl_->openRegisterReader();
  communicationControl_->openRegisterWriter();
  // A failed connection is logged and does not make open() fail.
  try {
    communicationControl_->getDataDataSender()->connect();
    communicationControl_->getPriorityDataSender()->connect();
  } catch (const std::exception& e) {
    // The senders connect again on their next send.
    utility::log(utility::LOG_WARNING, "LLInterface::%s: %s", "open", e.what());
  }

  profiSafeBridge_->setLinkClosed(false);
  lowlevelinterface::DataSender* dataSender = communicationControl_->getDataDataSender();
  // The handlers get their sender here and lose it in close(), so outside an open link they hold
  // none.
  calibrationFileHandler_->setSender(dataSender);
  compensationFileHandler_->setSender(dataSender);
  serialNumberHandler_->setSender(dataSender);

  // Makes one check more than it sleeps: with openWaitPolls at 3, the readers are looked at four
  // times with three pauses of 1 ms in between. At 0 there is one look and no pause.
  for (int i = 0; i <= options_.openWaitPolls; ++i) {
    if (controlDataReceiver_->isRunning() && priorityDataReader_->isRunning() && dataDataReader_->isRunning()) {
      open_.store(true);
      break;
    }
    if (i == options_.openWaitPolls) break;
    usleep(1000);
  }
  if (!open_.load()) utility::log(utility::LOG_ERROR, "LLInterface::%s: Connecting timed out", "open");

  // Repeated at each open(), because buildReaders() made a new data scope that knows none of the
  // safety board's signals.
  scb_.addDataScopeSerializers(*dataScope_);

  utility::log(utility::LOG_INFO, "LLInterface::%s: Interfaces opened", "open");
  return open_.load();
}

void LLInterface::deleteReaders() {
  priorityDataReader_.reset();
  // The data scope leaves the distribution before the receiver whose start
  // of cycle stamps its samples goes.
  dataScope_.reset();
  // The receiver's thread goes first: it calls the sender and the logger.
  socForwarder_->setSource(nullptr);
  controlDataReceiver_.reset();
  logger_.reset();
  safetyApiBridge_.reset();
  toolCommunication_.reset();
  txGenerator_.reset();
  controlDataSender_.reset();
  dataDataReader_.reset();
}

void LLInterface::close() {
  // The bridge and the file handlers are cut off first, since they work with the senders that are
  // disconnected further down.
  profiSafeBridge_->setLinkClosed(true);
  calibrationFileHandler_->setSender(nullptr);
  compensationFileHandler_->setSender(nullptr);
  serialNumberHandler_->setSender(nullptr);

  // This bar is not lifted here. After close(), read() reports the missing receiver once, sleeps
  // and returns, until open() lets the cycle calls in again.
  barCycleCalls("close");
  deleteReaders();

  communicationControl_->closeRegisterReader();
  communicationControl_->closeRegisterWriter();
  // Comes after the readers are gone, so that none of them is still sending when the connection
  // goes. The destructor runs this method even on a link that was not opened, so each step has to
  // bear that case.
  communicationControl_->getDataDataSender()->disconnect();
  communicationControl_->getPriorityDataSender()->disconnect();
  open_.store(false);
}

void LLInterface::resetReaders() {
  lowlevelinterface::DataSender* dataSender = communicationControl_->getDataDataSender();
  datadatareader::DataDataProvider* provider = datadatareader::DataDataProvider::getInstance();
  // Remembered so that the method leaves the bar as it found it. On a closed link the cycle calls
  // stay out afterwards; on an open one they resume.
  const bool wasBarred = cycleCallsBarred_.load();
  barCycleCalls("resetReaders");
  priorityDataReader_.reset();
  // The data reader ends before the receiver: it may hand the data scope a
  // sample that reads the receiver's start of cycle.
  dataDataReader_.reset();
  socForwarder_->setSource(nullptr);
  controlDataReceiver_.reset();
  priorityDataReader_ =
      std::make_unique<PriorityDataReader>(communicationControl_->getPriorityDataReceiver(), &teachPendant_, &scb_,
                                           &immi_, &baseFilterBoard(), &tool(), &profiSafeBridge_->getSender());
  if (!logger_)
    logger_ = std::make_unique<lowlevelinterface::RobotControlDataLogger>(dataSender, options_.loggerSettings);
  // After close() the sender is gone and the whole bridge is built. Otherwise the sender and its
  // generator are kept and just the receiver is exchanged, so that what the sender holds of its
  // last command survives the reset. The data scope and the tool line are not touched either way.
  if (!controlDataSender_) {
    buildControlDataBridge();
  } else {
    controlDataReceiver_ = std::make_unique<controldatabridge::ControlDataReceiver>(
        communicationControl_.get(), controlDataSender_.get(), stopSink_.get(), logger_.get(), &driverMessages_);
    // Has to be repeated here, because the limit belongs to the receiver and the new one does not
    // inherit it.
    controlDataReceiver_->setStallLimit(options_.stalledBusLimit);
    socForwarder_->setSource(controlDataReceiver_.get());
  }
  dataDataReader_ = std::make_unique<DataDataReaderDeprecated>(communicationControl_->getDataDataReceiver(), provider,
                                                               bootLoader_, networkMap_.get());
  priorityDataReader_->start();
  controlDataReceiver_->start();
  dataDataReader_->start();
  if (!wasBarred) unbarCycleCalls();
}

void LLInterface::restart() {
  // In a brake failure the boards are rebooted only when the arm's boards are powered down
  // already; otherwise the method returns with everything unchanged.
  if (scb_.isInBrakeFailure() && !arm_.allPoweredDown()) {
    utility::log(utility::LOG_WARNING, "LLInterface::%s: Rebooting of Embedded Modules not allowed", "restart");
    return;
  }
  // The known nodes and modes are dropped before the reboot, so that what is seen afterwards comes
  // from the boards' new start and not from the old one.
  bootLoader_->clearNodes();
  // Goes before the configuration is loaded again, as it works on the same setup object. The last
  // line of this method builds a new one on the reloaded values.
  safetyApiBridge_.reset();
  scb_.resetSCBMode();
  tool().resetMode();
  cableExtenders().resetMode();

  utility::log(utility::LOG_INFO, "LLInterface::%s: Reloading safety configuration", "restart");
  setup_.loadConfiguration();

  utility::log(utility::LOG_INFO, "LLInterface::%s: Rebooting Embedded Modules...", "restart");
  if (standInRebooters_) {
    // Nothing reboots, and no safety configuration is sent: neither success
    // nor a failure that did not happen is reported.
    utility::log(utility::LOG_WARNING, "LLInterface::%s: Embedded Modules not rebooted: the link has no board rebooters",
                 "restart");
  } else if (rebootAll(rebooters_)) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: Reboot of Embedded Modules succeeded.", "restart");
  } else if (isShutdownRequested()) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: Reboot of Embedded Modules not finished: the controller stops",
                 "restart");
  } else {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Reboot of Embedded Modules failed!", "restart");
  }

  // Read and checked after the reboot whether or not it succeeded, so the configuration faults are
  // raised in each of the cases above.
  cableExtenderConf_.readCableExtenderConfiguration();
  checkCableExtenderConfiguration();
  createSafetyApiBridge();
}

void LLInterface::checkCableExtenderConfiguration() {
  const bool checkRequired = cableExtenderConf_.isCableExtenderConfigured();
  // Without a configured extender neither its type nor its file matters, and no fault is raised.
  if (!checkRequired) return;
  // An unsupported robot type hides an unknown extender type, since the two exclude each other.
  // The corrupted file is tested separately: an unsupported robot type with a corrupted file
  // raises two faults.
  if (!cableExtenderConf_.isCableExtenderSupportedByRobotType()) {
    raiseFault(SOURCE_CONFIGURATION, errorcodes::ROBOT_CONFIGURATION::UNSUPPORTED_ROBOT_TYPE_FOR_CABLE_EXTENDER());
  } else if (!cableExtenderConf_.isKnownCableExtenderType()) {
    raiseFault(SOURCE_CONFIGURATION, errorcodes::ROBOT_CONFIGURATION::UNSUPPORTED_EXTENDER_CABLE_CONFIGURED());
  }
  if (cableExtenderConf_.isCableExtenderFileCorrupted()) {
    raiseFault(SOURCE_CONFIGURATION, errorcodes::ROBOT_CONFIGURATION::EXTENDER_DETECTED_BUT_CONFIGURATION_CORRUPTED());
  }
}

void LLInterface::stopBlockAndFlush() {
  // When the receiver is missing, the error is logged just as long as read() has not reported the
  // same thing.
  if (controlDataReceiver_) {
    controlDataReceiver_->stopBlockAndFlush();
  } else if (!receiverMissingReported_.load()) {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: controlDataReceiver was not initialized properly.",
                 "stopBlockAndFlush");
  }
}

void LLInterface::setQuiet() {
  // The tests for null are needed because the readers exist from open() to close() and this may be
  // called outside that span.
  if (priorityDataReader_) priorityDataReader_->setQuiet();
  if (controlDataReceiver_) controlDataReceiver_->setQuiet(true);
  if (dataDataReader_) dataDataReader_->setQuiet();
}

bool LLInterface::flushForShutdown() {
  // The answer is not used: the last exchange with the boards is tried in either case, and the
  // method returns true. One read() and one send() keep the call balance even.
  waitForSafetyProcessors();
  read();
  send(-1);
  stopBlockAndFlush();
  return true;
}

bool LLInterface::isOpenAndReceiverRunning() {
  // An open link without a receiver counts as running, since open_ stays true while resetReaders()
  // exchanges the receiver. Reporting false there would make a reset look like a failure.
  if (!open_.load()) return false;
  return !controlDataReceiver_ || controlDataReceiver_->isRunning();
}

// ---- boot status ------------------------------------------------------------------

int32_t LLInterface::getBootState() { return bootLoader_->getBootState(); }
bootloader::BootNodeList LLInterface::getBootNodes() { return bootLoader_->getBootNodes(); }
std::shared_ptr<bootloader::IBootNodeData> LLInterface::getBootNode(uint8_t index) {
  return bootLoader_->getBootNode(index);
}
std::shared_ptr<bootloader::BootDevice> LLInterface::getBootDevice(uint8_t networkId, int32_t device) {
  return bootLoader_->getBootDevice(networkId, device);
}
double LLInterface::getUpdateProgress() { return bootLoader_->getUpdateProgress(); }

// ---- forwarding ---------------------------------------------------------------------

void LLInterface::setFolder(const std::string& path) { bootLoader_->setFolder(path); }

void LLInterface::requestForceUpload(const std::string& serialNumber) {
  serialNumberHandler_->requestForceUpload(serialNumber);
}

int LLInterface::setBootloaderCertificate(uint8_t networkAddress, const std::string& file) {
  return certificateHandler_->setBootloaderCertificate(networkAddress, file);
}

int LLInterface::deleteBootloaderCertificate(uint8_t networkAddress) {
  return certificateHandler_->deleteBootloaderCertificate(networkAddress);
}

void LLInterface::reportCommunicationFailures() { arm_.reportCommunicationFailures(); }

bool LLInterface::allFileHandlersIdle() const {
  return calibrationFileHandler_->isIdle() && compensationFileHandler_->isIdle() && serialNumberHandler_->isIdle();
}

bool LLInterface::rejoinedFileHandlersIdle() const {
  for (IBoardFileHandler* handler : {calibrationFileHandler_, compensationFileHandler_}) {
    if (handler->isIdle()) continue;
    // A download begun before the loss steps only while the arm idles, and
    // the next power on starts it again: the power off does not wait for it.
    const auto* files = dynamic_cast<const FileHandler*>(handler);
    // A busy handler of another type cannot be asked whether it is downloading, so it holds the
    // power off back.
    if (files == nullptr || !files->isDownloading()) return false;
  }
  return serialNumberHandler_->isIdle();
}

// Busy handlers count as a transfer in the running mode and are not reported in other modes.
bool LLInterface::isFileTransferActive() { return robotModeHandler_.isRunning() && !allFileHandlersIdle(); }

void LLInterface::setTorqueWindowsEnabled(bool enabled) {
  // Called from the control cycle while the bridge may be rebuilt: only the
  // flag is stored; the generator reads it at every generation.
  torqueWindowsEnabled_.store(enabled, std::memory_order_relaxed);
}

void LLInterface::setExternalAxesTorqueWindowsEnabled(bool enabled) { setTorqueWindowsEnabled(enabled); }

int32_t LLInterface::getSafetyConfigurationPartValue() {
  // Without a transmitter the value is 0, which a caller cannot tell from a checksum of 0.
  return transmitter_ != nullptr ? static_cast<int32_t>(transmitter_->getCrcFromScb()) : 0;
}

bool LLInterface::isSafetyConfigurationTransmitted() {
  return transmitter_ != nullptr && transmitter_->isTransmitted();
}

IBoardRebooter* LLInterface::getRebooter(int32_t index) {
  // Uses find() and not the index operator, which would add an empty entry for an unknown index.
  auto it = rebooters_.find(index);
  return it == rebooters_.end() ? nullptr : it->second.get();
}

// ---- per cycle: read ------------------------------------------------------------------

void LLInterface::read() {
  // Stands first so that the whole method is counted. It leaves the count in its destructor, also
  // on the early return.
  CycleCall call(*this);
  lowlevelinterface::RobotControlDataRx record{};
  // The modes are noted before the boards take the new record; logModeChanges() compares them at
  // the end of the cycle.
  const int32_t oldToolMode = tool().getDeviceMode();
  const int32_t oldBfbMode = baseFilterBoard().getDeviceMode();
  const std::array<int32_t, 6> oldJointModes = jointModesOf(joints());

  // The timer is started after the blocking receive and stopped here in the next cycle, so the
  // stored time covers the work between two receives and leaves out the wait for the bus.
  cycleTimeMs_.store(timing_.stop(realTimeTimer_));

  if (!call.permitted() || !controlDataReceiver_) {
    if (!receiverMissingReported_.load()) {
      utility::log(utility::LOG_ERROR, "LLInterface::%s: controlDataReceiver was not initialized properly.", "read");
    }
    receiverMissingReported_.store(true);
    // Stands in for the wait in the blocking receive, without which the caller would spin. The
    // return also comes before the balance is raised, and send() leaves before lowering it in the
    // same state, so skipped cycles do not count as unmatched.
    usleep(2000);
    return;
  }
  receiverMissingReported_.store(false);
  // Blocks until the receiver hands over a record, which is what paces the whole cycle.
  controlDataReceiver_->blockingReceiveForRuntimeMachine(record);
  timing_.start(realTimeTimer_);
  // Runs before the boards are updated, since busLost_ decides below how the joints are treated
  // and which robot mode results.
  followBusLink();

  joints().receiveInputs(record, dh_);
  // The hold comes after the inputs are taken, so that it replaces what they led to. It is
  // repeated in each cycle until the bus is back.
  if (busLost_) {
    joints().holdStill();
  } else {
    followSenderHold();
  }
  tool().receiveInputs(record);
  arm_.getForceTorqueSensor().updateRawSample(ToolForceTorqueInput::fromToolStatus(record.tool));
  // The safety board is read through the register files and not from the record, which is why
  // waitForSafetyProcessors() can refresh it without a receive.
  scb_.update(*communicationControl_->getRegisterReader(), setup_.getSafetyIOConfiguration());
  scb_.writeFanSpeed(*communicationControl_->getRegisterWriter());
  teachPendant_.update();
  immi_.update();
  arm_.update();
  tool().update(robotModeHandler_.areAllJointsIdleOrRunning());
  arm_.getForceTorqueSensor().updateModel();
  baseFilterBoard().update(*communicationControl_->getDataDataSender());
  cableExtenders().update();

  // Placed after the boards' updates, so that the mode is derived from states of the same cycle.
  // The safety mode, the network map and the sensor's model handling below depend on it.
  updateRobotMode();
  // Repeated in each cycle until updateRobotMode() finds the arm down and clears the flag.
  // gotoPowerOff() does not wait by itself and makes its progress, and its time-out, through such
  // repeated calls.
  if (rejoinPowerOff_) gotoPowerOff();
  // While the bus is lost the robot mode is DISCONNECTED, and its fault
  // still takes effect.
  if (robotModeHandler_.getReportedMode() != 0 || busLost_) safetyModeHandler_.update();
  updateNetworkmapIfNeeded();
  arm_.getForceTorqueSensor().manageModelHandler(
      *communicationControl_->getPriorityDataSender(), *communicationControl_->getDataDataSender(),
      *datadatareader::DataDataProvider::getInstance(), robotModeHandler_,
      tool().getDeviceMode() == static_cast<int32_t>(jointmode::RUNNING));

  logModeChanges(oldToolMode, oldBfbMode, oldJointModes);

  // Samples at the end, when the boards and the modes show this cycle's values.
  if (dataScope_) dataScope_->sample();
  callBalance_.fetch_add(1);
}

void LLInterface::followSenderHold() {
  if (!controlDataSender_) return;
  // The sender held and braked the arm since the last cycle, along its own
  // commands while the runtime's were refused or not made, and let go: the
  // targets start where its last command left the arm, so that a command
  // relative to them (a speed) does not pull the arm back to where the
  // runtime left it.
  const uint32_t releases = controlDataSender_->getBrakeReleaseCount();
  // A count is compared rather than a flag. If the sender let go twice since the last cycle, from
  // 4 to 6, the targets are taken over once, which is enough because the last command sent is the
  // one that matters.
  if (releases == senderBrakeReleasesSeen_) return;
  senderBrakeReleasesSeen_ = releases;
  joints().takeTargetsFromCommand(controlDataSender_->getLastSent());
}

void LLInterface::followBusLink() {
  const uint32_t rejoins = controlDataReceiver_->getRejoinCount();
  // A bus lost and joined again between two reads (a new bus within a few
  // milliseconds) is still a loss: it is taken as one in this cycle, with
  // its fault and the robot mode DISCONNECTED, and the rejoin in the next.
  const bool rejoined = rejoins != seenRejoins_;
  // In this case seenRejoins_ keeps its old value on purpose. With a count of 1 and 0 seen, this
  // cycle takes the loss; in the next the counts still differ while busLost_ is set, and the
  // branch below takes the rejoin.
  const bool missedLoss = rejoined && !busLost_;
  if (rejoined && busLost_) {
    seenRejoins_ = rejoins;
    // Cleared before the test for a loss further down, so a bus that is lost again at once is
    // taken as a new loss in the same cycle.
    busLost_ = false;
    joints().releaseHold();
    utility::log(utility::LOG_INFO, "LLInterface::%s: the arm's bus is joined again, its stops are reset", "read");
    // The reset concerns the stops that belonged to the lost bus. If the loss test below fires
    // again, its fault is raised after this reset and so is not wiped out.
    stopModifier_.resetFaultAndViolation();
    stopModifier_.resetProtectiveStop();
    // The arm joined again runs only after a power on of its own: whatever
    // its boards still hold (a stalled bus keeps them powered) is powered
    // off first, with the power off's time-out counted from now.
    rejoinPowerOff_ = true;
    powerOffStarted_.store(false);
    rejoinedBoardsBooting_ = true;
    rejoinedBootSeen_ = false;
    rejoinedScbStarting_ = true;
    registersToRefresh_ = true;
    // The senders' connections belong to the bus that was lost, so they are set up again before
    // the power off has something to send.
    communicationControl_->getDataDataSender()->reconnect();
    communicationControl_->getPriorityDataSender()->reconnect();
  }
  // The test of busLost_ makes this run once per loss, so the fault is raised and the modes are
  // forgotten one time and not in each cycle without a bus.
  if (!busLost_ && (missedLoss || controlDataReceiver_->isBusLost())) {
    busLost_ = true;
    utility::log(utility::LOG_ERROR,
                 "LLInterface::%s: the arm's bus is lost: the arm is stopped until a bus is joined again", "read");
    raiseFault(SOURCE_LINK, errorcodes::CONTROL_BRIDGE_CONTROLLER::LOST_BUS_LINK());
    // What the boards reported is the old arm's: a bus joined again starts
    // from boards not yet heard, as a start does.
    scb_.clearStates();
    joints().forgetModes();
  }
  // The register files of a new bus may come after its channels.
  if (registersToRefresh_) {
    // Both refreshes are made before the results are combined, so a failure of the first does not
    // skip the second. They are tried again in each cycle until both succeed in the same one.
    const bool status = communicationControl_->getRegisterReader()->refresh();
    const bool config = communicationControl_->getRegisterWriter()->refresh();
    registersToRefresh_ = !(status && config);
  }
}

bool LLInterface::rejoinedArmPoweredDown() {
  // Mode 0 means the safety board has not been heard on the new bus, so its voltage says nothing
  // yet.
  if (scb_.getScbMode() == 0) return false;
  // In this boot state the arm counts as down without a look at the voltage or the joints.
  if (bootLoader_->getBootState() == 1) return true;
  // Written as a negated comparison so that a voltage that is not a number counts as not yet down.
  // A reading of 39.9 passes, 40.0 does not.
  if (!(scb_.getRobotVoltage() < 40.0f)) return false;
  // A safety board that powers the arm up (a power on it took before the
  // loss) or holds it powered is not down, whatever the voltage so far: the
  // power off runs its handshake first. Once its time-out forced the power
  // off, the voltage and the joints alone decide, so that a board whose
  // state never leaves a powered one does not hold the arm off for good.
  const bool forced = powerOffStarted_.load() &&
                      utility::getControllerTimeSeconds() - powerOffStartTime_.load() > POWER_OFF_TIMEOUT;
  // Before the time-out a powered state of the safety board is enough to say no. After it the
  // joints below still have their say.
  if (scb_.isArmPowerUpOrOn() && !forced) return false;
  const std::array<int32_t, 6> modes = jointModesOf(joints());
  for (int i = 0; i < 6; ++i) {
    const ::JointParameters* joint = jointConf_.getJoint(i);
    if (joint == nullptr || joint->index == -1) continue;
    switch (modes[static_cast<size_t>(i)]) {
      // A configured joint in one of these modes keeps the arm counted as powered. Other modes,
      // including 0 for a joint not heard, do not hold the answer back.
      case 234: case 236: case 237: case 246: case 251: case 253: case 255: return false;
      default: break;
    }
  }
  return true;
}

void LLInterface::logModeChanges(int32_t oldToolMode, int32_t oldBfbMode, const std::array<int32_t, 6>& oldJointModes) {
  // Compared with a member and not with a value noted at the start of read(), so a change taken up
  // between two reads, for instance by waitForSafetyProcessors(), is logged as well.
  const int32_t scbMode = scb_.getScbMode();
  if (scbMode != lastScbMode_) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: SCBMode changed from %s to %s", "read",
                 scbModeToString(lastScbMode_), scbModeToString(scbMode));
  }
  const std::array<int32_t, 6> jointModes = jointModesOf(joints());
  // The log counts joints from 1: index 0 appears as joint # 1.
  for (unsigned i = 0; i < 6; ++i) {
    if (jointModes[i] != oldJointModes[i]) {
      utility::log(utility::LOG_INFO, "LLInterface::%s: mode for joint # %u changed: from %s to %s", "read", i + 1,
                   deviceModeToString(oldJointModes[i]), deviceModeToString(jointModes[i]));
    }
  }
  const int32_t toolMode = tool().getDeviceMode();
  if (toolMode != oldToolMode) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: tool_mode changed from %s to %s", "read",
                 deviceModeToString(oldToolMode), deviceModeToString(toolMode));
  }
  const int32_t bfbMode = baseFilterBoard().getDeviceMode();
  if (bfbMode != oldBfbMode) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: mode for BFB changed from %s to %s", "read",
                 deviceModeToString(oldBfbMode), deviceModeToString(bfbMode));
  }
  lastScbMode_ = scbMode;
}

void LLInterface::updateRobotMode() {
  // The reported mode is compared before and after the update, so clients get a message on a
  // change and not in each cycle.
  const int32_t oldMode = robotModeHandler_.getReportedMode();
  // A lost bus reads as a safety board not heard: DISCONNECTED, also while
  // the boards were booting or updating (whose states come before the
  // safety board's in the handler's rules).
  const bool lost = busLost_.load();
  // Cleared before the inputs below are chosen, so the real joint modes and voltage count again in
  // this same cycle.
  if (rejoinPowerOff_ && rejoinedArmPoweredDown()) {
    rejoinPowerOff_ = false;
    utility::log(utility::LOG_INFO, "LLInterface::%s: the arm joined again is powered off", "updateRobotMode");
  }
  // While a bus joined again is powered off, its boards read as powered
  // down: the clients see POWER_OFF from the first state on, never the
  // power the old arm still holds.
  std::array<int32_t, 6> jointModes = jointModesOf(joints());
  float robotVoltage = scb_.getRobotVoltage();
  if (rejoinPowerOff_) {
    jointModes.fill(static_cast<int32_t>(jointmode::POWER_OFF));
    robotVoltage = 0.0f;
  }
  // The safety board of a bus joined again starts (its initialising mode,
  // before and after its boards' boot) without this controller's safety
  // configuration, which went to the board of the lost bus: no confirmation
  // is pending, and the start reads BOOTING throughout, not CONFIRM_SAFETY
  // around the boot.
  const int32_t scbMode = lost ? 0 : scb_.getScbMode();
  // Modes 0 and 1 keep the start-up treatment; the first higher mode, such as 2, ends it for good
  // until the next rejoin.
  if (rejoinedScbStarting_ && scbMode > 1) rejoinedScbStarting_ = false;
  // While the rejoined safety board starts, the transmitted state is ignored, as it describes what
  // the board of the lost bus received.
  const bool confirmationPending = !rejoinedScbStarting_ && isSafetyConfigurationTransmitted();
  robotModeHandler_.updateRobotMode(lost ? 0 : bootLoader_->getBootState(), tool().getDeviceMode(),
                                    baseFilterBoard().getDeviceMode(), jointModes, scbMode, scb_.getStatusValue(),
                                    robotVoltage, confirmationPending);
  const int32_t newMode = robotModeHandler_.getReportedMode();
  if (newMode == oldMode) return;
  message::RobotDriverMessage* slot = driverMessages_.getEmpty();
  // Without an empty slot the message to the clients is dropped. The change is still written to
  // the log, and the mode itself has already been taken over.
  if (slot != nullptr) {
    slot->setErrorWithData(nowUs(), SOURCE_LINK, errorcodes::ROBOT_MODE_CHANGED::ERROR_CODE, 0, 1,
                           errorcodes::ARGUMENT_SIGNED, static_cast<uint32_t>(newMode));
    driverMessages_.pushFilled(slot);
  }
  utility::log(utility::LOG_INFO, "LLInterface::%s: robot_mode changed from %s to %s", "updateRobotMode",
               robotModeToString(oldMode), robotModeToString(newMode));
}

void LLInterface::updateNetworkMapFromNetwork() {
  networkMap_->updateFromNetwork();
  // The flags are derived from the map, so each change of the map has to be followed by this call.
  jointNetworkStatus_->updateIgnoreFlags(*networkMap_);
}

void LLInterface::updateNetworkmapIfNeeded() {
  // Both halves of the safety board have to report mode 3; otherwise the remembered boot state
  // stays as it was too.
  if (scb_.getSCBModeA() != 3 || scb_.getSCBModeB() != 3) return;
  const int32_t state = bootLoader_->getBootState();
  try {
    // Going from 4 to 4 does nothing. From 4 to 1 the map is reset and then filled from the
    // network, as it is in further cycles outside state 4. On the step from 1 to 4 the map is
    // brought up to date and the joints' configuration is requested, if the configured joints are
    // booted.
    if (previousBootState_ == BOOT_STATE_BOOTED) {
      if (state == BOOT_STATE_BOOTED) {
        previousBootState_ = state;
        return;
      }
      networkMap_->reset();
    }
    if (state != BOOT_STATE_BOOTED) {
      updateNetworkMapFromNetwork();
    } else if (allConfiguredJointsBooted()) {
      updateNetworkMapFromNetwork();
      if (networkMap_->hasMappedJoints()) jointsNeedConfiguring_.store(true);
    }
  } catch (const lowlevelinterface::ExceptBadConfiguration& e) {
    // A map that cannot be built becomes a fault with the exception's own error. The remembered
    // state below is updated all the same.
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Setup of network map failed", "updateNetworkmapIfNeeded");
    raiseFault(SOURCE_LINK, e.getError());
  }
  previousBootState_ = state;
}

bool LLInterface::allConfiguredJointsBooted() {
  if (!robotModeHandler_.isPoweredOnOrArmActive()) return false;
  // More joint nodes than configured ones also pass. With no joint configured the comparison holds
  // at once, and the power state above decides alone.
  return bootLoader_->countJointNodes() >= countConfiguredJoints();
}

uint8_t LLInterface::countConfiguredJoints() const {
  uint8_t count = 0;
  for (int i = 0; i < 6; ++i) {
    const ::JointParameters* joint = jointConf_.getJoint(i);
    // An index of -1 marks a position without a configured joint and is treated like missing
    // parameters. The same test is used wherever joints are expected to answer.
    if (joint != nullptr && joint->index != -1) ++count;
  }
  return count;
}

// ---- per cycle: send -----------------------------------------------------------------

void LLInterface::send(int32_t commandMode) {
  // Counts this call as inside before the bar is read further down, the same way read() does.
  CycleCall call(*this);
  // These three steps may raise faults, send configuration or start a power off. They come before
  // the command is filled, so the stop state it carries already includes their effect.
  checkForMissingNodes();
  configureJointsIfNeeded();
  powerOffToFlashJointIDs();

  serialNumberHandler_->step(robotModeHandler_.getReportedMode());
  certificateHandler_->handle(*communicationControl_->getDataDataSender());

  controldatabridge::RobotCommand command;
  // The tolerance is chosen anew in each cycle, so the configured one returns by itself as soon as
  // the command mode is no longer 2.
  if (commandMode == 2) {
    tool().useShortLostPackageTolerance();
  } else {
    tool().useConfiguredLostPackageTolerance();
  }
  joints().fillJointCommand(command, *compliance_, arm_, stopAccessor_.isStopped());
  if (busLost_) joints().holdStill();
  // idAssigned_ is indexed by node number, and the joints are nodes 1 to 6: joint 0 reads entry 1
  // and joint 5 entry 6. A joint that was not yet given its ID is sent as not enabled.
  for (size_t i = 0; i < 6; ++i) command.jointEnabled[i] = idAssigned_[i + 1].load() ? 1 : 0;
  tool().fillToolCommand(command, stopAccessor_.isAnyEmergencyStopped());
  command.safetyMode = safetyModeHandler_.getSafetyMode();
  command.stopped = stopAccessor_.isStopped() ? 1 : 0;
  command.commandMode = commandMode;
  command.robotMode = robotModeHandler_.getReportedMode();

  // Without a receiver neither the command nor the board commands go out. The return lies before
  // the balance is lowered, to match the early return of read().
  if (!call.permitted() || !controlDataReceiver_) {
    if (!receiverMissingReported_.load()) {
      utility::log(utility::LOG_ERROR, "LLInterface::%s: controlDataReceiver was not initialized properly.", "send");
    }
    return;
  }

  // A refused command leaves the joints' targets ahead of the arm, so they are set from the
  // command, as followSenderHold() does from the last one sent.
  if (!controlDataSender_->setRobotCommand(command)) joints().takeTargetsFromCommand(command);

  lowlevelinterface::DataSender& dataSender = *communicationControl_->getDataDataSender();
  lowlevelinterface::DataSender& prioritySender = *communicationControl_->getPriorityDataSender();

  if (command.isIdle()) {
    // Boards of a bus joined again found in their boot loader are brought
    // up as a start brings them up, before their nodes are forgotten with
    // the arm off again: forgotten every cycle, they would be found and
    // booted anew every round of their reports.
    if (rejoinedBoardsBooting_) {
      const int32_t bootState = bootLoader_->getBootState();
      // Boot state 1 has to be seen once before leaving it ends this phase. With the states 0, 1,
      // 4 the phase ends at 4 and not at the initial 0. It also ends when the safety board's
      // status is no longer 1.
      if (bootState == 1) rejoinedBootSeen_ = true;
      if ((rejoinedBootSeen_ && bootState != 1) || scb_.getStatusValue() != 1) {
        rejoinedBoardsBooting_ = false;
        rejoinedBootSeen_ = false;
      }
    }
    if (scb_.getStatusValue() == 1) {
      // Requested just while there are arm nodes to forget, so the request is not repeated in each
      // idle cycle.
      if (bootLoader_->countArmNodes() != 0 && !rejoinedBoardsBooting_) bootLoader_->requestClearNodesExceptFpgaTpImmi();
      cableExtenders().resetCableTypes();
      brakeFailurePowerOff_.store(false);
      // The joints have to be given their IDs again after a power off. The tool and the base
      // filter board are set straight back to true, because configureJointsIfNeeded() deals with
      // joints alone.
      for (auto& assigned : idAssigned_) assigned.store(false);
      idAssigned_[TOOL_NODE].store(true);
      idAssigned_[BASE_FILTER_BOARD_NODE].store(true);
    }
    // The boot loader is stepped with an idle command, so it makes no progress while the arm is
    // being commanded.
    bootLoader_->step(bootAll_);
  }

  // No board commands while the boards are updated (the reported UPDATING:
  // internal 8 and 11).
  if (!robotModeHandler_.isUpdatingAny()) {
    // The movement and the safety outputs are updated before the status is taken, so the safety
    // board's message describes this cycle.
    safety_.updateMoving(joints().isMoving(), robotModeHandler_);
    safety_.updateSafetyOutputs(robotModeHandler_);
    const ScbSafetyStatus status = safety_.getScbSafetyStatus(robotModeHandler_, operationalModeHandler_);

    scb_.prepareOutputs();
    scb_.sendCommandMessage(prioritySender, link_, toolConf_, arm_.getPayloadData(), status);
    scb_.sendCommand(dataSender);
    teachPendant_.sendCommand(dataSender);
    if (setup_.isEuromap67Enabled()) {
      immi_.setRobotEmergencyStopped(safetyModeHandler_.isRobotEmergencyStopped());
      immi_.sendOutputs(prioritySender);
      immi_.sendCommand(dataSender);
    }
    joints().sendSpecialCommands(dataSender);
    joints().sendParameter(dataSender);
    tool().sendCommand(dataSender);
    baseFilterBoard().sendCommand(dataSender);
    cableExtenders().sendCommand(dataSender);
    // The cable type is asked for in each such cycle until it is known and is checked from then
    // on. Both need an idle robot without a fault.
    if (robotModeHandler_.isIdle() && !stopAccessor_.isFault()) {
      if (cableExtenders().isCableTypeKnown()) {
        cableExtenders().checkCableType(stopModifier_, driverMessages_);
      } else {
        cableExtenders().requestCableType(dataSender);
      }
    }
  }

  // fetch_sub() returns the value from before, so 1 is taken off again to get the new balance. One
  // read and one send give 0; two reads and a send give 1; a send without a read gives -1. The
  // balance is not corrected here, so an unmatched call keeps raising the fault until a call of
  // the other kind evens it out.
  const int32_t balance = callBalance_.fetch_sub(1) - 1;
  if (balance > 0) {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Too many (%d) read() calls", "send", balance);
    raiseFault(SOURCE_LINK, errorcodes::LLINTERFACE_FAULT_DETECTION::TOO_MANY_READ_CALLS());
  } else if (balance < 0) {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Too many (%d) send() calls", "send", balance);
    raiseFault(SOURCE_LINK, errorcodes::LLINTERFACE_FAULT_DETECTION::TOO_MANY_SEND_CALLS());
  }
}

// ---- power-off, mode requests, board commands ---------------------------------------

void LLInterface::gotoPowerOff() {
  // Does not wait. Each call looks at the conditions again and returns, so a power off takes
  // effect only if the callers repeat it from cycle to cycle.
  const double now = utility::getControllerTimeSeconds();
  if (busLost_) {
    // Nothing reaches the boards: the power off and its time-out start
    // once a bus is joined again.
    powerOffStarted_.store(false);
    arm_.powerOffAll();
    return;
  }
  // The first call sets the start of the time-out and later ones leave it alone; resetting it each
  // time would keep the time-out from running down. resetStates() and a rejoined bus clear the
  // flag, so the next power off counts afresh.
  if (!powerOffStarted_.load()) {
    powerOffStarted_.store(true);
    powerOffStartTime_.store(now);
  }
  arm_.powerOffAll();
  serialNumberHandler_->endDownloadForPowerOff();
  // With no joint configured, the safety board's readiness is not waited for.
  const bool scbReady = countConfiguredJoints() == 0 || scb_.isReadyForPowerOff();
  // During the power off of a rejoined arm, a download still under way is not waited for.
  const bool filesIdle = rejoinPowerOff_ ? rejoinedFileHandlersIdle() : allFileHandlersIdle();
  // A fault stands in for the boards being powered down, since boards in a fault may not get
  // there. The files and the safety board still have to be ready.
  const bool ready = filesIdle && (arm_.allPoweredDown() || stopAccessor_.isFault()) && scbReady;
  if (ready) {
    powerOffNow();
    return;
  }
  if (!(now - powerOffStartTime_.load() > POWER_OFF_TIMEOUT)) return;
  // Limits the warning and not the power off: after the time-out each call powers off, while the
  // log gets one line per interval and none in a brake failure.
  if (now > lastPowerOffWarning_ + POWER_OFF_WARNING_INTERVAL && !scb_.isInBrakeFailure()) {
    lastPowerOffWarning_ = now;
    const unsigned long reasons = powerOffReasons();
    utility::log(utility::LOG_WARNING,
                 "LLInterface::%s - Timeout of %lf s exceeded, forcing SCB Power Off. Reason: 0x%02lX", "gotoPowerOff",
                 POWER_OFF_TIMEOUT, reasons);
  }
  powerOffNow();
}

unsigned long LLInterface::powerOffReasons() {
  // One bit for each condition that is not met, so the logged value can name several at once. The
  // bits for the boards and for the missing fault appear together when neither of the two
  // alternatives applies. The file bits use the plain idle test, so a download can show here even
  // when a rejoined arm does not wait for it.
  unsigned long reasons = 0;
  if (!calibrationFileHandler_->isIdle()) reasons |= REASON_CALIBRATION_FILE;
  if (!compensationFileHandler_->isIdle()) reasons |= REASON_COMPENSATION_FILE;
  if (!serialNumberHandler_->isIdle()) reasons |= REASON_SERIAL_NUMBER_FILE;
  if (countConfiguredJoints() != 0 && !scb_.isReadyForPowerOff()) reasons |= REASON_SCB_NOT_READY;
  if (!arm_.allPoweredDown()) reasons |= REASON_BOARDS_NOT_POWERED_DOWN;
  if (!stopAccessor_.isFault()) reasons |= REASON_NO_FAULT;
  return reasons;
}

void LLInterface::powerOffNow() {
  // In a brake failure the ordinary command is withheld. The special one goes out only after
  // setBrakeFailurePowerOff(true), and without it no power off is commanded.
  if (!scb_.isInBrakeFailure()) {
    scb_.setCommand(SCB_COMMAND_POWER_OFF);
  } else if (brakeFailurePowerOff_.load()) {
    scb_.setCommand(SCB_COMMAND_BRAKE_FAILURE_POWER_OFF);
  }
  // send() skips the board commands while boards are updated, so a command set in that state has
  // to be sent from here.
  if (robotModeHandler_.isUpdatingAny()) scb_.sendCommand(*communicationControl_->getDataDataSender());
}

void LLInterface::resetStates() {
  // A power on waits until the arm joined again is powered off.
  if (rejoinPowerOff_) return;
  // An arm that is powered on or active keeps its joint data, acknowledgements and cable state.
  // The two power-off flags below are cleared in both cases.
  if (!robotModeHandler_.isPoweredOnOrArmActive()) {
    jointModel_.resetAll();
    metrics_->requestReset();
    jointNetworkStatus_->clear();
    scb_.setCommand(SCB_COMMAND_RESET);
    jointInformationWriter_->clearWriteRequest();
    cableExtenders().clearPresence();
  }
  powerOffStarted_.store(false);
  brakeFailurePowerOff_.store(false);
}

void LLInterface::setBrakeFailurePowerOff(bool value) {
  // Accepted in a brake failure only. The value is also dropped again by resetStates() and when
  // the arm is off, so a consent does not carry over to a later failure.
  if (scb_.isInBrakeFailure()) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: Changing power off to brake failure", "setBrakeFailurePowerOff");
    brakeFailurePowerOff_.store(value);
  } else {
    utility::log(utility::LOG_WARNING, "LLInterface::%s: Command can only be used in brake failure",
                 "setBrakeFailurePowerOff");
  }
}

void LLInterface::gotoIdle() {
  if (cableExtenders().isPresent() && !cableExtenderConf_.isCableExtenderSupportedByRobotType()) {
    raiseFault(SOURCE_CONFIGURATION, errorcodes::ROBOT_CONFIGURATION::UNSUPPORTED_ROBOT_TYPE_FOR_CABLE_EXTENDER());
  }
  // The request is withheld without a message while a configured joint is not powered, so callers
  // have to repeat it.
  if (joints().allConfiguredJointsPowered()) joints().gotoIdle();
  // Index 5 is wrist 3. Where the configuration gives it infinite position limits but the active
  // safety limits do not treat it as unlimited, its stored turn count starts from 0.
  if (lastConf_.getJointPositionLimitsIsInfiniteALDERwrist3() && !setup_.getActiveLimits().isJointUnlimited(5)) {
    lastConf_.setLastSeenRevolutionOffset(5, 0);
  }
}

void LLInterface::gotoBackdrive() {
  // The target speeds are zeroed before the mode is requested, so the joints do not enter it with
  // speeds from an earlier command.
  joints().setTargetSpeeds(math::Vector6d{}, true);
  joints().gotoBackdrive();
}

void LLInterface::gotoRunning() {
  // The boards' debug ports are not reported on this bus: nothing refuses
  // the request here.
  arm_.setPayload(arm_.getPayloadData());
  joints().setTargetSpeeds(math::Vector6d{}, true);
  // While a file transfer runs or the cable type is unknown, the joints are not asked to run and
  // no error is given. The payload and the zero speeds have been set by then, and a later call can
  // succeed.
  if (allFileHandlersIdle() && cableExtenders().isCableTypeKnown()) joints().gotoRunning();
  if (!jointInformationWriter_->hasWritten()) jointInformationWriter_->requestWrite();
}

bool LLInterface::waitForSafetyProcessors() {
  for (int i = 0; i < SAFETY_PROCESSOR_POLLS; ++i) {
    scb_.update(*communicationControl_->getRegisterReader(), setup_.getSafetyIOConfiguration());
    const int32_t a = scb_.getSCBModeA();
    const int32_t b = scb_.getSCBModeB();
    // Both halves must be at 2 or 3. With 3 and 1 the polling goes on; with 3 and 5 it ends in
    // false at once. If neither happens, false comes after SAFETY_PROCESSOR_POLLS rounds of about
    // 2 ms each.
    if ((a == 2 || a == 3) && (b == 2 || b == 3)) return true;
    if ((a >= 4 && a <= 6) || (b >= 4 && b <= 6)) return false;
    // Sent again in each round, directly and not through send(), because no control cycle may be
    // running at this point.
    scb_.setCommand(SCB_COMMAND_WAIT_FOR_PROCESSORS);
    scb_.sendCommand(*communicationControl_->getDataDataSender());
    usleep(2000);
  }
  return false;
}

void LLInterface::clearFailedBrake(int32_t jointId) {
  if (jointId < 0 || jointId > 5) {
    utility::log(utility::LOG_WARNING, "LLInterface::%s: Invalid joint ID to clear failed brake for: %d",
                 "clearFailedBrake", jointId);
    return;
  }
  // Joint IDs count from 0 and nodes from 1, so joint 2 is addressed as node 3.
  communicationControl_->getDataDataSender()->sendSpecialCommand(static_cast<uint8_t>(jointId + 1), Device::DEVICE_2,
                                                                 90);
}

void LLInterface::zeroJoint(size_t index) {
  // An index out of range is ignored without a message. The type is unsigned, so a negative value
  // would arrive as a large one and end here too.
  if (index >= 6) return;
  joints().setZeroCommand(static_cast<int>(index), 15);
  utility::log(utility::LOG_INFO, "%s %zu", "zeroJoint", index);
}

void LLInterface::zeroAllJoints() {
  for (size_t i = 0; i < 6; ++i) zeroJoint(i);
  utility::log(utility::LOG_INFO, "%s", "zeroAllJoints");
}

void LLInterface::resetTpUsb() {
  communicationControl_->getDataDataSender()->sendSpecialCommand(13, Device::DEVICE_4, 79);
}

bool LLInterface::setEncoderCounterMode(unsigned index, unsigned mode, unsigned inputA, unsigned inputB) {
  return scb_.setEncoderCounterMode(index, mode, inputA, inputB, *communicationControl_->getRegisterWriter());
}

void LLInterface::setPayloadListener(IPayloadListener* listener) { arm_.setPayloadListener(listener); }

void LLInterface::broadcastCommand43() {
  communicationControl_->getDataDataSender()->sendSpecialCommand(15, Device::DEVICE_15, 43);
}

void LLInterface::requestPreflashIdentifiers() {
  // Returns without waiting for the answers. They arrive through the acknowledgement provider,
  // where the constructor subscribed the receivers of such replies.
  communicationControl_->getDataDataSender()->sendSpecialCommand(15, Device::DEVICE_15, 81);
}

void LLInterface::requestFlashHashes() {
  communicationControl_->getDataDataSender()->sendSpecialCommand(15, Device::DEVICE_15, 88);
}

bool LLInterface::sendJointCommand83(int8_t node, uint8_t byte) {
  return communicationControl_->getDataDataSender()->sendSpecialCommand(static_cast<uint8_t>(node), Device::DEVICE_15,
                                                                        83, byte);
}

void LLInterface::sendCommand36() {
  lowlevelinterface::DataSender* sender = communicationControl_->getDataDataSender();
  sender->sendSpecialCommand(15, Device::DEVICE_6, 36);
  if (setup_.isEuromap67Enabled()) {
    // Holds the caller for 10 ms between the two commands, so this does not belong in the control
    // cycle.
    usleep(10000);
    sender->sendSpecialCommand(14, Device::DEVICE_1, 36);
  }
}

// ---- missing boards and joint-ID storage --------------------------------------------

bool LLInterface::isIdAssigned(uint8_t node) const { return node < NODES && idAssigned_[node].load(); }

// A node number beyond the table gives 0, the same as a node that was not suspected.
uint32_t LLInterface::getMissingCounter(uint8_t node) const { return node < NODES ? missingCounters_[node].load() : 0; }

void LLInterface::checkForMissingNodes() {
  // With a fault present nothing is counted or raised, and the counters keep their values.
  if (stopAccessor_.isFault()) return;
  const int32_t own = robotModeHandler_.getInternalMode();
  const bool armActive = own == 10 || own == 5 || own == 6 || own == 7;
  if (armActive && bootLoader_->getBootState() == BOOT_STATE_BOOTED) return;
  // Without enough voltage the boards cannot be expected to answer. Zeroing the counters here lets
  // each power on start its count from the beginning.
  if (scb_.getRobotVoltage() < MISSING_NODE_MIN_VOLTAGE || own == 11) {
    for (auto& counter : missingCounters_) counter.store(0);
    return;
  }

  // The findings are collected first and raised afterwards, so each missing board gets its fault
  // in the same cycle. Raising them at once would not stop the loop, but the extender's fault
  // below could not come first.
  struct Collected {
    bool bfb = false;
    std::array<bool, 6> joints{};
    bool tool = false;
    bool cableExtender = false;
  } errors;
  bool any = false;

  if (checkForMissingNode(!baseFilterBoardConf_.ignoreMissingBaseFilterBoard(), baseFilterBoard().getDeviceMode(),
                          BASE_FILTER_BOARD_NODE)) {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Missing BFB", "checkForMissingNodes");
    errors.bfb = any = true;
  }
  const std::array<int32_t, 6> modes = jointModesOf(joints());
  for (int i = 0; i < 6; ++i) {
    const ::JointParameters* joint = jointConf_.getJoint(i);
    const bool configured = joint != nullptr && joint->index != -1;
    // The mode comes from index i and the node number is i + 1. The log line below prints the
    // index, so its joint 0 is the joint that logModeChanges() calls 1.
    if (checkForMissingNode(configured, modes[static_cast<size_t>(i)], static_cast<uint8_t>(i + 1))) {
      utility::log(utility::LOG_ERROR, "LLInterface::%s: Missing Joint (%d)", "checkForMissingNodes", i);
      errors.joints[static_cast<size_t>(i)] = any = true;
    }
  }
  if (checkForMissingNode(toolConf_.getIgnoreMissingTool() == 0, tool().getDeviceMode(), TOOL_NODE)) {
    utility::log(utility::LOG_ERROR, "LLInterface::%s: Missing Tool", "checkForMissingNodes");
    errors.tool = any = true;
  }
  // The extender is reported as missing only when the joints are all found. With joints missing as
  // well, their faults are the ones raised.
  if (cableExtenderConf_.isCableExtenderConfigured() && bootLoader_->countCableExtenderNodes() == 0 &&
      bootLoader_->countJointNodes() == countConfiguredJoints()) {
    errors.cableExtender = any = true;
  }
  if (!any) return;

  // Exactly one extender node means that one of the two ends answered. This is looked at only
  // after some board was found missing, and its fault is raised ahead of the board's.
  if (bootLoader_->countCableExtenderNodes() == 1)
    raiseFault(SOURCE_LINK, errorcodes::NETWORK_MAP::NO_FAR_END_EXTENDER());
  if (errors.bfb) raiseFault(SOURCE_LINK, errorcodes::COMM_ISSUE::BASE_FILTER_BOARD_COMMUNICATION_FAILED());
  for (unsigned i = 0; i < 6; ++i) {
    if (errors.joints[i]) raiseFault(SOURCE_LINK, errorcodes::COMM_ISSUE::JOINT_COMMUNICATION_FAILED(i));
  }
  if (errors.tool) raiseFault(SOURCE_LINK, errorcodes::COMM_ISSUE::TOOL_COMMUNICATION_FAILED());
  if (errors.cableExtender) {
    raiseFault(SOURCE_LINK, errorcodes::ERROR_ARG<errorcodes::ROBOT_CONFIGURATION, 351u, void>(5));
  }
}

bool LLInterface::checkForMissingNode(bool expected, int32_t mode, uint8_t node) {
  // Modes 0 and 1 are those of a board that was not heard or stopped responding. The bound on the
  // node protects the tables indexed below.
  if (!expected || (mode != 0 && mode != 1) || node >= NODES) return false;
  const int8_t network = networkMap_->getNetworkId(node);
  const uint8_t address = static_cast<uint8_t>(network);
  const auto fpga = bootLoader_->getBootDevice(address, 1);
  const auto uA = bootLoader_->getBootDevice(address, 2);
  const auto uB = bootLoader_->getBootDevice(address, 4);
  // One of the two processors answering is enough to clear the board, although its counter keeps
  // what it has gathered.
  if ((uA && uA->getBootState() == bootloader::BootDevice::STATE_ANSWERING) ||
      (uB && uB->getBootState() == bootloader::BootDevice::STATE_ANSWERING)) {
    return false;
  }
  const int32_t errA = bootLoader_->getBootError(address, 2);
  const int32_t errB = bootLoader_->getBootError(address, 4);
  // A board becomes suspect when a processor was not found, reported a boot error, or had its ID
  // assigned and then fell silent.
  const bool suspect = !uB || errB == bootloader::IBootLoader::BOOT_ERROR || idAssigned_[node].load() ||
                       errA == bootloader::IBootLoader::BOOT_ERROR || !uA;
  if (!suspect) return false;
  // fetch_add() returns the value from before, hence the + 1. With a limit of 3, the first two
  // calls give false and the third gives true, as do later ones. Calls that return earlier neither
  // raise nor clear the count, so the rounds need not follow one another directly.
  const uint32_t count = missingCounters_[node].fetch_add(1) + 1;
  // A board whose FPGA device was found has a limit of its own, since part of it is known to be
  // there.
  const uint32_t limit = fpga ? MISSING_NODE_LIMIT_WITH_FPGA : MISSING_NODE_LIMIT;
  if (count < limit) return false;
  utility::log(utility::LOG_WARNING,
               "LLInterface::%s: node %i with ntwAdr: %i is missing. Reason: uA: %i, uB: %i, idAssigned: %i, mode: "
               "%i, fpgaSeen: %i, bootErrorA: %i, bootErrorB: %i",
               "checkForMissingNode", static_cast<int>(node), static_cast<int>(network), uA ? 0 : 1, uB ? 0 : 1,
               idAssigned_[node].load() ? 1 : 0, static_cast<int>(mode), fpga ? 1 : 0,
               errA == bootloader::IBootLoader::BOOT_ERROR ? 1 : 0,
               errB == bootloader::IBootLoader::BOOT_ERROR ? 1 : 0);
  return true;
}

void LLInterface::configureJointsIfNeeded() {
  if (scb_.getSCBModeA() != 3 || scb_.getSCBModeB() != 3) return;
  const int32_t own = robotModeHandler_.getInternalMode();
  if (own != 10 && own != 4) return;
  if (!jointsNeedConfiguring_.load()) return;
  // A countdown of 3 makes the next three calls just count, and the fourth sends. The pause gives
  // the joints time to acknowledge before they are addressed again.
  if (configureCountdown_ != 0) {
    --configureCountdown_;
    return;
  }
  const std::array<int32_t, 6> modes = jointModesOf(joints());
  for (uint8_t i = 0; i < 6; ++i) {
    const int8_t address = networkMap_->getNetworkId(i + 1);
    if (address == NO_NETWORK_ID) continue;
    if (isUnconfiguredJointMode(modes[i]) && !jointNetworkStatus_->configured(i)) {
      // Addresses just the halves that have not acknowledged: if A has and B has not, the message
      // goes to B alone.
      sendJointSpecialCommand(static_cast<uint8_t>(address), static_cast<uint8_t>(i + 1), JOINT_CONFIGURATION_COMMAND,
                              !jointNetworkStatus_->aConfigured(i), !jointNetworkStatus_->bConfigured(i));
      // Set when the message is sent and not when it is acknowledged. From this cycle on, send()
      // marks the joint as enabled and checkForMissingNode() treats its silence as suspect.
      idAssigned_[i + 1].store(true);
    }
  }
  // Until the acknowledgements are complete the request stays set, and the round is repeated after
  // the next countdown.
  if (jointNetworkStatus_->allConfigured()) jointsNeedConfiguring_.store(false);
  configureCountdown_ = CONFIGURE_COUNTDOWN;
}

void LLInterface::storeJointIDsIfNeeded() {
  utility::log(utility::LOG_INFO, "LLInterface::%s: Storing jointIDs", "storeJointIDsIfNeeded");
  for (uint8_t i = 0; i < 6; ++i) {
    const int8_t address = networkMap_->getNetworkId(i + 1);
    // Joints without a network address or with their ID stored are skipped, so repeated rounds
    // shrink to those still open.
    if (address == NO_NETWORK_ID || jointNetworkStatus_->jointIdStored(i)) continue;
    sendJointSpecialCommand(static_cast<uint8_t>(address), static_cast<uint8_t>(i + 1), JOINT_ID_STORE_COMMAND,
                            !jointNetworkStatus_->aJointIdStored(i), !jointNetworkStatus_->bJointIdStored(i));
  }
  // Shares the countdown with configureJointsIfNeeded(), so either one delays the next sending of
  // both.
  configureCountdown_ = CONFIGURE_COUNTDOWN;
}

void LLInterface::powerOffToFlashJointIDs() {
  if (scb_.getSCBModeA() != 3 || scb_.getSCBModeB() != 3) return;
  // The request is taken from the joints once and then kept in the link's own flag, because the
  // sequence runs over many cycles.
  if (!flashJointIdsPending_.load()) {
    flashJointIdsPending_.store(joints().takePowerOffToFlashJointIdsRequest());
    if (!flashJointIdsPending_.load()) return;
  }
  // Out of the running mode the sequence is at its end: the power off is repeated in each cycle
  // until the robot reports it, and then the flag is cleared.
  if (!robotModeHandler_.isRunning()) {
    if (robotModeHandler_.isPowerOff()) {
      flashJointIdsPending_.store(false);
    } else {
      gotoPowerOff();
    }
    return;
  }
  // While running, the IDs are sent and sent again after each countdown until every joint has
  // confirmed. Only then does the power off begin, as an earlier one would cut the storing short.
  if (jointNetworkStatus_->allJointIdsStored()) {
    utility::log(utility::LOG_INFO, "LLInterface::%s: Powering off", "powerOffToFlashJointIDs");
    gotoPowerOff();
    configureCountdown_ = CONFIGURE_COUNTDOWN;
  } else if (configureCountdown_ == 0) {
    storeJointIDsIfNeeded();
  } else {
    --configureCountdown_;
  }
}

bool LLInterface::sendJointSpecialCommand(uint8_t networkId, uint8_t jointNumber, uint8_t command, bool deviceA,
                                          bool deviceB) {
  // Bit value 2 selects half A and 4 half B. For both halves on network 3 the mask is 6 and the
  // destination byte (6 << 4) | 3 = 0x63. Just the low four bits of the network address fit in.
  const uint8_t devices = static_cast<uint8_t>((deviceA ? 2 : 0) | (deviceB ? 4 : 0));
  lowlevelinterface::serdes::Package package;
  package.clear();
  package.setDestinationAddress(static_cast<uint8_t>((devices << 4) | (networkId & 0xF)));
  package.setSourceAddress(0x80);
  lowlevelinterface::serdes::Message& message = package.getMessage();
  message.setDestination(devices, 15);
  message.setSource(8, 0);
  message.setType(lowlevelinterface::SPECIAL_COMMAND_TYPE);
  message.write<uint8_t>(command);
  // Only the configuration command carries these three bytes; the command that stores the ID ends
  // after its command byte.
  if (command == JOINT_CONFIGURATION_COMMAND) {
    message.write<uint8_t>(jointNumber);
    message.write<uint8_t>(robotTypeByte_);
    // The limits are indexed from 0, so joint 6 asks for index 5. The first test keeps a joint
    // number of 0 from wrapping round to a huge unsigned index.
    const bool unlimited = jointNumber >= 1 && setup_.getActiveLimits().isJointUnlimited(jointNumber - 1u);
    message.write<uint8_t>(unlimited ? 1 : 0);
  }
  // The message is completed before the package takes over its length, so nothing may be written
  // to it after this point.
  message.finalize();
  package.updateLength();
  // Goes out through the priority sender, unlike the other special commands in this class, which
  // use the data sender. The callers here do not use the result; they rely on the acknowledgements
  // and send again.
  return communicationControl_->getPriorityDataSender()->transmitPacket(package);
}

}  // namespace dev
