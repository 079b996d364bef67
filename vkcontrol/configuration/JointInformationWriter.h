#pragma once
// JointInformationWriter: writes "joint_info.txt" in the configuration folder,
// a block per joint with its serial number, the self-test version and
// revision hash of processors A and B, and the five hardware-information
// values of the joint record.
//
// requestWrite() runs on the thread that brings the arm to running: it copies
// what the joint models hold into one of two preallocated records and wakes
// the writer thread "JointInformationWriter", which builds and writes the
// file. The request flag stays set until clearWriteRequest(), so the caller
// writes once per bringing to running after each reset of states.

#include <atomic>
#include <string>

#include "utility/MessageQueue2.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/JointModel.h"

namespace configuration {

class JointInformationWriter : public utility::Runnable {
 public:
  static constexpr uint32_t QUEUE_CAPACITY = 2;

  // The A data of joints 0..5, then the B data of joints 0..5.
  struct JointInfoData {
    JointModelCalibrationData entries[12];
  };

  JointInformationWriter(JointModel* jointModel, IConfigConf* config, IJointConf* joints);
  ~JointInformationWriter() override;

  void* run() override;
  void start();
  // Sets the stop flag and waits up to 400 ms for the thread to end,
  // cancelling it after that; join() then collects it.
  void stop();
  void join();

  // Collects the joint models' data and queues it for the writer thread (the
  // data is dropped when both records are in use); sets the request flag.
  void requestWrite();
  bool isWriteRequested() const { return requested_.load(std::memory_order_acquire); }
  void clearWriteRequest() { requested_.store(false, std::memory_order_release); }
  bool hasWritten() const { return written_.load(std::memory_order_acquire); }
  bool isRunning() const { return running_.load(std::memory_order_acquire); }

  // Writes "<folder>/joint_info.txt" from one record.
  void writeFile(const JointInfoData& data);

 private:
  JointModel* jointModel_;
  IConfigConf* config_;
  IJointConf* joints_;
  std::atomic<bool> requested_{false};
  std::atomic<bool> written_{false};
  utility::PThread thread_;
  utility::Semaphore semaphore_{0};
  utility::MessageQueue2<JointInfoData> queue_{QUEUE_CAPACITY};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

}  // namespace configuration
