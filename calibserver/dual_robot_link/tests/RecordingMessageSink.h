#pragma once
// A message sink for tests: keeps every message handed to it (and frees them
// at its end), and lists the coded messages as (code, text).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/PopupHandler.h"

namespace dualrobottest {

class RecordingMessageSink : public dualRobot::IDualCalibMessageHandler {
 public:
  bool sendMessages(int*, int) override { return true; }
  bool addMessage(dualRobot::dualCalibMessage* message) override {
    messages.emplace_back(message);
    return true;
  }

  // The codes of the coded messages from position `from` on.
  std::vector<int> codes(size_t from = 0) const {
    std::vector<int> out;
    for (size_t i = from; i < messages.size(); ++i) {
      if (const auto* m = dynamic_cast<const dualRobot::dualCalibMessageCode*>(messages[i].get())) out.push_back(m->code);
    }
    return out;
  }
  const dualRobot::dualCalibMessageCode* code(size_t i) const {
    return dynamic_cast<const dualRobot::dualCalibMessageCode*>(messages.at(i).get());
  }
  const dualRobot::dualCalibPopupMessage* popup(size_t i) const {
    return dynamic_cast<const dualRobot::dualCalibPopupMessage*>(messages.at(i).get());
  }
  size_t size() const { return messages.size(); }

  std::vector<std::unique_ptr<dualRobot::dualCalibMessage>> messages;
};

}  // namespace dualrobottest
