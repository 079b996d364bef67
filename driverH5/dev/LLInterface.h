#pragma once
// dev::LLInterface: the controller's link to the arm's electronics. The real
// arm device builds one at start-up and owns it for the whole run. The link
// owns everything that talks to the bus: the communication control over the
// bus devices, the board-message readers, the control-data hand-off with the
// joints, the boot loader and the board rebooters, the board file handlers,
// the special-command providers, the joint network status and the network
// bridges. It builds and wires them in one fixed order (see the constructor).
//
// Per control cycle the runtime's thread calls read() and then send(); they
// must alternate (a call-balance check raises a fault otherwise). read()
// blocks until the control-data receiver hands over the next state of the
// arm, lets every board parse its part, derives the robot mode, updates the
// network map when the boot state allows it and logs board mode changes.
// send() runs the boards' housekeeping (missing boards, joint
// configuration, joint-ID storage, file transfers), builds the robot command
// for the joints and the tool and hands it to the control-data sender,
// steps the boot loader and sends every board's pending commands.
//
// The link holds no lock of its own: the objects it shares with other
// threads (readers, receiver, senders, boot loader, file handlers,
// providers) protect themselves. open(), close() and restart() run on the
// thread that drives the device; close() and the destructor must only be
// called once the runtime's thread has left read() (the control-data
// receiver's blocking wait).
//
// The link builds its own boot loader (bootloader::BootLoader, on its
// communication control and pause table) unless one is given, and serves the
// boot status on TCP 50006 (LLInterfaceOptions::bootStatusPort). The board
// bridges (LLInterfaceOptions::bridges: ports, the PROFIsafe interface, the
// metrics folder, the tool terminal's links): built in the constructor and
// kept to the end, the metrics handler, the file-system bridge (50009) and
// the PROFIsafe bridge (40003); built by each open, replacing the earlier
// ones, the data scope (50004) and the tool serial line; built when open or
// restart finds none, the safety API bridge (50114, off while the setup's
// safety-API flag is 0). Stood in for when none is given: the force/torque
// compensation file handler (a NullFileHandler). The board rebooters (Rebooter.h) confirm every step
// through the boot system's boot states; a link built without them
// (boardRebooters false) holds NullBoardRebooters instead: its restart
// reboots nothing and says so, never that the reboot succeeded.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "driverH5/bootloader/BootPauseHandler.h"
#include "driverH5/bootloader/IBootLoader.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/bootloader/IRebootStrategy.h"
#include "driverH5/lowlevelinterface/IPowerOffHandler.h"
#include "driverH5/lowlevelinterface/NetworkMap.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "driverH5/dev/toolcommunication/ToolLinkPaths.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/TimingStatistics.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace configuration {
class IConfigConf;
class IDhConf;
class IGeometryConf;
class IJointConf;
class ILastConf;
class ILinkConf;
class ILogHack;
class IToolConf;
class IBaseFilterBoardConf;
class ICableExtenderConf;
class RobotKinematicModel;
class JointModel;
class JointInformationWriter;
class JointTorqueFrictionCoefficientsDataSubscriber;
class HardwareConfigurationDataSubscriber;
}  // namespace configuration
namespace jointcalibration {
class JointCalibrationDataSubscriber;
}
namespace kinematics {
class Dynamics;
}
namespace safety {
class ISafetyCRC;
}
namespace platform {
namespace kernelops {
class KernelOps;
}
}  // namespace platform
namespace lowlevelinterface {
class CommunicationControl;
}
namespace socketbridge {
class IBridgeServer;
}
namespace metricsmanager {
class IMetricsHandler;
}
namespace profisafebridge {
class IProfiSafeBridge;
}
namespace datascope {
class IDataScope;
}

