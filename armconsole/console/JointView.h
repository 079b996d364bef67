#pragma once
// One joint of the arm on the console and on the control port: its row in
// the status screen's joint table, its key handler while it is the selected
// joint, and the jog controller that, once per control cycle, computes the
// joint's commanded velocity: a velocity ramped towards a target velocity, or
// the velocity of a position ramp (CSpline) towards a target angle, or a
// braking velocity after a stop request. It also keeps a requested joint
// mode (running 253, idle 255, back-drive 238) and turns it into joint
// commands.
//
// Threads: updateControl (and updateMode) run on the control thread and call
// the joints directly; render, handleKey and the status screen's calls run
// on the console thread, the joint commands on the control socket's
// receiver thread. Measured values are read from the arm's published
// snapshot; writes from other threads go through the arm's mailbox. The
// commanded and target velocities, the stopping flag, the requested mode,
// the rotation-limit count and the selection are atomic; the ramp and its
// limits are guarded by the view's lock, which updateControl takes once.
//
// Each view owns a device handler (device 1 and its joint index) with six
// command handlers:
//   1 SetSpeed (8 bytes: double)     2 SetPosition (8 bytes: double)
//   3 IgnoreRotationLimit (0)        4 SpeedAndAccelLimit (16: two doubles)
//   5 GotoRunning (0)                6 GotoIdle (0)
// Doubles are big-endian. A target velocity that is not a number, a target
// angle or a limit that is not finite is refused with a warning and changes
// nothing. A speed limit above the safety set's joint speed limit is held at
// it, an acceleration limit above the ramp's default (10 pi rad/s^2) at that
// default, each with a warning.

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <string>

#include "armconsole/arm/Arm.h"
#include "armconsole/console/CSpline.h"
#include "armconsole/console/IKeyHandler.h"
#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "math/FixedVector.h"
#include "utility/Mutex.h"

namespace logger {

class JointView : public ITerminalProvider, public IKeyHandler {
 public:
  // Joint mode codes the view acts on.
  static constexpr int32_t kModeBackdrive = 238;
  static constexpr int32_t kModeBooting = 247;
  static constexpr int32_t kModeRunning = 253;
  static constexpr int32_t kModeIdle = 255;
  static constexpr int32_t kRobotModeRunning = 7;
  // Joint commands the view places.
  static constexpr int32_t kCommand8 = 8;
  static constexpr int32_t kZeroCommand = 15;
  static constexpr int32_t kShutdownCommand = 27;
  static constexpr int32_t kCommand77 = 77;
  static constexpr int32_t kCommand78 = 78;
  static constexpr int32_t kCommand89 = 89;
  static constexpr uint8_t kDefaultRotationLimit = 2;
  // The smallest speed (rad/s) and acceleration (rad/s^2) limits the
  // control port may set: below them a position ramp would take years, and
  // a target speed has no effect while a ramp runs. The largest is what a
  // single-precision limit can hold.
  static constexpr double kMinSpeedLimit = 0.01;
  static constexpr double kMinAccelLimit = 0.01;
  // The largest acceleration limit the control port may set: the ramp's
  // default.
  static constexpr double kMaxAccelLimit = static_cast<double>(CSpline::kDefaultAMax);
  // Cell widths of the table row.
  static constexpr int kCellWidths[9] = {6, 10, 30, 10, 10, 10, 10, 10, 10};

  class JointHandler : public netcontrol::DeviceHandler {
   public:
    explicit JointHandler(JointView* view) : view_(view) {}
    bool handle(const uint8_t* bytes, size_t length) override;

   private:
    JointView* view_;
  };

  class JointCommandHandler : public netcontrol::CommandHandler {
   public:
    JointCommandHandler(uint8_t id, uint32_t argumentLength, JointView* view)
        : CommandHandler(id, argumentLength), view_(view) {}

   protected:
    JointView* view_;
  };

  class SetSpeedHandler : public JointCommandHandler {
   public:
    explicit SetSpeedHandler(JointView* view) : JointCommandHandler(1, 8, view) {}
    void execute(const uint8_t* arguments) override;
  };
  class SetPositionHandler : public JointCommandHandler {
   public:
    explicit SetPositionHandler(JointView* view) : JointCommandHandler(2, 8, view) {}
    void execute(const uint8_t* arguments) override;
  };
  class IgnoreRotationLimitHandler : public JointCommandHandler {
   public:
    explicit IgnoreRotationLimitHandler(JointView* view) : JointCommandHandler(3, 0, view) {}
    void execute(const uint8_t* arguments) override;
  };
  class SpeedAndAccelLimitHandler : public JointCommandHandler {
   public:
    explicit SpeedAndAccelLimitHandler(JointView* view) : JointCommandHandler(4, 16, view) {}
    void execute(const uint8_t* arguments) override;
  };
  class GotoRunningHandler : public JointCommandHandler {
   public:
    explicit GotoRunningHandler(JointView* view) : JointCommandHandler(5, 0, view) {}
    void execute(const uint8_t* arguments) override;
  };
  class GotoIdleHandler : public JointCommandHandler {
   public:
    explicit GotoIdleHandler(JointView* view) : JointCommandHandler(6, 0, view) {}
    void execute(const uint8_t* arguments) override;
  };

  // The arm is not owned.
  JointView(arm::Arm& arm, uint8_t jointIndex);
  ~JointView() override;
  JointView(const JointView&) = delete;
  JointView& operator=(const JointView&) = delete;

