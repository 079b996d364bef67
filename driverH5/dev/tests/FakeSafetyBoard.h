#pragma once
// A stand-in for the safety control board on the bus: a data sender that
// takes the controller's messages, and a board thread that answers them on
// the board-message provider as the reader thread would. The board echoes
// each package (padded to whole words by the bus message) and answers
// package 11 with 12 bytes: version, the CRC over the user packages it
// received (as the board computes it), padding. Replies can be scripted to
// be dropped, corrupted or of another length.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/safety/SafetyChecksums.h"

namespace boardtest {

class FakeSafetyBoard : public lowlevelinterface::BasicDataSender {
 public:
  enum class Reply { Echo, Drop, Corrupt, Length };
  struct Script {
    Reply reply = Reply::Echo;
    uint32_t position = 0;  // Corrupt: the byte changed
    uint32_t length = 0;    // Length: the reply's payload length
  };

  FakeSafetyBoard() : thread_([this] { run(); }) {}
  ~FakeSafetyBoard() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    stallCv_.notify_all();
    thread_.join();
  }

  void script(int type, Script s) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[type] = s;
  }
  void setConnectable(bool ok) { connectable_ = ok; }
  // While stalled, a write blocks in transmit() as a write to a stuck bus
  // device would; stalledWrites() counts the writes blocked now.
  void stallWrites(bool stall) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stalled_ = stall;
    }
    stallCv_.notify_all();
  }
  int stalledWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalledWrites_;
  }
  std::vector<lowlevelinterface::RobotDataData> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<int> sentTypes() const {
    std::vector<int> types;
    for (const auto& m : sent()) types.push_back(static_cast<int>(m.getType()));
    return types;
  }
  uint32_t reportedCrc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reportedCrc_;
  }
  // Every queued message has been answered (or dropped).
  bool idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && !busy_;
  }

  void disconnect() override {}
  void connect() override {}
  bool connectIfNot() override { return connectable_; }
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++stalledWrites_;
      stallCv_.wait(lock, [this] { return !stalled_ || stop_; });
      --stalledWrites_;
      sent_.push_back(record);
      queue_.push_back(record);
    }
    cv_.notify_all();
    return 0;
  }
  int transmit(const lowlevelinterface::serdes::Package&) override { return 0; }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const lowlevelinterface::RobotDataData message = queue_.front();
      queue_.pop_front();
      busy_ = true;
      const int type = static_cast<int>(message.getType());
      const Script s = scripts_.count(type) != 0 ? scripts_[type] : Script();
      std::vector<uint8_t> payload(message.getData(), message.getData() + message.getLength());
      if (type == 191) {
        const uint32_t crc =
            safety::safetypackages::crcOfWordReversedBytes(userBytes_.data(), userBytes_.size());
        reportedCrc_ = crc;
        payload = {payload.size() > 0 ? payload[0] : uint8_t{0},
                   payload.size() > 1 ? payload[1] : uint8_t{0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(payload.data() + 2, &crc, 4);
      } else if (type >= 176 && type <= 186 && (type <= 181 || type >= 185)) {
        // A user package: the CRC form is the payload after the version header.
        if (payload.size() > 2) userBytes_.insert(userBytes_.end(), payload.begin() + 2, payload.end());
      }
      if (s.reply == Reply::Corrupt && s.position < payload.size()) payload[s.position] ^= 0x5A;
      if (s.reply == Reply::Length) payload.resize(s.length, 0);
      if (s.reply != Reply::Drop) {
        lowlevelinterface::serdes::Package reply;
        lowlevelinterface::serdes::Message& m = reply.getMessage();
        m.setDestination(8, 0);
        m.setSource(6, 0);
        m.setType(static_cast<uint8_t>(type));
        m.append(payload.data(), static_cast<uint32_t>(payload.size()));
        m.finalize();
        reply.updateLength();
        lock.unlock();
        dev::datadatareader::DataDataProvider::getInstance()->dispatch(reply);
        lock.lock();
      }
      busy_ = false;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable stallCv_;
  bool stalled_ = false;
  int stalledWrites_ = 0;
  std::deque<lowlevelinterface::RobotDataData> queue_;
  std::vector<lowlevelinterface::RobotDataData> sent_;
  std::map<int, Script> scripts_;
  std::vector<uint8_t> userBytes_;
  uint32_t reportedCrc_ = 0;
  std::atomic<bool> connectable_{true};
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace boardtest
