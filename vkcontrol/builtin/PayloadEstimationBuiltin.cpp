/*
 * The estimation runs as an asynchronous task because its work would not fit into a control step.
 * popArguments checks the two lists but leaves them on the thread's stack; step adds four
 * controller values and lets copyArguments move all six to the task's stack, where job pops them,
 * estimates the payload and pushes a struct with mass and cog. The push order in step, the depths
 * in copyArguments and the pops in job form one contract and must change together.
 */
#include "vkcontrol/builtin/PayloadEstimationBuiltin.h"

#include <string>
#include <vector>

#include "driverH5/dev/IRobotDevice.h"
#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/kinematics/PayloadEstimation.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"

namespace builtin {

namespace rex = runtime_exception;
using force_tracking::required;

namespace {

// The list `depth` places below the top must hold poses.
void checkPoseList(const runtime::ValueStack& stack, std::uint32_t depth, const char* what) {
  const runtime::const_ref_val v = stack.fromTop(depth);
  if (v.kind != runtime::ValueKind::List) throw rex::typeNotListException(runtime::getTypeName(v));
  const runtime::list_val list = runtime::list_val::of(v);
  // An empty list passes whatever its element type; popArguments tests the lengths afterwards.
  if (list.length() > 0 && list.elementType() != runtime::RUNTIME_VARIABLE_TYPE_POSE) {
    throw rex::typeMismatchException(what, list.elementTypeName());
  }
}

// The value must already have passed checkPoseList, as its kind is not tested again here.
std::uint32_t lengthAt(const runtime::ValueStack& stack, std::uint32_t depth) {
  return runtime::list_val::of(stack.fromTop(depth)).length();
}

// The list on top as poses; any other element is the worker's mismatch.
std::vector<math::Vector6d> popPoses(runtime::ValueStack& stack) {
  try {
    return stack.popPoseList();
  } catch (const runtime::RuntimeException&) {
    throw rex::unknownRuntimeErrorException("Mismatch between list member type and requested type");
  }
}

}  // namespace

// The pointer is only stored here. A null one is reported by step when it prepares the task.
estimate_payload::estimate_payload(const configuration::ILinkConf* linkConf) : linkConf_(linkConf) {
  setSignature(*this, ID, 2, 0, {"poses", "wrenches"});
}

// Nothing is popped, because step needs both lists in place. The wrenches lie on top with the
// poses below, and both must hold pose elements. The kinds are checked before the lengths are
// read, and equal lengths let job pair reading i with pose i.
void estimate_payload::popArguments(runtime::ValueStack& stack) {
  checkPoseList(stack, 0, "wrench");
  checkPoseList(stack, 1, "pose");
  const std::uint32_t wrenches = lengthAt(stack, 0);
  const std::uint32_t poses = lengthAt(stack, 1);
  const std::string minimum = std::to_string(kMinimumSamples);
  if (poses < kMinimumSamples) throw rex::argumentOutOfRangeException(name, "poses", "size(poses) < " + minimum);
  if (wrenches < kMinimumSamples) {
    throw rex::argumentOutOfRangeException(name, "wrenches", "size(wrenches) < " + minimum);
  }
  if (wrenches != poses) throw rex::argumentOutOfRangeException(name, "wrenches", "size(wrenches) != size(poses)");
}

// May be called repeatedly until the task has finished. The available time is handed back
// unchanged.
double estimate_payload::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  runtime::Thread& thread = required(*this, e.getCurrentThread(), "script thread");
  runtime::ValueStack& stack = thread.getValueStack();
  runtime::Program& program = required(*this, thread.getProgram(), "program");
  auto* pool = dynamic_cast<runtime::WorkerThreadPool*>(&program.workerPool());
  if (pool == nullptr) throw rex::runtimeErrorUnknownProblemException("The program has no worker thread pool");
  const runtime::Task& task = pool->getTask(thread.id());
  // When the task is free, the values of the controller join the two lists
  // on the thread's stack, so that the shared asynchronous step moves all
  // six to the task's stack in one copy.
  const bool preparing = !task.isStopRequested() && task.status() == runtime::AwaitingTask;
  // The size shows later whether the arguments were moved. If it is 2 here, it is 6 after the four
  // pushes; copyArguments pops six and leaves 0, while a size still at 6 means that nothing was
  // taken.
  const std::uint32_t before = stack.size();
  if (preparing) {
    const configuration::ILinkConf& link = required(*this, linkConf_, "link configuration");
    dev::IRobotDevice& device = required(*this, e.getDevice(), "robot device");
    const configuration::PayloadData payload = e.getActivePayload();
    // The order gravity, TCP, mass, centre of gravity is what the depths in copyArguments rely on.
    stack.pushNumberList(link.getGravity());
    stack.pushNumberList(device.getTcp().toPose());
    stack.pushFloat(payload.getMass());
    stack.pushNumberList(payload.getCenterOfGravity());
  }
  try {
    finished = runtime::stepAsyncTask(thread, &estimate_payload::job, &estimate_payload::copyArguments, nullptr, false);
  } catch (...) {
    // The four values are removed only while they still lie on top. After a completed copy they
    // are already gone, and popping again would remove values that belong to others.
    if (preparing && stack.size() == before + 4) stack.pop(4);
    throw;
  }
  // Not copied (no spare stack yet, or the readings need a larger one): the
  // lists stay for the next step.
  if (preparing && stack.size() == before + 4) {
    // Without this pop, the next step would push a second set of four above the first, and the
    // depths in copyArguments would no longer reach the lists.
    stack.pop(4);
    if (task.status() == runtime::EnlargeStack) {
      utility::log(utility::LOG_WARNING, "%s",
                   "Runtime exception caught in estimate_payload::step(). The readings need a larger stack");
    }
  }
  return available;
}

