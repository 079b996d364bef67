/*
 * Takes a snapshot of the calibration data on the caller's thread and turns it into a text file on
 * a thread of its own. requestWrite() fills a queue record from the joint models and posts
 * semaphore_; run() copies the record out and writeFile() formats it. Serial numbers and hardware
 * values are not part of the snapshot: writeFile() reads them when it runs, so they can be newer
 * than the self-test data. stop() has to precede join(), as in the destructor, because the thread
 * loops until stop_ is set.
 */
#include "vkcontrol/configuration/JointInformationWriter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "utility/Log.h"
#include "vkcontrol/configuration/ConfigWriter.h"

namespace configuration {

namespace {

std::string versionText(const JointModelCalibrationData& d) {
  return std::to_string(d.selftestMajor) + "." + std::to_string(d.selftestMinor) + "." +
         std::to_string(d.selftestPatch);
}

std::string shaText(const JointModelCalibrationData& d) {
  // Padded to eight hex digits, so 0x1a2b3c becomes "001a2b3c"; with the terminating null that
  // takes 9 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%08x", d.selftestGitSHA);
  return text;
}

}  // namespace

JointInformationWriter::JointInformationWriter(JointModel* jointModel, IConfigConf* config, IJointConf* joints)
    : jointModel_(jointModel),
      config_(config),
      joints_(joints),
      thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "JointInformationWriter", 0x100000) {}

JointInformationWriter::~JointInformationWriter() {
  stop();
  join();
}

void JointInformationWriter::start() {
  // Cleared here rather than in the thread, so that a stop requested right
  // after start() is not lost.
  stop_.store(false, std::memory_order_release);
  thread_.start();
}

void JointInformationWriter::stop() {
  stop_.store(true, std::memory_order_release);
  for (int i = 0; i < 20 && running_.load(std::memory_order_acquire); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (running_.load(std::memory_order_acquire)) thread_.cancel();
}

void JointInformationWriter::join() {
  thread_.join();
  // Needed after a cancellation, which skips the end of run() where the flag is normally cleared.
  running_.store(false, std::memory_order_release);
}

void JointInformationWriter::requestWrite() {
  JointInfoData* slot = queue_.takeFree();
  if (slot != nullptr) {
    for (uint32_t i = 0; i < 6; ++i) {
      const JointModelH5* model = jointModel_->getJointModel(i);
      slot->entries[i] = model->getSamplesA();
      // Joint 2, for example, has its A data in entries[2] and its B data in entries[8];
      // writeFile() relies on the same layout.
      slot->entries[6 + i] = model->getSamplesB();
    }
    queue_.pushFilled(slot);
    semaphore_.post();
  }
  // Set even when no record was free, so a caller testing isWriteRequested() does not ask again
  // before clearWriteRequest().
  requested_.store(true, std::memory_order_release);
}

void* JointInformationWriter::run() {
  running_.store(true, std::memory_order_release);
  while (!stop_.load(std::memory_order_acquire)) {
    if (semaphore_.timedWait(100000) != 0) continue;
    JointInfoData* slot = queue_.popFilled();
    if (slot == nullptr) {
      utility::log(utility::LOG_ERROR, "JointInformationWriter::%s: could not pop from the buffer", "run");
      continue;
    }
    const JointInfoData data = *slot;
    // The local copy frees the record before the file is written, so a slow disk does not block
    // later requests.
    queue_.returnFree(slot);
    writeFile(data);
  }
  running_.store(false, std::memory_order_release);
  return nullptr;
}

void JointInformationWriter::writeFile(const JointInfoData& data) {
  ConfigWriter writer(config_->getConfigurationFolder() + "/joint_info.txt");
  writer.lines.clear();
  JointParameters* records = joints_->getJoints();
  for (int i = 0; i < 6; ++i) {
    const JointModelCalibrationData& a = data.entries[i];
    const JointModelCalibrationData& b = data.entries[6 + i];
    writer.lines.push_back("[joint " + std::to_string(i) + "]");
    writer.lines.push_back("serial = " + jointModel_->getJointModel(static_cast<uint32_t>(i))->getSerialNumber());
    // Processor A's values are written whatever its calibrated flag says: a joint that has had no
    // data yet shows 0.0.0 and 00000000.
    writer.lines.push_back("selftest_version_uA = " + versionText(a));
    writer.lines.push_back("selftest_sha_uA = " + shaText(a));
    if (b.calibrated) {
      writer.lines.push_back("selftest_version_uB = " + versionText(b));
      writer.lines.push_back("selftest_sha_uB = " + shaText(b));
    } else {
      writer.lines.push_back("selftest_version_uB = Unknown");
      writer.lines.push_back("selftest_sha_uB = Unknown");
    }
    for (int k = 0; k < 5; ++k) {
      const int32_t value =
          std::atomic_ref<int32_t>(records[i].hardwareItem(k)).load(std::memory_order_relaxed);
      writer.lines.push_back(std::to_string(k) + " = " + std::to_string(value));
    }
    writer.lines.push_back("");
  }
  written_.store(true, std::memory_order_release);
  writer.writefile();
}

}  // namespace configuration