namespace dev {

class Safety;
class RobotModeHandler;
class RobotArm;
class Joints;
class Tool;
class BaseFilterBoard;
class CableExtenders;
class SCB;
class TP;
class IMMI;
class JointNetworkStatus;
class OperationalModeHandler;
class PriorityDataReader;
class DataDataReaderDeprecated;
class IPayloadListener;
class IBoardRebooter;
class IBoardFileHandler;
class ForceTorqueCompensationHandlerThread;
class ISerialNumberFileHandler;
class ICertificateHandler;
class PreflashIdentifierSubscriber;
class FlashHashSubscriber;
namespace safetymode {
class SafetyModeHandler;
class ISafetyStopModifier;
class ISafetyStopAccessor;
}  // namespace safetymode
namespace impactdetection {
class ImpactDetectionHandler;
}
namespace datadatareader {
class IErrorMessageSubscriber;
class DataDataNodeProvider;
}  // namespace datadatareader
namespace messagehandler {
class MessageLogWriter;
}
namespace safetyconfiguration {
class SafetyConfigurationTransmitter;
}
namespace controldatabridge {
class ControlDataReceiver;
class ControlDataSender;
class RobotControlDataTxGenerator;
class IForceLimitation;
class IProtectiveStopSink;
class ITorqueModel;
class StopTorqueOverload;
}  // namespace controldatabridge

// The cycle interface the real device drives.
class IDataSenderReceiver {
 public:
  virtual ~IDataSenderReceiver() = default;
  virtual void stopBlockAndFlush() = 0;
  virtual void read() = 0;
  virtual void send(int32_t commandMode) = 0;
  virtual bool open() = 0;
  virtual void close() = 0;
  virtual void setQuiet() = 0;
  virtual void updateRobotMode() = 0;
  virtual void gotoPowerOff() = 0;
  virtual void resetReaders() = 0;
};

// The board bridges' settings, each with the controller's value as its
// default. Tests bind port 0 (anyFreePorts) and read the port back from the
// bridge. The tool terminal's links follow the bus folder (ToolLinkPaths.h:
// "/dev" only with the real bus devices).
struct BridgeSettings {
  uint16_t safetyApiPort = 50114;
  uint16_t profiSafePort = 40003;
  std::string profiSafeInterface = "vk-cobot-net";
  uint16_t filesysPort = 50009;
  uint16_t dataScopePort = 50004;
  // Empty: VKCONTROL_VARDIR (or "/tmp") + "/metrics".
  std::string metricsFolder;
  // None: toolcommunication::toolLinkPathsForBus(the link's bus folder).
  std::optional<toolcommunication::ToolLinkPaths> toolLinks;

