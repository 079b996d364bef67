#pragma once
// The force/torque compensation kept on the wrist joint (node 6, device 2)
// as board file type 1, version 0, in two parts:
//   part 0 (228 bytes): the 4 model parameter bytes, then the model table's
//          planes 0-6 (row by row, column 0 then 1; floats);
//   part 1 (100 bytes): plane 7 (8 floats), the measurement's tool serial
//          (32 bytes, zero-padded; at most 31 characters come back), the time
//          stamp (uint64), the wrench error (6 floats) and the file checksum
//          (the word CRC register over the 81 words before it).
// A serial is written with at most 31 characters and a zero byte, which is
// what a reader gets back; a stored file whose serial fills all 32 bytes
// still passes its checksum (taken over the bytes as received).
//
// At start-up the local compensation file ("ftcompensation.conf" of the
// configuration folder, in the format of ForceTorqueCompensationConf.h) is
// deleted and the compensation is downloaded from the joint. The start-up hand-over is attempted once, at the
// first step in which the sensor has loaded a tool model: when the download
// is valid by then, the model goes to the sensor and the local file is
// written again with the serials of the current tool and of joint 6;
// otherwise nothing is handed over (a sensor that loaded its model before
// joint 6 answered gets the compensation only after a later upload). An
// upload of new data ends with its read-back, whose data is handed over the
// same way.

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "driverH5/dev/DeviceFileHandler.h"
#include "driverH5/dev/FileHandler.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "vkcontrol/configuration/ForceTorqueCompensationConf.h"

namespace configuration {
class IJointConf;
class JointModel;
}  // namespace configuration

namespace dev {

class ForceTorqueCompensationJointFileHandler : public DeviceFileHandler {
 public:
  static constexpr uint8_t NODE = 6;
  static constexpr int32_t DEVICE = 2;
  static constexpr uint32_t PARTS = 2;
  static constexpr uint32_t PART0_SIZE = 228;
  static constexpr uint32_t PART1_SIZE = 100;
  static constexpr uint32_t SERIAL_SIZE = 32;
  static constexpr size_t CHECKSUM_WORDS = 81;

  explicit ForceTorqueCompensationJointFileHandler(uint8_t node = NODE);

  bool parsePart(lowlevelinterface::serdes::Message& message, uint8_t version, uint32_t part) override;
  uint32_t computeDownloadedChecksum() override;
  bool verifyUpload() override;
  void sendPart(lowlevelinterface::RobotDataData& record, uint32_t part) override;
  uint8_t getVersion() const override { return 0; }

  // Copies the downloaded data; the download result (0 valid).
  int32_t getCompensation(configuration::ForceTorqueCompensationConf& data) const;
  void startUpload(const configuration::ForceTorqueCompensationConf& data);

  // The two parts' bytes (part 1 without its checksum) and the checksum.
  static std::vector<uint8_t> modelPartBytes(const configuration::ForceTorqueCompensationModel& model);
  static std::vector<uint8_t> lastPartBytes(const configuration::ForceTorqueCompensationConf& data);
  static uint32_t computeChecksum(const configuration::ForceTorqueCompensationConf& data);
  static std::vector<uint8_t> lastPartBytes(const configuration::ForceTorqueCompensationConf& data,
                                            const std::array<uint8_t, SERIAL_SIZE>& serial);

 private:
  bool parseModelPart(lowlevelinterface::serdes::Message& message);
  bool parseLastPart(lowlevelinterface::serdes::Message& message);
  static uint32_t checksumOf(const configuration::ForceTorqueCompensationConf& data, const std::vector<uint8_t>& last);

  mutable utility::Mutex mutex_{"dev::ForceTorqueCompensationJointFileHandler::data"};
  configuration::ForceTorqueCompensationModel partModel_;       // guarded by mutex_
  configuration::ForceTorqueCompensationConf downloaded_;        // guarded by mutex_
  configuration::ForceTorqueCompensationConf toUpload_;          // guarded by mutex_
  std::array<uint8_t, SERIAL_SIZE> downloadedSerial_{};          // guarded by mutex_
};

// What a compensation command needs of the device's file handler: a
// verified record to be stored on the wrist joint.
class IForceTorqueCompensationUploader {
 public:
  virtual ~IForceTorqueCompensationUploader() = default;
  virtual void uploadCompensation(const configuration::ForceTorqueCompensationConf& data) = 0;
};

class ForceTorqueCompensationFileHandler : public FileHandler, public IForceTorqueCompensationUploader {
 public:
  // Deletes the local file and starts the download from joint 6.
  ForceTorqueCompensationFileHandler(const configuration::IJointConf* jointConfiguration,
                                     IForceTorqueCompensationSensor& sensor, configuration::JointModel* jointModels,
                                     std::string localFilePath = configuration::ForceTorqueCompensationConf::getLocalFilePath());

  // Every 5 ms on its thread: the file transfer, then the hand-over.
  void step() override;
  uint8_t getRequestVersion() const override { return 0; }
  void startUpload(const configuration::ForceTorqueCompensationConf& data);
  void uploadCompensation(const configuration::ForceTorqueCompensationConf& data) override { startUpload(data); }
  // The download result (0 valid); 1 without the joint handler.
  int32_t getCompensation(configuration::ForceTorqueCompensationConf& data) const;
  bool isPendingApply() const { return pendingApply_.load(); }
  const std::string& getLocalFilePath() const { return localFilePath_; }

 private:
  ForceTorqueCompensationJointFileHandler* jointHandler() const;
  std::string jointSerial() const;

  std::atomic<bool> pendingApply_{false};
  IForceTorqueCompensationSensor& sensor_;
  configuration::JointModel* jointModels_;
  const std::string localFilePath_;
};

// The thread "FTDevCompHandler" that steps the handler every 5 ms.
class ForceTorqueCompensationHandlerThread : public utility::Runnable {
 public:
  static constexpr int32_t STACK_SIZE = 1024 * 1024;
  static constexpr int STEP_US = 5000;
  static constexpr int STOP_POLLS = 50;
  static constexpr uint32_t STOP_POLL_US = 20;

  explicit ForceTorqueCompensationHandlerThread(FileHandler& handler);
  // As stop().
  ~ForceTorqueCompensationHandlerThread() override;
  void start();
  // Sets the stop flag and wakes the thread's sleep; waits up to 50 x 20 us
  // for the thread to end, then cancels it and joins it. The thread can be
  // cancelled only in its sleep between two steps, never inside a step (the
  // handler's locks), so a cancelled step still ends first.
  void stop();
  bool isRunning() const { return running_.load(); }
  void* run() override;

 private:
  FileHandler& handler_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  // Cuts the sleep between two steps short when the thread is to stop.
  lowlevelinterface::WakeEvent wake_;
  utility::PThread thread_;
};

}  // namespace dev
