#pragma once
// JointCalibrationDataSubscriber: receives the joint boards' motor self-test
// results (bus message type 192) and processes them off the bus reader
// thread. Data of processor A (device 2) is written as a report file per
// joint, sets the joint record's torque constant and feeds the joint's
// friction model; data of processor B (device 4) is stored in the joint model
// unchanged.
//
// The handler copies each decoded record into one of 20 preallocated records
// (dropping the message when none is free) and wakes the worker thread
// "JointCalibrationDataSubscriberThread", which processes the records in
// arrival order. The destructor unsubscribes, then stops the worker (at most
// 400 ms before it is cancelled) and joins it.

#include <atomic>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "utility/MessageQueue2.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/JointCalibrationData.h"
#include "vkcontrol/configuration/JointModel.h"

namespace jointcalibration {

class JointCalibrationDataSubscriber : public dev::datadatareader::IDataDataSubscriber, public utility::Runnable {
 public:
  static constexpr int32_t MESSAGE_TYPE = 192;
  static constexpr uint32_t QUEUE_CAPACITY = 20;

  JointCalibrationDataSubscriber(configuration::IJointConf* joints, std::string configurationFolder,
                                 configuration::JointModel* jointModel);
  ~JointCalibrationDataSubscriber() override;

  // Bus reader thread: decode, queue, wake the worker.
  void parse(lowlevelinterface::serdes::Package& package) override;
  void* run() override;

  void start();
  // Sets the stop flag and waits up to 400 ms for the worker to end,
  // cancelling it after that; join() then collects it.
  void stop();
  void join();
  bool isRunning() const { return running_.load(std::memory_order_acquire); }

  // Worker thread: processes one record.
  void handleCalibrationData(const JointCalibrationData& data);

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  utility::PThread thread_;
  utility::Semaphore semaphore_{0};
  utility::MessageQueue2<JointCalibrationData> queue_{QUEUE_CAPACITY};
  configuration::IJointConf* joints_;
  const std::string folder_;
  configuration::JointModel* jointModel_;
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace jointcalibration
