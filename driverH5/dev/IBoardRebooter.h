#pragma once
// A board rebooter as the link's restart uses it: one step of the reboot of
// the arm's electronics (the pre-rebooter, the control box's FPGA, the teach
// pendant, the IMMI's FPGA and board, the safety control board). The link
// runs them in its map's order on the calling thread.
//
// NullBoardRebooter is the stand-in of a link that has no boot system to
// confirm the boards' boot states: it reboots nothing and, since nothing was
// rebooted, never reports success.

#include <atomic>
#include <cstdint>

namespace dev {

class IBoardRebooter {
 public:
  virtual ~IBoardRebooter() = default;
  // True when the board came back (or needed no reboot); a failure has been
  // raised as a fault already.
  virtual bool rebootSafe() = 0;
};

class NullBoardRebooter : public IBoardRebooter {
 public:
  bool rebootSafe() override {
    reboots_.fetch_add(1);
    return false;
  }
  uint32_t getReboots() const { return reboots_.load(); }

 private:
  std::atomic<uint32_t> reboots_{0};
};

}  // namespace dev