  tui::Element render(tui::Screen& screen) override;
  bool handleKey(tui::Event event) override;

  // The control thread, once per cycle: carries out the requested joint
  // mode (updateMode), then writes this joint's entry of out (updateSpeed).
  void updateControl(math::Vector6d& out, int32_t robotMode);
  void updateMode();
  // Only the target speed of this cycle (the braking speeds of a stop among
  // them), no mode request: the power-down phase, in which the link powers
  // the joints off and a request for RUNNING would take them back.
  void updateSpeed(math::Vector6d& out, int32_t robotMode);
  // The control thread, before the update: whether the arm is in a stop
  // (a protective, safeguard or emergency stop, a violation or a fault).
  // While it is, the joint is held (speed 0) and its jog or move is
  // dropped: it runs again only on a new command once the stop is reset.
  void setSafetyStopped(bool stopped) { safetyStopped_.store(stopped); }
  // Normal, reduced and recovery let a joint move; any other safety mode is
  // a stop.
  static bool isSafetyStop(int32_t safetyMode) { return safetyMode != 1 && safetyMode != 2 && safetyMode != 4; }

  void setTargetPosition(float angle);
  void moveBy(float delta);
  void stop();
  bool isStopped() const;
  void gotoRunning() { requestedMode_.store(kModeRunning); }
  void gotoIdle() { requestedMode_.store(kModeIdle); }
  // Drops a requested joint mode: the arm is on its way to off, and a joint
  // asked for RUNNING would be taken back from IDLE every cycle.
  void clearRequestedMode() { requestedMode_.store(0); }
  void toggleBackdriveMode();
  void enterBackdrive();
  void setSpeedAndAccelLimit(double vMax, double aMax);
  // The safety set's joint speed limit of this joint (rad/s), the bound of
  // every speed limit the control port sets; a speed limit already above it
  // is lowered to it. A value that is not a positive finite number sets no
  // bound.
  void setSafetySpeedLimit(double limit);
  double getSafetySpeedLimit() const { return safetySpeedLimit_.load(); }
  // The keys' steps of the target speed; the result is held within the
  // speed limit (vMax), as a target from the control port is.
  void increaseTargetSpeed(float step);
  void decreaseTargetSpeed(float step);
  void setTargetSpeed(double speed) { targetVelocity_.store(speed); }
  // speed held within +-vMax; a speed beyond it is logged as clamped, in
  // the name of `caller`.
  double clampedToSpeedLimit(double speed, const char* caller) const;
  void setRotationLimitCount(uint8_t count) { rotationLimit_.store(count); }

  double getActualPosition() const;
  double getActualSpeed() const;
  int32_t getRevolutions() const;
  int32_t getJointIndex() const { return static_cast<int32_t>(index_); }
  int32_t getNodeId() const { return index_ <= 5 ? static_cast<int32_t>(index_) + 1 : 1; }
  void setSelected(bool selected) { selected_.store(selected); }
  bool isSelected() const { return selected_.load(); }
  JointHandler* getDeviceHandler() { return &deviceHandler_; }
  bool isInAbnormalMode() const;

  void zeroJoint() { placeCommand(kZeroCommand); }
  void shutdownJoint() { placeCommand(kShutdownCommand); }
  void sendJointCommand77() { placeCommand(kCommand77); }
  void sendJointCommand78() { placeCommand(kCommand78); }
  void sendJointCommand89() { placeCommand(kCommand89); }
  void sendSpecialCommand83();

  // State, for the status screen and tests.
  double getCommandedVelocity() const { return commandedVelocity_.load(); }
  double getTargetVelocity() const { return targetVelocity_.load(); }
  bool isStopping() const { return stopping_.load(); }
  int32_t getRequestedMode() const { return requestedMode_.load(); }
  uint8_t getRotationLimitCount() const { return rotationLimit_.load(); }
  CSpline getRamp() const;

  // "Base" .. "Wrist3" for 0 to 5, "Unknown" otherwise.
  static const char* jointName(uint32_t index);

 private:
  void stepTargetSpeed(double step, const char* caller);
  void placeCommand(int32_t code);
  uint32_t jointMode(const arm::ArmSnapshot& s) const { return index_ <= 5 ? s.joints.modes[index_] : 0; }

  arm::Arm& arm_;
  const uint32_t index_;
  CSpline ramp_;  // guarded by mutex_
  mutable utility::Mutex mutex_{"logger::JointView::JointView(dev::LLInterface*, dev::Joints*, uint8_t)"};
  std::atomic<double> commandedVelocity_{0.0};
  std::atomic<double> targetVelocity_{0.0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> safetyStopped_{false};
  // Control thread only: the hold of a stop was logged.
  bool heldByStop_ = false;
  std::atomic<uint8_t> rotationLimit_{kDefaultRotationLimit};
  std::atomic<int32_t> requestedMode_{0};
  std::atomic<bool> selected_{false};
  std::atomic<double> safetySpeedLimit_{static_cast<double>(FLT_MAX)};
  JointHandler deviceHandler_{this};
  SetSpeedHandler setSpeed_{this};
  SetPositionHandler setPosition_{this};
  IgnoreRotationLimitHandler ignoreRotationLimit_{this};
  SpeedAndAccelLimitHandler speedAndAccelLimit_{this};
  GotoRunningHandler gotoRunning_{this};
  GotoIdleHandler gotoIdle_{this};
};

}  // namespace logger
