#include "vkcontrol/builtin/ServoBuiltin.h"

#include <ostream>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/CallStartCoast.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The control cycle, and the shortest part of it worth moving the arm over.
constexpr double kCyclePeriod = 0.002;

}  // namespace

servo::servo(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : jointConf_(jointConf), toolConf_(toolConf) {
  setpoint_.index = -1;
  setpoint_.modified = false;
}

runtime::IRuntimeEnvironment& servo::env() const {
  runtime::IRuntimeEnvironment* e = environment();
  if (e == nullptr) throw rex::unknownRuntimeErrorException(name + " called without runtime environment");
  return *e;
}

runtime::IComputedTarget& servo::target() const {
  runtime::IComputedTarget* t = env().getComputedTarget();
  if (t == nullptr) throw rex::unknownRuntimeErrorException(name + " called without computed target");
  return *t;
}

kinematics::CalibLinks servo::calibratedLinks() const {
  const configuration::RobotKinematicModel* model = env().getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  return model->getCalibratedLinks();
}

double servo::timeScale() {
  if (complianceOverride_ != nullptr) return complianceOverride_->timeScale();
  checkerCompliance_.bind(environment() == nullptr ? nullptr : environment()->getComplianceChecker());
  return checkerCompliance_.timeScale();
}

void servo::print(std::ostream& out) const { out << name << "()"; }

double servo::step(double available, bool& finished) {
  const double scale = timeScale();
  // A halted (or undefined) scale advances nothing and uses the whole
  // cycle: dividing by it would hand 0/0 to the thread's time keeping.
  if (!(scale > 0.0)) {
    advance(0.0, finished);
    return available;
  }
  // A call that starts inside a cycle that nothing has driven so far (the
  // program slept up to here while the arm still moved: a blend's rest, a
  // move that ended moving) would otherwise lose the part of the cycle
  // before it, and the cycle's step would lag the speed it writes.
  if (firstStep_) {
    firstStep_ = false;
    if (coastsToCallStart()) coastToCallStart(kCyclePeriod - available, scale);
  }
  const double used = advance(available * scale, finished);
  return used / scale;
}

void servo::coastToCallStart(double before, double scale) {
  runtime::Setpoint moved;
  builtin::coastToCallStart(target(), before, scale, moved);
}

void servo::startAtCallTime() {
  runtime::Thread* thread = env().getCurrentThread();
  if (thread == nullptr) return;
  const double scale = timeScale();
  if (!(scale > 0.0)) return;
  coastToCallStart(kCyclePeriod - thread->getRemainingTime(), scale);
  copyCurrentSetpoint();
}

void servo::startFromCurrentSetpoint(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  // Freedrive, and force mode with locked axes, both answer 1.
  if (e.isInSpecialControlMode() == 1) throw rex::trajectoryInstructionInFreedriveModeException();
  finished = false;
  e.lockRobot();
  copyCurrentSetpoint();
  elapsedTime_ = 0.0;
  finished = false;
  firstStep_ = true;
}

void servo::copyCurrentSetpoint() {
  const runtime::Setpoint& sp = target().getSetpoint();
  setpoint_.positions = sp.positions;
  setpoint_.speeds = sp.speeds;
  setpoint_.accelerations = sp.accelerations;
  setpoint_.index = -1;
}

void servo::writeSetpoint(std::int32_t motionId) {
  setpoint_.index = -1;
  setpoint_.targetCode = motionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  target().update(setpoint_);
}

void servo::releaseRobot(std::int32_t continueMotionState) {
  runtime::IRuntimeEnvironment& e = env();
  runtime::Thread* holder = e.getRobotLockHolder();
  if (holder != nullptr && holder != e.getCurrentThread()) {
    utility::log(utility::LOG_WARNING, "%s: robot lock held by another thread is left alone", name.c_str());
    return;
  }
  e.unlockRobot(continueMotionState);
}

}  // namespace builtin
