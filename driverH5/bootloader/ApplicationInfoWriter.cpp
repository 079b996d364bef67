#include "driverH5/bootloader/ApplicationInfoWriter.h"

#include <errno.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "utility/Log.h"
#include "vkcontrol/configuration/FileReplace.h"

namespace bootloader {
namespace appinfowriter {

std::string historyFilePathFromEnvironment() {
  const char* confDir = std::getenv("VKCONTROL_CONFDIR");
  if (confDir != nullptr) return std::string(confDir) + "/" + HISTORY_FILE_NAME;
  const char* home = std::getenv("HOME");
  if (home != nullptr) return std::string(home) + "/.vkcontrol/" + HISTORY_FILE_NAME;
  return {};
}

ApplicationInfoWriter::ApplicationInfoWriter() : ApplicationInfoWriter(historyFilePathFromEnvironment()) {
  if (path_.empty()) {
    utility::log(utility::LOG_WARNING,
                 "ApplicationInfoWriter: neither VKCONTROL_CONFDIR nor HOME is set; the application information "
                 "history is not stored");
  }
}

ApplicationInfoWriter::ApplicationInfoWriter(std::string path)
    : path_(std::move(path)), thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "ApplicationInfoWriter", 0x100000) {}

ApplicationInfoWriter::~ApplicationInfoWriter() {
  stop();
  join();
}

void ApplicationInfoWriter::start() {
  stopRequested_.store(false);
  thread_.start();
}

void ApplicationInfoWriter::stop() {
  if (!thread_.isStarted()) return;
  stopRequested_.store(true);
  newMessage_.post();  // wakes a waiting thread at once
  // The thread sets running when it begins; one that has not begun yet sees
  // the request as soon as it does (the thread never clears it), and the
  // join waits for it.
  for (int i = 0; i < STOP_POLLS && running_.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(STOP_POLL_MS));
  }
  if (running_.load()) thread_.cancel();
}

void ApplicationInfoWriter::join() { thread_.join(); }

void ApplicationInfoWriter::offer(const ApplicationInfo& info) {
  if (ApplicationInfo* slot = queue_.getEmpty()) {
    *slot = info;
    queue_.pushFilled(slot);
  }
  newMessage_.post();
}

void ApplicationInfoWriter::drain() {
  while (ApplicationInfo* record = queue_.popFilled()) {
    const ApplicationInfo info = *record;
    queue_.release(record);
    consumed_.fetch_add(1);
    updatePendingAppInfo(info);
  }
}

void ApplicationInfoWriter::updatePendingAppInfo(const ApplicationInfo& info) {
  const int slot = appInfoSlotOf(info.deviceId);
  if (slot < 0) {
    utility::log(utility::LOG_WARNING, "%s device out of range, value is: %d", "updatePendingAppInfo",
                 static_cast<int>(info.deviceId));
    return;
  }
  if (!info.valid || info.node >= AppInfoHistory::NODES) return;
  DeviceAppInfoHistory& device = history_.nodes[info.node].devices[static_cast<size_t>(slot)];
  const auto entryOf = [&](const VersionInfo& v) {
    return makeAppInfoEntry(info.mcuType, v.crc, v.major, v.minor, v.patch, static_cast<uint8_t>(v.applicationType),
                            static_cast<uint8_t>(info.pcbType), info.boardRevision);
  };
  if (info.bootloader.present != 0 && addToHistory(device.bootloader, entryOf(info.bootloader))) changed_ = true;
  if (info.mainApplication.present != 0 && addToHistory(device.mainapp, entryOf(info.mainApplication)))
    changed_ = true;
}

void ApplicationInfoWriter::writeAppInfoFile() {
  std::string error;
  const std::string text = emitAppInfoHistory(history_, &error);
  if (!error.empty()) utility::log(utility::LOG_WARNING, "Error emitting app-info yaml: %s", error.c_str());
  if (path_.empty()) return;
  // A file that cannot be written is written again after the next change.
  if (configuration::replaceFileContent(path_, text)) writes_.fetch_add(1);
}

void* ApplicationInfoWriter::run() {
  running_.store(true);
  if (!path_.empty()) {
    AppInfoHistory loaded = readAppInfoHistoryFile(path_);
    for (size_t n = 0; n < AppInfoHistory::NODES; ++n) {
      for (size_t s = 0; s < 3; ++s) {
        history_.nodes[n].devices[s].mainapp.swap(loaded.nodes[n].devices[s].mainapp);
        history_.nodes[n].devices[s].bootloader.swap(loaded.nodes[n].devices[s].bootloader);
      }
    }
  }
  while (!stopRequested_.load()) {
    const int r = newMessage_.timedWait(WAIT_US);
    if (r == 0) {
      drain();
      while (newMessage_.tryWait() == 0) drain();
    } else if (changed_) {
      // A time-out (or a failed wait, taken as one): the messages paused.
      changed_ = false;
      writeAppInfoFile();
    }
  }
  // Changes of the last batch before the stop.
  if (changed_) {
    changed_ = false;
    writeAppInfoFile();
  }
  running_.store(false);
  return nullptr;
}

}  // namespace appinfowriter
}  // namespace bootloader
