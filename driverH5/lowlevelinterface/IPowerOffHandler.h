#pragma once
// Whoever can power the arm off on request (the link to the arm's
// electronics); called every cycle while the arm is to be powered off.

namespace lowlevelinterface {

class IPowerOffHandler {
 public:
  virtual ~IPowerOffHandler() = default;
  virtual void gotoPowerOff() = 0;
};

}  // namespace lowlevelinterface
