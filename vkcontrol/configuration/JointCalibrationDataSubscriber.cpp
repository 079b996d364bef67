/*
 * Moves motor self-test records from the bus reader thread to a worker thread, which spreads them
 * over the report file, the joint record and the joint model. parse() fills a record of queue_ and
 * posts semaphore_; run() waits on that semaphore, copies the record out and passes it to
 * handleCalibrationData(). For shutdown, stop() sets stop_ and watches running_, which the worker
 * maintains. start() has to be called before records are processed, and stop() before join(),
 * because the worker loops until stop_ is set.
 */
#include "vkcontrol/configuration/JointCalibrationDataSubscriber.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "utility/Log.h"

namespace jointcalibration {

JointCalibrationDataSubscriber::JointCalibrationDataSubscriber(configuration::IJointConf* joints,
                                                               std::string configurationFolder,
                                                               configuration::JointModel* jointModel)
    : dev::datadatareader::IDataDataSubscriber({MESSAGE_TYPE}),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "JointCalibrationDataSubscriberThread", 0x100000),
      joints_(joints),
      folder_(std::move(configurationFolder)),
      jointModel_(jointModel) {}

JointCalibrationDataSubscriber::~JointCalibrationDataSubscriber() {
  // Unsubscribing comes first, so that parse() is not fed new messages while the worker is being
  // ended.
  if (dev::datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
  stop();
  join();
}

void JointCalibrationDataSubscriber::start() {
  // Cleared here rather than in the worker, so that a stop requested right
  // after start() is not lost.
  stop_.store(false, std::memory_order_release);
  thread_.start();
}

void JointCalibrationDataSubscriber::stop() {
  stop_.store(true, std::memory_order_release);
  // The worker tests stop_ again after a timed wait, so it needs no post to notice the request. If
  // it has not entered run() yet, running_ is still false and this loop ends at once; the worker
  // then finds stop_ set and leaves without handling a record.
  for (int i = 0; i < 20 && running_.load(std::memory_order_acquire); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (running_.load(std::memory_order_acquire)) thread_.cancel();
}

void JointCalibrationDataSubscriber::join() {
  thread_.join();
  // A cancelled worker does not reach the end of run(), so the flag is cleared here as well.
  running_.store(false, std::memory_order_release);
}

void JointCalibrationDataSubscriber::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  const uint32_t available = configuration::availablePayload(message);
  if (available < JointCalibrationData::PAYLOAD_SIZE) {
    // The limiter thins out the log lines alone; the message is dropped either way.
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "JointCalibrationDataSubscriber::%s: Dropped JointCalibration from joint %02X, %u payload bytes, "
                   "expected %u",
                   "parse", static_cast<unsigned>(message.getSource()), static_cast<unsigned>(available),
                   static_cast<unsigned>(JointCalibrationData::PAYLOAD_SIZE));
    return;
  }
  JointCalibrationData data;
  try {
    data.readFrom(message);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR,
                 "JointCalibrationDataSubscriber::%s: Could not parse JointCalibration from joint %02X, reason=%s",
                 "parse", static_cast<unsigned>(message.getSource()), e.what());
    return;
  }
  JointCalibrationData* slot = queue_.takeFree();
  if (slot == nullptr) return;
  *slot = data;
  // Push before post: a worker woken earlier could find the queue empty and log an error.
  queue_.pushFilled(slot);
  semaphore_.post();
}

void* JointCalibrationDataSubscriber::run() {
  running_.store(true, std::memory_order_release);
  while (!stop_.load(std::memory_order_acquire)) {
    if (semaphore_.timedWait(100000) != 0) continue;
    JointCalibrationData* slot = queue_.popFilled();
    if (slot == nullptr) {
      utility::log(utility::LOG_ERROR, "JointCalibrationDataSubscriber::%s: could not pop from the buffer", "run");
      continue;
    }
    const JointCalibrationData data = *slot;
    // Given back before the handling, so that writing the report file does not keep a record from
    // parse().
    queue_.returnFree(slot);
    try {
      handleCalibrationData(data);
    } catch (const std::exception& e) {
      // One bad record must not end the worker: later boards' data still
      // has to reach the joint models.
      utility::log(utility::LOG_ERROR, "JointCalibrationDataSubscriber::run: Update of friction model failed: %s",
                   e.what());
    }
  }
  running_.store(false, std::memory_order_release);
  return nullptr;
}

void JointCalibrationDataSubscriber::handleCalibrationData(const JointCalibrationData& data) {
  const uint32_t index = data.getJointIndex();
  const int32_t device = data.getSourceDevice();
  if (device != 2 && device != 4) return;
  // JointModel indexes its array of six without a check, so an unknown index has to be turned away
  // here.
  if (!configuration::isKnownJointIndex(index, "JointCalibrationDataSubscriber::handleCalibrationData")) return;
  if (device == 2) {
    JointParameters* joint = joints_ != nullptr ? joints_->getJoint(static_cast<int>(index)) : nullptr;
    data.writeToFile(folder_);
    // Stored before the model gets the samples, because setCalibrationDataA() multiplies by the
    // joint record's torque constant to derive the stiction.
    if (joint != nullptr)
      std::atomic_ref<double>(joint->torque_constant).store(data.getMotorKt(), std::memory_order_relaxed);
    if (jointModel_ != nullptr && !jointModel_->setCalibrationDataA(index, data.toJointModelCalibrationData()))
      throw std::runtime_error("Update of friction model failed");
  } else if (jointModel_ != nullptr) {
    jointModel_->setCalibrationDataB(index, data.toJointModelCalibrationData());
  }
}

}  // namespace jointcalibration
