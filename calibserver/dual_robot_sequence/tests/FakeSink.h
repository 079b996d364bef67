#pragma once
// The message sink of the sequence's tests: the link's recording sink, which
// keeps every message and lists the coded ones as (code, text).

#include "calibserver/dual_robot_link/tests/RecordingMessageSink.h"

namespace sequencetest {

class FakeSink : public dualrobottest::RecordingMessageSink {
 public:
  // The codes sent with the text, from position `from` on.
  std::vector<int> codesWith(const std::string& text, size_t from = 0) const {
    std::vector<int> out;
    for (size_t i = from; i < messages.size(); ++i) {
      const auto* m = dynamic_cast<const dualRobot::dualCalibMessageCode*>(messages[i].get());
      if (m != nullptr && m->text == text) out.push_back(m->code);
    }
    return out;
  }
  bool sent(int code, const std::string& text = "MainState", size_t from = 0) const {
    for (int c : codesWith(text, from)) {
      if (c == code) return true;
    }
    return false;
  }
};

}  // namespace sequencetest
