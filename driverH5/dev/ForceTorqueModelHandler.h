#pragma once
// Moves the force/torque calibration model between the controller and the
// tool over the board bus, with the segmented file transfer of file type 4
// (segments of type 212 of at most 200 bytes, acknowledgements of type 213)
// between the controller (node 0, device 8) and the tool's sensor (node 7,
// device 6):
//   - requestSend sends the factory's current model as its byte block;
//   - a block the tool sends is placed in the factory as the current model
//     (the version is selected once per reception, from the block's first
//     byte) and, once the whole block of that version is there, the model
//     reads it and its calibration file text is written to
//     "<configuration folder>/ftsensor.conf".
// Bus messages reach it through the board-message distribution on the
// reader thread (parse/receive): they are copied into one of 20 preallocated
// packages (dropped without a word when none is free) and worked off on the
// thread "ForceTorqueModelHandlerThread" (SCHED_OTHER, 1 MiB stack).
//
// The sensor creates, starts, subscribes and deletes it. The destructor
// unsubscribes it, stops the thread (400 ms, then cancels it) and frees the
// packages.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "driverH5/dev/ForceTorqueModelFactory.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/SendFileMessage.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace configuration {

class IConfigConf;

class ForceTorqueModelHandler : public dev::datadatareader::IDataDataSubscriber, public utility::Runnable {
 public:
  static constexpr uint8_t FILE_TYPE = 4;
  static constexpr uint32_t QUEUE_SIZE = 20;
  static constexpr uint32_t WAKE_TIMEOUT_US = 100000;
  static constexpr uint32_t STOP_TIMEOUT_US = 400000;
  static constexpr int32_t STACK_SIZE = 1024 * 1024;
  static constexpr const char* MODEL_FILE_NAME = "ftsensor.conf";

  // reversed swaps the two ends (the tool's view); the sensor passes false.
  ForceTorqueModelHandler(lowlevelinterface::BasicDataSender& sender, ForceTorqueModelFactory& factory,
                          const IConfigConf* configuration, bool reversed);
  ~ForceTorqueModelHandler() override;

  void start();
  // Unsubscribes, stops the thread and joins it (the destructor's steps).
  void stop();

  // The distribution's callback (reader thread): queues a copy.
  void parse(lowlevelinterface::serdes::Package& package) override { receive(package); }
  virtual void receive(const lowlevelinterface::serdes::Package& package);
  void* run() override;
  // Sends the factory's current model to the tool; false (with a warning)
  // while a transfer is sending, when the model is not loaded, cannot be
  // serialised or its first segment cannot be sent.
  bool requestSend();
  // Writes the text to "<configuration folder>/ftsensor.conf" (replaced
  // through a temporary file); nothing without a configuration; a failure is
  // logged.
  virtual void writeModelFile(const std::string& text);
  // Handles one queued package (the handler's thread).
  void processPackage(lowlevelinterface::serdes::Package& package);

  bool isRunning() const { return running_.load(); }
  int32_t getTransferState() { return transfer_.getState(); }

 private:
  void handleSegment(const lowlevelinterface::RobotDataData& record);
  void handleAck(const lowlevelinterface::RobotDataData& record);

  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  bool started_ = false;  // the owner's thread: start and stop
  utility::PThread thread_;
  utility::Semaphore wake_{0};
  utility::Semaphore stopped_{0};
  utility::MessageQueue2<lowlevelinterface::serdes::Package> queue_{QUEUE_SIZE};
  lowlevelinterface::SendFileMessage transfer_;
  ForceTorqueModelFactory& factory_;
  IForceTorqueModel* receivedModel_ = nullptr;  // guarded by mutex_
  bool versionSelected_ = false;                // guarded by mutex_: once per reception
  const IConfigConf* configuration_;
  utility::Mutex mutex_{
      "configuration::ForceTorqueModelHandler::ForceTorqueModelHandler(lowlevelinterface::BasicDataSender&, "
      "configuration::ForceTorqueModelFactory&, const configuration::IConfigConf*, bool)"};
};

}  // namespace configuration
