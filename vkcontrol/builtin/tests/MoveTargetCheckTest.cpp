// The move builtins refuse a target, via point or pose of which one number
// is not finite when they pop it, and so they do a blend radius, speed,
// acceleration or time that is not a number (servoc's speed and
// acceleration, servol's time and speedl's speed not finite either): the
// script ends with the argument error naming the builtin, the argument and
// its value, the robot was never locked, and the arm's setpoint is where it
// was. One table over every move builtin and
// every form of goal, run by the script machine on the real compiler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/OptiMove.h"
#include "vkcontrol/builtin/Servoc.h"
#include "vkcontrol/builtin/Servoj.h"
#include "vkcontrol/builtin/Servol.h"
#include "vkcontrol/builtin/PoseTrackingBuiltins.h"
#include "vkcontrol/builtin/SpeedBuiltin.h"
#include "vkcontrol/builtin/Speedl.h"
#include "vkcontrol/builtin/StopBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"

namespace {

using math::Vector6d;

// Registers a factory under B::ID that builds a new B each time it is called, so no state of one
// call's builtin carries over to the next. The lambda holds references to env and c, not copies:
// both must outlive every program compiled from scripts, which the test ensures by declaring them
// first.
template <class B>
void probe(builtintest::Scripts& scripts, movetest::MotionEnvironment& env, movetest::FakeMoveCompliance& c) {
  scripts.factory.probes[B::ID] = [&env, &c]() -> runtime::builtin_fun* {
    auto* b = new B(&env.arm.conf, &blendtest::toolConf());
    // With this seam the builtin sees a time scale of 1.0 and a null moveLimits(), so the fake
    // supplies no torque evaluation.
    b->setMoveCompliance(&c);
    return b;
  };
}

// Runs the whole table on one environment and one script compiler. Each row is compiled into its
// own program and stepped until it throws, then the error text, the lock holder and the setpoint
// are checked. A new move builtin needs both a factory here and rows in the table.
TEST(MoveTargetCheckTest, EveryMoveRefusesANumberThatIsNotFiniteBeforeItLocksTheRobot) {
  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  // Gives the target a known setpoint at rest; it has to come before the snapshot that the rows
  // are compared with.
  env.placeArm(zztest::kHome);
  builtintest::Scripts scripts;
  probe<builtin::movej>(scripts, env, compliance);
  probe<builtin::movel>(scripts, env, compliance);
  probe<builtin::movep>(scripts, env, compliance);
  probe<builtin::movec>(scripts, env, compliance);
  probe<builtin::optimovej>(scripts, env, compliance);
  probe<builtin::optimovel>(scripts, env, compliance);
  probe<builtin::servoc>(scripts, env, compliance);
  scripts.factory.probes[builtin::servoj::ID] = [&env]() -> runtime::builtin_fun* {
    return new builtin::servoj(&env.arm.conf, &blendtest::toolConf());
  };
  // The cast gives the null third argument the type Dynamics*, so the constructor is chosen by
  // that type and not by nullptr_t.
  scripts.factory.probes[builtin::servol::ID] = [&env]() -> runtime::builtin_fun* {
    return new builtin::servol(&env.arm.conf, &blendtest::toolConf(), static_cast<kinematics::Dynamics*>(nullptr));
  };
  scripts.factory.probes[builtin::speedl::ID] = []() -> runtime::builtin_fun* { return new builtin::speedl(); };
  scripts.factory.probes[builtin::speedj::ID] = []() -> runtime::builtin_fun* { return new builtin::speedj(); };
  // The table has no call by this class's name: its rows write stopj, and the message is expected
  // to say stopj too.
  scripts.factory.probes[builtin::torque_limited_stopj::ID] = []() -> runtime::builtin_fun* {
    return new builtin::torque_limited_stopj();
  };
  scripts.factory.probes[builtin::stopl::ID] = []() -> runtime::builtin_fun* { return new builtin::stopl(); };
  scripts.factory.probes[builtin::tracka::ID] = []() -> runtime::builtin_fun* { return new builtin::tracka(); };

  // Script text, not C++ values: under IEEE arithmetic 0.0/0.0 is NaN and 1.0/0.0 is infinity. A
  // minus in front of the second gives -inf whichever way it binds, whereas the first is put in
  // parentheses where its result is to be negated.
  const std::string nan = "0.0/0.0";
  const std::string inf = "1.0/0.0";
  // One bad number among six, in the middle of the list: a check of only the first or last element
  // would let it through.
  const std::string q = "[0, -1.57, " + nan + ", -1.57, 0, 0]";
  const std::string qInf = "[0, -1.57, 1.57, -1.57, -" + inf + ", 0]";
  // The NaN sits in the position part (y) and the infinity of poseInf in the rotation part, so
  // both halves of a pose are covered.
  const std::string pose = "p[0.3, " + nan + ", 0.4, 0, 3.14, 0]";
  const std::string poseInf = "p[0.3, 0.1, 0.4, 0, " + inf + ", 0]";
  // The finite partner in calls with several arguments. With one bad argument per call, the name
  // in the message can only be right if the check found that very one.
  const std::string good = "p[0.3, 0.1, 0.4, 0, 3.14, 0]";
  const std::string framed = "struct(pose=" + pose + ", frame=\"base\")";
  // One script call with the function and argument names its error has to carry. The rows for
  // targets mostly leave value out and so get the empty default.
  struct Case {
    std::string call;
    std::string function;
    std::string argument;
    // Part of the value the message gives; empty: not checked.
    std::string value = "";
  };
  // The value is searched for as plain text, so its spelling decides how strict a row is: "inf"
  // would also be found in "-inf", while "('inf')" with its quotes matches positive infinity
  // alone.
  const std::vector<Case> cases = {
      {"movej(" + q + ")", "movej", "goal"},
      {"movej(" + qInf + ", a=1, v=1)", "movej", "goal"},
      {"movej(" + pose + ")", "movej", "goal"},
      {"movej(" + framed + ")", "movej", "goal"},
      {"movel(" + q + ")", "movel", "goal"},
      {"movel(" + pose + ")", "movel", "goal"},
      {"movel(" + poseInf + ", r=0.01)", "movel", "goal"},
      {"movel(" + framed + ")", "movel", "goal"},
      {"movep(" + q + ")", "movep", "goal"},
      {"movep(" + pose + ")", "movep", "goal"},
      {"movep(" + framed + ")", "movep", "goal"},
      {"movec(" + pose + ", " + good + ")", "movec", "pose_via"},
      {"movec(" + q + ", " + good + ")", "movec", "pose_via"},
      {"movec(" + framed + ", " + good + ")", "movec", "pose_via"},
      {"movec(" + good + ", " + poseInf + ")", "movec", "pose_to"},
      {"movec(" + good + ", " + q + ", r=0)", "movec", "pose_to"},
      {"optimovej(" + q + ")", "optimovej", "goal"},
      {"optimovej(" + pose + ")", "optimovej", "goal"},
      {"optimovel(" + qInf + ")", "optimovel", "goal"},
      {"optimovel(" + framed + ")", "optimovel", "goal"},
      {"servoc(" + pose + ")", "servoc", "q"},
      {"servoc(" + q + ")", "servoc", "q"},
      {"servoj(" + q + ")", "servoj", "q"},
      {"servol(" + poseInf + ", 0.008)", "servol", "pose"},
      {"servoj(" + qInf + ")", "servoj", "q", "inf"},
      // Numbers that are not targets.
      {"movej(" + good + ", r=" + nan + ")", "movej", "r", "nan"},
      {"movel(" + good + ", a=1, v=0.1, r=" + nan + ")", "movel", "r", "nan"},
      {"movec(" + good + ", " + good + ", r=" + nan + ")", "movec", "r", "nan"},
      {"movep(" + good + ", a=1, v=0.1, r=" + nan + ")", "movep", "r", "nan"},
      {"optimovej(" + good + ", r=" + nan + ")", "optimovej", "r", "nan"},
      {"optimovel(" + good + ", r=" + nan + ")", "optimovel", "r", "nan"},
      {"servoc(" + good + ", v=" + nan + ")", "servoc", "v", "nan"},
      {"servoc(" + good + ", a=" + inf + ")", "servoc", "a", "inf"},
      {"servoc(" + good + ", r=" + nan + ")", "servoc", "r", "nan"},
      {"servol(" + good + ", " + nan + ")", "servol", "t", "nan"},
      {"servol(" + good + ", " + inf + ")", "servol", "t", "inf"},
      {"servoj([0, -1.57, 1.57, -1.57, 0, 0], t=" + nan + ")", "servoj", "t", "nan"},
      {"speedl([0.1, 0, 0, 0, 0, 0], a=1, t=" + nan + ")", "speedl", "t", "nan"},
      {"speedl([0.1, 0, 0, 0, 0, 0], a=" + nan + ", t=1)", "speedl", "a", "nan"},
      {"speedl([" + nan + ", 0, 0, 0, 0, 0], 1)", "speedl", "xd", "nan"},
      {"speedl([0, 0, 0, " + inf + ", 0, 0], 1)", "speedl", "xd", "inf"},
      // a, v and t as well as r, every value spelled one way: a NaN of
      // either sign "nan", the infinities "inf" and "-inf".
      {"movej(" + good + ", t=" + nan + ")", "movej", "t", "('nan')"},
      {"movej(" + good + ", a=-" + inf + ")", "movej", "a", "('-inf')"},
      {"movel(" + good + ", v=" + inf + ")", "movel", "v", "('inf')"},
      {"movep(" + good + ", a=" + nan + ")", "movep", "a", "('nan')"},
      {"movec(" + good + ", " + good + ", v=-(" + nan + "))", "movec", "v", "('nan')"},
      {"servoj([0, -1.57, 1.57, -1.57, 0, 0], a=" + inf + ")", "servoj", "a", "('inf')"},
      {"speedj([0.1, 0, 0, 0, 0, 0], a=-" + inf + ", t=1)", "speedj", "a", "('-inf')"},
      {"speedj([0.1, 0, 0, 0, 0, 0], a=1, t=" + inf + ")", "speedj", "t", "('inf')"},
      {"stopj(" + nan + ")", "stopj", "a", "('nan')"},
      {"stopl(-" + inf + ")", "stopl", "a", "('-inf')"},
      {"tracka(" + good + ", " + nan + ")", "tracka", "t", "('nan')"},
  };
  // Taken once, before the first row, and not renewed: if a row moved the arm, the rows after it
  // may fail as well, so look at the first failure.
  const runtime::Setpoint before = env.target.getSetpoint();
  for (const Case& c : cases) {
    // Cleared for each row, so that a lock left by one call is not blamed on the next.
    env.lockHolder = nullptr;
    // The ASSERT inside the lambda returns from the lambda only. A call that does not compile is
    // therefore reported, and the loop still goes on through the checks and to the next row.
    const asttest::Error e = asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile("  " + c.call);
      ASSERT_NE(program, nullptr) << c.call;
      program->prepareRun();
      // A refusal leaves this loop by its exception. The bound is for a call that is wrongly
      // accepted: it stops after 100 cycles of 0.002 s, 0.2 s of motion, and then fails on the
      // missing error id.
      for (int i = 0; i < 100 && !program->isTerminated(); ++i) {
        env.target.startCycle();
        program->step(0.002, &env);
      }
    });
    EXPECT_EQ(e.id, "invalid_argument_value") << c.call << ": " << e.message;
    // The closing quotes matter: they keep argument 'a' from matching a longer name that begins
    // with it.
    EXPECT_NE(e.message.find("Function '" + c.function + "' argument '" + c.argument + "'"), std::string::npos)
        << c.call << ": " << e.message;
    // The position is kept because the value is searched from here on. The marker itself ends in
    // "('", which is where a value such as "('nan')" begins to match.
    const std::size_t value = e.message.find("has invalid value ('");
    EXPECT_NE(value, std::string::npos) << c.call << ": " << e.message;
    // Without the marker the failure is already reported above; a second one for the same row
    // would add nothing.
    if (!c.value.empty() && value != std::string::npos) {
      EXPECT_NE(e.message.find(c.value, value), std::string::npos) << c.call << ": " << e.message;
    }
    EXPECT_EQ(env.lockHolder, nullptr) << c.call << ": the robot was locked";
    const runtime::Setpoint after = env.target.getSetpoint();
    // Compared exactly, without a tolerance: a refused call has no reason to change the setpoint
    // even by rounding, and a NaN that slipped in would not compare equal.
    EXPECT_EQ(after.positions.toVector(), before.positions.toVector()) << c.call;
    EXPECT_EQ(after.speeds, before.speeds) << c.call;
  }
}

}  // namespace