// Depths 3, 2, 1, 0 are gravity, TCP, mass and cog; 5 and 4 are the poses and the wrenches. The
// lists therefore end on top of the task's stack, with the wrenches uppermost, which is the order
// in which job pops.
void estimate_payload::copyArguments(runtime::ValueStack& threadStack, runtime::ValueStack& taskStack) {
  // Thread stack, top last: poses, wrenches, gravity, TCP, mass, cog.
  for (std::uint32_t depth : {3u, 2u, 1u, 0u, 5u, 4u}) taskStack.pushValue(threadStack.fromTop(depth));
  // Popping comes last: if a push throws, the thread's stack still holds all six values and step
  // can take its four back.
  threadStack.pop(6);
}

bool estimate_payload::job(runtime::ValueStack& stack, runtime::Program& program) {
  const std::vector<math::Vector6d> wrenches = popPoses(stack);
  const std::vector<math::Vector6d> poses = popPoses(stack);
  const math::Vector3d cog = stack.popVector3();
  const double mass = stack.popFloat();
  const math::Transform3d tcp(stack.popList6());
  const math::Vector3d g = stack.popVector3();

  std::vector<math::Transform3d> samples;
  samples.reserve(poses.size());
  for (const math::Vector6d& p : poses) samples.emplace_back(p);
  const std::vector<math::Transform3d> frames = kinematics::PayloadEstimation::toSensorFrames(samples, tcp);
  std::vector<math::Vector6d> sensorWrenches = kinematics::PayloadEstimation::toSensorPoses(frames, wrenches);
  // The readings are compensated for the payload set now: its load is added
  // back.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The transposed rotation turns the load into the sensor frame. For g = (0, 0, 9.82), mass 2
    // and no rotation the force is (0, 0, -19.64); with cog (0.1, 0, 0) the torque is (0, 1.964,
    // 0).
    const math::Vector3d force = frames[i].rotation.transpose() * (g * -1.0) * mass;
    const math::Vector3d torque = math::cross(cog, force);
    for (unsigned k = 0; k < 3; ++k) {
      sensorWrenches[i][k] += force[k];
      sensorWrenches[i][3 + k] += torque[k];
    }
  }
  // Gravity is negated here just as in the force above, so the estimation sees the same sign
  // convention as the load that was added.
  const kinematics::PayloadEstimationData data(frames, sensorWrenches, g * -1.0);
  // Poses that are too much alike are refused before the estimation runs. The limit named in the
  // message depends on their number: for 4 poses it is 22.5 degrees.
  if (!data.hasDistinctRotations()) {
    throw rex::argumentOutOfRangeException(
        "estimate_payload", "poses", "Rotations are not different enough. Difference should be at least 90 degrees / poses.size()");
  }
  const kinematics::PayloadEstimationResult result = kinematics::PayloadEstimation::estimatePayload(data);
  if (!result.isSuccess()) throw rex::unknownRuntimeErrorException("estimate_payload payload estimation failed.");

  runtime::IdentifierList& identifiers = program.getIdentifiers();
  const std::int32_t massName = static_cast<std::int32_t>(program.internString("mass"));
  const std::int32_t cogName = static_cast<std::int32_t>(program.internString("cog"));
  stack.pushStruct(2, &identifiers);
  // The header's index is kept because the member values are pushed above it. Both names are set
  // through it before that happens.
  const std::uint32_t header = stack.size() - 1;
  runtime::struct_val::of(stack.refAt(header)).getMember(0).setNameIndex(massName);
  runtime::struct_val::of(stack.refAt(header)).getMember(1).setNameIndex(cogName);
  // The values follow in member order, mass and then cog, to match the names set at 0 and 1. The
  // struct is finalized only once both are on the stack.
  stack.pushFloat(result.mass);
  stack.pushNumberList(result.centerOfGravity);
  stack.finalizeStruct();
  return true;
}

}  // namespace builtin
