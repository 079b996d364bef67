#pragma once
// A single-threaded stand-in for the control cycle around one builtin, for
// the motion builtin tests: it plays the script machine's protocol
// (defaults once per program, then per call the environment, the pop and
// the start; then one step of the cycle's time per cycle until the builtin
// finishes) and the runtime machine's cycle bracket (the computed target's
// cycle start, the thread's cycle start). Each cycle's setpoint, time used,
// instruction count, remaining time and whether the computed target was
// written are recorded; invariants() checks the setpoint stream.
//
// No real time and no threads: a test drives cycles as fast as it likes.

#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace movetest {

struct CycleRecord {
  runtime::Setpoint setpoint;  // the computed target's setpoint after the step
  double used = 0.0;           // the step's time used
  bool finished = false;
  bool updated = false;        // the computed target was written this cycle
  int writes = 0;              // how often (counting targets only)
  std::uint32_t instructions = 0;
  double remaining = 0.0;      // the thread's remaining time when stepped
  double scale = 1.0;          // the safety time scale of the cycle
};

// A computed target that counts its writes per cycle (every write of the
// computed target ends in its update with a segment).
class CountingComputedTarget : public runtime::ComputedTarget {
 public:
  using ComputedTarget::ComputedTarget;
  using ComputedTarget::update;
  void update(const runtime::Setpoint& sp, const runtime::TargetMotionSegment& segment) override {
    ++writes;
    ComputedTarget::update(sp, segment);
  }
  void startCycle() override {
    writes = 0;
    ComputedTarget::startCycle();
  }
  int writes = 0;
};

class CycleDriver {
 public:
  static constexpr double kPeriod = 0.002;

  // scale: where the test keeps the safety time scale it hands the builtin
  // (null: 1), so that the invariants know how far each cycle advanced.
  CycleDriver(runtime::builtin_fun& builtin, runtime::IRuntimeEnvironment& env, runtime::ComputedTarget& target,
              runtime::Thread& thread, const double* scale = nullptr)
      : builtin_(builtin), env_(env), target_(target), thread_(thread), scale_(scale),
        stack_("Thread STACK", nullptr, 0x4000, false), heap_("Program HEAP", nullptr, 0x4000, false) {
    builtin_.pushDefaultArguments(heap_);
  }

  runtime::ValueStack& stack() { return stack_; }
  runtime::ValueStack& defaults() { return heap_; }

  // Starts a call in a fresh cycle: pushArguments puts the call's arguments
  // on the stack (the driver adds the defaults of the ones left out), then
  // pop and start run as the script machine runs them. Returns the start's
  // finished flag.
  bool call(const std::function<void(runtime::ValueStack&)>& pushArguments, std::int32_t given) {
    beginCycle();
    return callInCycle(pushArguments, given);
  }
  // The same within the current cycle (a second call in the same cycle).
  bool callInCycle(const std::function<void(runtime::ValueStack&)>& pushArguments, std::int32_t given) {
    pushArguments(stack_);
    const std::int32_t optional = builtin_.optionalArgumentCount;
    const std::int32_t missing = builtin_.requiredArgumentCount + optional - given;
    for (std::int32_t i = optional - missing; i < optional; ++i) {
      stack_.pushValue(heap_.at(static_cast<std::uint32_t>(i)));
    }
    builtin_.givenArgumentCount = given;
    env_.setCurrentThread(&thread_);
    builtin_.setEnvironment(&env_);
    builtin_.popArguments(stack_);
    finished_ = false;
    builtin_.init(finished_);
    initInstructions_ = thread_.instructionsThisCycle();
    return finished_;
  }

  // Starts a call inside a cycle that another motion has already partly
  // used (its setpoint of the cycle written): the call starts within the
  // current cycle and takes its first step with the `remaining` time, as
  // the script machine hands the rest of a cycle on when the previous call
  // ended inside it. The step is recorded as the cycle's.
  CycleRecord callMidCycle(const std::function<void(runtime::ValueStack&)>& pushArguments, std::int32_t given,
                           double remaining) {
    callInCycle(pushArguments, given);
    CycleRecord r;
    r.remaining = remaining;
    r.scale = scale_ == nullptr ? 1.0 : *scale_;
    if (!finished_) r.used = builtin_.step(remaining, finished_);
    r.finished = finished_;
    r.updated = target_.isUpdated();
    r.writes = r.updated ? 1 : 0;  // the other motion's write is not this builtin's
    r.setpoint = target_.getSetpoint();
    r.instructions = thread_.instructionsThisCycle();
    records_.push_back(r);
    return r;
  }