  void anyFreePorts() { safetyApiPort = profiSafePort = filesysPort = dataScopePort = 0; }
};

// What the link is built with besides its configuration and boards. Every
// pointer is optional and not owned; a null one gives the link its own
// stand-in (or the default).
struct LLInterfaceOptions {
  // The boot loader; null: the link's own bootloader::BootLoader.
  bootloader::IBootLoader* bootLoader = nullptr;
  // The boot status socket's port (tests use 0: any free port).
  uint16_t bootStatusPort = 50006;
  // The file handlers; null: the process's kinematic calibration handler,
  // the link's own serial number and certificate handlers.
  IBoardFileHandler* calibrationFileHandler = nullptr;
  ISerialNumberFileHandler* serialNumberHandler = nullptr;
  ICertificateHandler* certificateHandler = nullptr;
  // The robot-control data logger's server settings (tests use port 0).
  lowlevelinterface::RobotControlDataLogger::Settings loggerSettings{};
  // The kernel operations and the delay between FPGA reset attempts when the
  // bus has to be started.
  platform::kernelops::KernelOps* kernelOps = nullptr;
  std::chrono::microseconds fpgaAttemptDelay{500000};
  // Sleeps of 1 ms that open waits for the threads to run.
  int openWaitPolls = 1000;
  BridgeSettings bridges{};
  // True: the link builds the board rebooters (Rebooter.h) for its restart,
  // with these kernel operations (null: those of the platform for the bus
  // folder); false: stand-ins that reboot nothing.
  bool boardRebooters = true;
  // A bus that delivers no control frame for this long is lost, as one
  // whose channel fails is (the arm stopped with the lost-link fault,
  // DISCONNECTED until it answers again). 0: only a failed channel is lost
  // (the service console judges a silent bus by its own rule).
  std::chrono::milliseconds stalledBusLimit{300};
};

class LLInterface : public IDataSenderReceiver,
                    public bootloader::IBootloaderStatusProvider,
                    public lowlevelinterface::IPowerOffHandler,
                    private lowlevelinterface::INetworkBoardProvider {
 public:
  using DriverMessageQueue = utility::MessageQueue2<message::RobotDriverMessage>;

  // Power-off: time-out before the safety board is powered off by force, the
  // interval of its warning, and the safety board's commands.
  static constexpr double POWER_OFF_TIMEOUT = 3.0;
  static constexpr double POWER_OFF_WARNING_INTERVAL = 1.0;
  static constexpr int SAFETY_PROCESSOR_POLLS = 200;
  static constexpr int32_t SCB_COMMAND_WAIT_FOR_PROCESSORS = 42;
  static constexpr int32_t SCB_COMMAND_RESET = 47;
  static constexpr int32_t SCB_COMMAND_POWER_OFF = 48;
  static constexpr int32_t SCB_COMMAND_BRAKE_FAILURE_POWER_OFF = 82;
  // Reason bits of the forced power-off warning.
  static constexpr unsigned long REASON_CALIBRATION_FILE = 0x01;
  static constexpr unsigned long REASON_COMPENSATION_FILE = 0x02;
  static constexpr unsigned long REASON_SERIAL_NUMBER_FILE = 0x04;
  static constexpr unsigned long REASON_SCB_NOT_READY = 0x08;
  static constexpr unsigned long REASON_BOARDS_NOT_POWERED_DOWN = 0x10;
  static constexpr unsigned long REASON_NO_FAULT = 0x20;
  // Fault sources.
  static constexpr int8_t SOURCE_LINK = static_cast<int8_t>(254);
  static constexpr int8_t SOURCE_CONFIGURATION = 7;
  // Missing boards: suspect cycles before a board is reported, without and
  // with its FPGA boot device; the robot voltage below which nothing counts.
  static constexpr uint32_t MISSING_NODE_LIMIT = 2000;
  static constexpr uint32_t MISSING_NODE_LIMIT_WITH_FPGA = 6000;
  static constexpr float MISSING_NODE_MIN_VOLTAGE = 40.0f;
  // Repeated joint commands go out on every sixth send.
  static constexpr int32_t CONFIGURE_COUNTDOWN = 5;
  static constexpr uint8_t JOINT_CONFIGURATION_COMMAND = 23;
  static constexpr uint8_t JOINT_ID_STORE_COMMAND = 68;
  static constexpr int NODES = 16;
  static constexpr uint8_t TOOL_NODE = 7;
  static constexpr uint8_t BASE_FILTER_BOARD_NODE = 11;

  LLInterface(configuration::IConfigConf& config, configuration::IDhConf& dh, configuration::IGeometryConf& geometry,
              configuration::IJointConf& joints, configuration::ILastConf& lastConf, configuration::ILinkConf& link,
              const configuration::ILogHack& logHack, configuration::RobotKinematicModel& kinematicModel,
              const configuration::WristInertiaFloor& robotTypeParameters, uint8_t robotTypeByte,
              configuration::IToolConf& toolConf, configuration::IBaseFilterBoardConf& baseFilterBoardConf,
              configuration::ICableExtenderConf& cableExtenderConf, IBoardFileHandler* compensationFileHandler,
              safety::ISafetyCRC& setup, controldatabridge::IForceLimitation* compliance, const std::string& busFolder,
              Safety& safety, safetymode::SafetyModeHandler& safetyModeHandler,
              datadatareader::IErrorMessageSubscriber* errorMessageSubscriber,
              impactdetection::ImpactDetectionHandler& impactDetection, RobotModeHandler& robotModeHandler,
              RobotArm& arm, SCB& scb, TP& teachPendant, IMMI& immi, DriverMessageQueue& driverMessages,
              configuration::JointModel& jointModel, OperationalModeHandler& operationalModeHandler,
              const LLInterfaceOptions& options = {});
  // Stops the servers, then deletes everything it owns (per-open objects
  // included) in the reverse order of construction.
  ~LLInterface() override;
  LLInterface(const LLInterface&) = delete;
  LLInterface& operator=(const LLInterface&) = delete;

  // ---- IDataSenderReceiver ------------------------------------------------
  // The control-data receiver's stopBlockAndFlush (wakes a read()).
  void stopBlockAndFlush() override;
  void read() override;
  void send(int32_t commandMode) override;
  // Starts the bus, builds and starts the per-open objects and waits up to
  // 1 s for the threads; true once they all run.
  bool open() override;
  // Deletes the per-open objects. It first bars read() and send() from the
  // control-data bridge and waits until the runtime's thread has left them
  // (a read waits at most 300 ms for a state), so no wake-up ever lands in a
  // deleted receiver.
  void close() override;
  // Readers and receiver end without logging a lost connection.
  void setQuiet() override;
  void updateRobotMode() override;
  // Every cycle while the arm is to be powered off.
  void gotoPowerOff() override;

  // ---- bootloader::IBootloaderStatusProvider (forwarded to the boot loader)
  int32_t getBootState() override;
  bootloader::BootNodeList getBootNodes() override;
  std::shared_ptr<bootloader::IBootNodeData> getBootNode(uint8_t index) override;
  std::shared_ptr<bootloader::BootDevice> getBootDevice(uint8_t networkId, int32_t device) override;
  double getUpdateProgress() override;

  // ---- building, opening, closing -----------------------------------------
  // Reboots the embedded modules (blocks for the whole sequence).
  void restart();
  // Stops, rebuilds and restarts the three board-message readers (priority,
  // data, control data); the senders stay.
  void resetReaders() override;
  // waitForSafetyProcessors, one read, one send(-1), stopBlockAndFlush;
  // true.
  bool flushForShutdown();
  bool isOpenAndReceiverRunning();
  bool isOpen() const { return open_.load(); }
  // The bus is lost as the last read saw it (its channel failed, or it
  // stalled for the options' limit), until a read sees it joined again.
  bool isBusLost() const { return busLost_.load(); }
  // A bus joined again is taken to power off first: from the rejoin until
  // its boards report the arm powered down the robot mode reads POWER_OFF,
  // the link itself runs the power off, and a power on waits for its end.
  bool isPoweringOffAfterRejoin() const { return rejoinPowerOff_.load(); }
  void setFolder(const std::string& path);
  void requestForceUpload(const std::string& serialNumber);
  int setBootloaderCertificate(uint8_t networkAddress, const std::string& file);
  int deleteBootloaderCertificate(uint8_t networkAddress);
  void reportCommunicationFailures();
  bool isFileTransferActive();
  void setTorqueWindowsEnabled(bool enabled);
  void setExternalAxesTorqueWindowsEnabled(bool enabled);
  int32_t getSafetyConfigurationPartValue();
  bool isSafetyConfigurationTransmitted();
  void checkCableExtenderConfiguration();

  // ---- per cycle -----------------------------------------------------------
  void updateNetworkmapIfNeeded();
  bool allConfiguredJointsBooted();
  uint8_t countConfiguredJoints() const;
  double getCycleTimeMs() const { return cycleTimeMs_.load(); }
  int32_t getCallBalance() const { return callBalance_.load(); }

  // ---- power-off, mode requests, board commands ---------------------------
  void resetStates();
  void setBrakeFailurePowerOff(bool value);
  bool isBrakeFailurePowerOff() const { return brakeFailurePowerOff_.load(); }
  bool isPowerOffStarted() const { return powerOffStarted_.load(); }
  void gotoIdle();
  void gotoBackdrive();
  void gotoRunning();
  bool waitForSafetyProcessors();
  void clearFailedBrake(int32_t jointId);
  void zeroAllJoints();
  void zeroJoint(size_t index);
  void resetTpUsb();
  bool setEncoderCounterMode(unsigned index, unsigned mode, unsigned inputA, unsigned inputB);
  // The arm tells the listener when the payload changes.
  void setPayloadListener(IPayloadListener* listener);
  // Service console.
  void broadcastCommand43();
  void requestPreflashIdentifiers();
  void requestFlashHashes();
  bool sendJointCommand83(int8_t node, uint8_t byte);
  void sendCommand36();
  // Other names the service console uses.
  void requestAppInfo() { broadcastCommand43(); }
  void rebootBoards() { sendCommand36(); }
  void sendSpecialCommand81() { requestPreflashIdentifiers(); }
  void sendSpecialCommand88() { requestFlashHashes(); }
  bool sendSpecialCommand83(int8_t node, uint8_t byte) { return sendJointCommand83(node, byte); }

  // ---- missing boards and joint-ID storage --------------------------------
  void checkForMissingNodes();
  bool checkForMissingNode(bool expected, int32_t mode, uint8_t node);
  void configureJointsIfNeeded();
  void storeJointIDsIfNeeded();
  void powerOffToFlashJointIDs();
  bool sendJointSpecialCommand(uint8_t networkId, uint8_t jointNumber, uint8_t command, bool deviceA, bool deviceB);
  bool isIdAssigned(uint8_t node) const;
  uint32_t getMissingCounter(uint8_t node) const;
  bool areJointsNeedingConfiguration() const { return jointsNeedConfiguring_.load(); }
  bool isFlashJointIdsPending() const { return flashJointIdsPending_.load(); }

  // ---- the parts, for the device and for tests -----------------------------
  lowlevelinterface::CommunicationControl& getCommunicationControl() { return *communicationControl_; }
  lowlevelinterface::NetworkMap& getNetworkMap() { return *networkMap_; }
  JointNetworkStatus& getJointNetworkStatus() { return *jointNetworkStatus_; }
  bootloader::IBootLoader& getBootLoader() { return *bootLoader_; }
  bootloader::BootPauseHandler& getPauseHandler() { return pauseHandler_; }
  kinematics::Dynamics& getDynamics() { return *dynamics_; }
  messagehandler::MessageLogWriter* getMessageLogWriter() { return messageLogWriter_.get(); }
  // Null while closed.
  controldatabridge::ControlDataReceiver* getControlDataReceiver() { return controlDataReceiver_.get(); }
  controldatabridge::ControlDataSender* getControlDataSender() { return controlDataSender_.get(); }
  controldatabridge::RobotControlDataTxGenerator* getTxGenerator() { return txGenerator_.get(); }
  lowlevelinterface::RobotControlDataLogger* getRobotControlDataLogger() { return logger_.get(); }
  PriorityDataReader* getPriorityDataReader() { return priorityDataReader_.get(); }
  DataDataReaderDeprecated* getDataDataReader() { return dataDataReader_.get(); }
  datascope::IDataScope* getDataScope() { return dataScope_.get(); }
  socketbridge::IBridgeServer* getSafetyApiBridge() { return safetyApiBridge_.get(); }
  socketbridge::IBridgeServer* getToolCommunication() { return toolCommunication_.get(); }
  metricsmanager::IMetricsHandler& getMetrics() { return *metrics_; }
  profisafebridge::IProfiSafeBridge& getProfiSafeBridge() { return *profiSafeBridge_; }
  IBoardRebooter* getRebooter(int32_t index);
  // True when the rebooters are the stand-ins (boardRebooters false).
  bool hasStandInRebooters() const { return standInRebooters_; }
  // The boot status socket (null when the port could not be served).
  socketbridge::IBridgeServer* getBootStatusSocket() { return statusSocket_.get(); }
  IBoardFileHandler& getCalibrationFileHandler() { return *calibrationFileHandler_; }
  IBoardFileHandler& getCompensationFileHandler() { return *compensationFileHandler_; }
  // The thread that steps the compensation file handler; null for a
  // stand-in handler.
  ForceTorqueCompensationHandlerThread* getCompensationThread() { return compensationThread_.get(); }
  ISerialNumberFileHandler& getSerialNumberHandler() { return *serialNumberHandler_; }
  const std::string& getBusFolder() const { return busFolder_; }

 private:
  class StopSink;
  class CycleCall;
  class SocForwarder;

  // Bars read() and send() from the per-open objects and waits until no
  // call is inside them; unbarCycleCalls lets them in again.
  void barCycleCalls(const char* operation);
  void unbarCycleCalls() { cycleCallsBarred_.store(false); }

  // INetworkBoardProvider: the boot loader's nodes.
  std::vector<lowlevelinterface::NetworkBoard> getNetworkBoards() const override;

  void buildControlDataBridge();
  void buildReaders();
  void startReaders();
  void deleteReaders();
  void createSafetyApiBridge();
  void powerOffNow();
  unsigned long powerOffReasons();
  bool allFileHandlersIdle() const;
  void raiseFault(int8_t source, const errorcodes::ErrorBase& error);
  void logModeChanges(int32_t oldToolMode, int32_t oldBfbMode, const std::array<int32_t, 6>& oldJointModes);
  // Follows the bus link: a lost bus raises the lost-link fault once; a bus
  // joined again clears the stops as a start does and reopens the register
  // devices and the senders (a new emulator makes new devices).
  void followBusLink();
  void followSenderHold();
  // The boards of a bus joined again report the arm powered down: the
  // safety board heard and neither powering the arm nor powering it up
  // (until the power off's time-out forced it), the robot voltage below
  // 40 V and no configured joint in a powered mode (or the boards in their
  // boot loader).
  bool rejoinedArmPoweredDown();
  // The file handlers as the power off of a bus joined again waits for
  // them: a download of the arm before the loss does not hold it.
  bool rejoinedFileHandlersIdle() const;
  void updateNetworkMapFromNetwork();

  Joints& joints();
  Tool& tool();
  BaseFilterBoard& baseFilterBoard();
  CableExtenders& cableExtenders();

  // Members in the order of construction.
  utility::TimingStatistics timing_{5};
  unsigned realTimeTimer_ = 0;
  std::atomic<double> cycleTimeMs_{0.0};
  std::atomic<bool> open_{false};
  // The asymmetric torque windows' enable flag (on at start).
  std::atomic<bool> torqueWindowsEnabled_{true};
  std::atomic<double> powerOffStartTime_{0.0};
  std::atomic<bool> powerOffStarted_{false};
  std::atomic<bool> brakeFailurePowerOff_{false};

  configuration::IConfigConf& config_;
  configuration::IDhConf& dh_;
  configuration::IJointConf& jointConf_;
  configuration::ILastConf& lastConf_;
  configuration::ILinkConf& link_;
  configuration::RobotKinematicModel& kinematicModel_;
  configuration::WristInertiaFloor robotTypeParameters_;
  uint8_t robotTypeByte_;
  configuration::IToolConf& toolConf_;
  configuration::IBaseFilterBoardConf& baseFilterBoardConf_;
  configuration::ICableExtenderConf& cableExtenderConf_;
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  std::unique_ptr<controldatabridge::ITorqueModel> torqueModel_;
  // The worst joint overload of a hold's braking step (the sender's).
  std::unique_ptr<controldatabridge::StopTorqueOverload> stopOverload_;
  safety::ISafetyCRC& setup_;
  controldatabridge::IForceLimitation* compliance_;
  std::unique_ptr<controldatabridge::IForceLimitation> ownForceLimitation_;
  Safety& safety_;
  safetymode::SafetyModeHandler& safetyModeHandler_;
  safetymode::ISafetyStopModifier& stopModifier_;
  safetymode::ISafetyStopAccessor& stopAccessor_;
  RobotModeHandler& robotModeHandler_;
  impactdetection::ImpactDetectionHandler& impactDetection_;
  RobotArm& arm_;
  SCB& scb_;
  TP& teachPendant_;
  IMMI& immi_;
  std::unique_ptr<JointNetworkStatus> jointNetworkStatus_;
  std::unique_ptr<jointcalibration::JointCalibrationDataSubscriber> calibrationSubscriber_;
  std::unique_ptr<configuration::JointTorqueFrictionCoefficientsDataSubscriber> frictionSubscriber_;
  std::unique_ptr<configuration::HardwareConfigurationDataSubscriber> hardwareSubscriber_;
  std::string busFolder_;
  std::unique_ptr<lowlevelinterface::NetworkMap> networkMap_;
  std::unique_ptr<lowlevelinterface::CommunicationControl> communicationControl_;
  safetyconfiguration::SafetyConfigurationTransmitter* transmitter_ = nullptr;  // the factory's

  // Per-open objects; null while closed.
  std::unique_ptr<PriorityDataReader> priorityDataReader_;
  std::unique_ptr<lowlevelinterface::RobotControlDataLogger> logger_;
  std::unique_ptr<controldatabridge::RobotControlDataTxGenerator> txGenerator_;
  std::unique_ptr<controldatabridge::ControlDataSender> controlDataSender_;
  std::unique_ptr<controldatabridge::ControlDataReceiver> controlDataReceiver_;
  std::unique_ptr<DataDataReaderDeprecated> dataDataReader_;
  std::unique_ptr<datascope::IDataScope> dataScope_;
  std::unique_ptr<socketbridge::IBridgeServer> safetyApiBridge_;
  std::unique_ptr<socketbridge::IBridgeServer> toolCommunication_;

  std::unique_ptr<messagehandler::MessageLogWriter> messageLogWriter_;
  DriverMessageQueue& driverMessages_;
  int32_t lastScbMode_ = 0;
  std::atomic<bool> jointsNeedConfiguring_{false};
  std::atomic<bool> flashJointIdsPending_{false};
  int32_t configureCountdown_ = 0;
  std::unique_ptr<socketbridge::IBridgeServer> statusSocket_;
  std::unique_ptr<metricsmanager::IMetricsHandler> metrics_;
  std::unique_ptr<socketbridge::IBridgeServer> filesysSocket_;
  std::unique_ptr<profisafebridge::IProfiSafeBridge> profiSafeBridge_;
  std::atomic<int32_t> callBalance_{0};
  bootloader::BootPauseHandler pauseHandler_;
  std::unique_ptr<bootloader::IBootLoader> ownBootLoader_;
  bootloader::IBootLoader* bootLoader_;
  std::map<int32_t, std::unique_ptr<IBoardRebooter>> rebooters_;
  bool standInRebooters_ = true;
  std::array<std::atomic<bool>, NODES> idAssigned_{};
  std::array<std::atomic<uint32_t>, NODES> missingCounters_{};
  int32_t previousBootState_ = 0;
  bootloader::BootAll bootAll_;
  std::unique_ptr<IBoardFileHandler> ownCalibrationFileHandler_;
  IBoardFileHandler* calibrationFileHandler_;
  std::unique_ptr<ISerialNumberFileHandler> ownSerialNumberHandler_;
  ISerialNumberFileHandler* serialNumberHandler_;
  std::unique_ptr<IBoardFileHandler> ownCompensationFileHandler_;
  IBoardFileHandler* compensationFileHandler_;
  std::unique_ptr<ForceTorqueCompensationHandlerThread> compensationThread_;
  std::unique_ptr<configuration::JointInformationWriter> jointInformationWriter_;
  configuration::JointModel& jointModel_;
  OperationalModeHandler& operationalModeHandler_;
  double lastPowerOffWarning_ = 0.0;
  std::unique_ptr<datadatareader::DataDataNodeProvider> nodeProvider_;
  std::unique_ptr<PreflashIdentifierSubscriber> preflashIdentifierSubscriber_;
  std::unique_ptr<FlashHashSubscriber> flashHashSubscriber_;
  std::unique_ptr<ICertificateHandler> ownCertificateHandler_;
  ICertificateHandler* certificateHandler_;
  std::atomic<bool> receiverMissingReported_{false};
  // Written by the cycle thread only.
  std::atomic<bool> busLost_{false};
  // The sender's count of released brakes the cycle has followed (runtime
  // thread only).
  uint32_t senderBrakeReleasesSeen_ = 0;
  std::atomic<bool> rejoinPowerOff_{false};
  // Cycle thread only: after a rejoin, until its boards found in their boot
  // loader are up (or the arm is powered on), their nodes are kept.
  bool rejoinedBoardsBooting_ = false;
  bool rejoinedBootSeen_ = false;
  // Cycle thread only: after a rejoin, until the new safety board runs, it
  // holds no safety configuration of this controller (the transmitted one
  // went to the board of the lost bus), so its start reads as booting.
  bool rejoinedScbStarting_ = false;
  bool registersToRefresh_ = false;
  uint32_t seenRejoins_ = 0;

  std::unique_ptr<StopSink> stopSink_;
  // The data scope's start-of-cycle source: the control-data receiver of
  // the moment (none while it is rebuilt).
  std::unique_ptr<SocForwarder> socForwarder_;
  LLInterfaceOptions options_;
  // read() and send() calls inside the link, and whether they may use the
  // per-open objects (not while open, close or resetReaders rebuild them).
  std::atomic<int32_t> cycleCallsInside_{0};
  std::atomic<bool> cycleCallsBarred_{true};
};

}  // namespace dev
