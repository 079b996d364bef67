#pragma once
// Recording front-end protocols for the dispatcher's and server's tests:
// each notes its starts, polls, handled sub-types and destruction in a
// journal shared with the test (the protocols live on connection threads),
// and answers handlePacket as the test says.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calibserver/ConnectionData.h"
#include "calibserver/comm/CalibProtocol.h"

namespace calibtest {

class Journal {
 public:
  void note(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  size_t count(const std::string& event) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class RecordingProtocol : public comm::calibProtocol {
 public:
  RecordingProtocol(int& csock, unsigned char group, std::string name, std::shared_ptr<Journal> journal,
                    bool answer)
      : comm::calibProtocol(csock, group), name_(std::move(name)), journal_(std::move(journal)), answer_(answer) {
    journal_->note(name_ + " built");
  }
  ~RecordingProtocol() override { journal_->note(name_ + " destroyed"); }
  void start() override { journal_->note(name_ + " start"); }
  bool sendPendingMessages(int flags) override {
    journal_->note(name_ + " poll " + std::to_string(flags));
    return true;
  }
  bool handlePacket(char subType) override {
    journal_->note(name_ + " handle " + std::to_string(static_cast<uint8_t>(subType)));
    return answer_;
  }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
  bool answer_;
};

// Plate (group 2), dual robot (5) and program correction (4), answering
// handlePacket with the given results.
inline comm::ProtocolSet recordingProtocols(int& csock, const std::shared_ptr<Journal>& journal,
                                            bool plateAnswer = true, bool dualAnswer = true,
                                            bool correctionAnswer = true) {
  comm::ProtocolSet set;
  set[0] = std::make_unique<RecordingProtocol>(csock, 2, "plate", journal, plateAnswer);
  set[1] = std::make_unique<RecordingProtocol>(csock, 5, "dual", journal, dualAnswer);
  set[2] = std::make_unique<RecordingProtocol>(csock, 4, "correction", journal, correctionAnswer);
  return set;
}

inline comm::ProtocolFactory recordingFactory(std::shared_ptr<Journal> journal, bool plateAnswer = true) {
  return [journal, plateAnswer](int& csock) { return recordingProtocols(csock, journal, plateAnswer); };
}

}  // namespace calibtest