  // One control cycle: the cycle bracket, then one step with the thread's
  // remaining time (the abort form while aborting).
  CycleRecord cycle(bool aborting = false) {
    beginCycle();
    CycleRecord r;
    r.remaining = thread_.getRemainingTime();
    r.scale = scale_ == nullptr ? 1.0 : *scale_;
    env_.setCurrentThread(&thread_);
    r.used = aborting ? builtin_.stepAborting(r.remaining, finished_) : builtin_.step(r.remaining, finished_);
    r.finished = finished_;
    r.updated = target_.isUpdated();
    const auto* counting = dynamic_cast<const CountingComputedTarget*>(&target_);
    r.writes = counting != nullptr ? counting->writes : (r.updated ? 1 : 0);
    r.setpoint = target_.getSetpoint();
    r.instructions = thread_.instructionsThisCycle();
    records_.push_back(r);
    return r;
  }

  // Cycles until the builtin finishes; false when it did not within the
  // bound.
  bool runToEnd(int maxCycles = 100000) {
    for (int i = 0; i < maxCycles && !finished_; ++i) cycle();
    return finished_;
  }

  bool finished() const { return finished_; }
  std::uint32_t instructionsAtStart() const { return initInstructions_; }
  const std::vector<CycleRecord>& records() const { return records_; }
  void clearRecords() { records_.clear(); }

  // The setpoint stream's invariants: every cycle writes the computed target
  // exactly once, nothing is NaN or infinite, no joint speed exceeds speedLimit, and
  // positions follow the speeds (the change of a cycle lies between the
  // speeds at its two ends times the motion time of the cycle, the time
  // used times the scale, within tolerance). Empty when all hold.
  std::string invariants(double speedLimit, double tolerance = 1e-9) const {
    std::ostringstream out;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const CycleRecord& r = records_[i];
      if (!r.updated || r.writes != 1) out << "cycle " << i << ": " << r.writes << " setpoints written\n";
      if (!std::isfinite(r.used)) out << "cycle " << i << ": time used " << r.used << "\n";
      for (unsigned j = 0; j < 6; ++j) {
        const double q = r.setpoint.positions.toVector()[j];
        const double v = r.setpoint.speeds[j];
        const double a = r.setpoint.accelerations[j];
        if (!std::isfinite(q) || !std::isfinite(v) || !std::isfinite(a)) {
          out << "cycle " << i << " joint " << j << ": not finite\n";
        }
        if (std::fabs(v) > speedLimit) out << "cycle " << i << " joint " << j << ": speed " << v << "\n";
        if (i > 0) {
          const CycleRecord& p = records_[i - 1];
          const double motionTime = r.used * (r.scale > 0.0 ? r.scale : 0.0);
          const double dq = q - p.setpoint.positions.toVector()[j];
          const double lo = std::min(p.setpoint.speeds[j], v) * motionTime - tolerance;
          const double hi = std::max(p.setpoint.speeds[j], v) * motionTime + tolerance;
          if (dq < lo || dq > hi) {
            out << "cycle " << i << " joint " << j << ": step " << dq << " outside [" << lo << ", " << hi << "]\n";
          }
        }
      }
    }
    return out.str();
  }

 private:
  void beginCycle() {
    target_.startCycle();
    thread_.beginCycle(kPeriod);
  }

  runtime::builtin_fun& builtin_;
  runtime::IRuntimeEnvironment& env_;
  runtime::ComputedTarget& target_;
  runtime::Thread& thread_;
  const double* scale_;
  runtime::ValueStack stack_;
  runtime::ValueStack heap_;
  bool finished_ = false;
  std::uint32_t initInstructions_ = 0;
  std::vector<CycleRecord> records_;
};

}  // namespace movetest
