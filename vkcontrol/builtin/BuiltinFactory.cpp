/*
 * Turns a builtin id into a newly allocated builtin object by way of a table of function pointers
 * indexed by id. The table is worked out at compile time and shared by all factories; what differs
 * between factories is the set of components they hold. create tests the id, then calls the table
 * entry with the factory itself, and that creator picks the components the class's constructor
 * takes. A new builtin therefore needs a class with an ID and one entry in makeCreators, either
 * through one of the list macros or by an add line.
 */
#include "vkcontrol/builtin/BuiltinFactory.h"

#include <array>
#include <cstdio>
#include <string>

#include "vkcontrol/builtin/AxisGroupBuiltinList.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/CommBuiltins.h"
#include "vkcontrol/builtin/ConversionBuiltins.h"
#include "vkcontrol/builtin/DirectTorque.h"
#include "vkcontrol/builtin/DynamicDispatch.h"
#include "vkcontrol/builtin/ForceTrackingBuiltins.h"
#include "vkcontrol/builtin/FrameTrackingBuiltins.h"
#include "vkcontrol/builtin/FreedriveBuiltins.h"
#include "vkcontrol/builtin/InterpreterBuiltins.h"
#include "vkcontrol/builtin/IoBuiltins.h"
#include "vkcontrol/builtin/JacobianBuiltins.h"
#include "vkcontrol/builtin/KinematicsBuiltins.h"
#include "vkcontrol/builtin/ListBuiltins.h"
#include "vkcontrol/builtin/MathBuiltins.h"
#include "vkcontrol/builtin/MatrixBuiltins.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/MovejWithAxisGroup.h"
#include "vkcontrol/builtin/MovecWithAxisGroup.h"
#include "vkcontrol/builtin/MovelWithAxisGroup.h"
#include "vkcontrol/builtin/MovepWithAxisGroup.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/Pathj.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/builtin/OptiMove.h"
#include "vkcontrol/builtin/PoseBuiltins.h"
#include "vkcontrol/builtin/MessageBuiltins.h"
#include "vkcontrol/builtin/ProgramControlBuiltins.h"
#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"
#include "vkcontrol/builtin/RobotStateBuiltins.h"
#include "vkcontrol/builtin/SafetyLimitBuiltin.h"
#include "vkcontrol/builtin/SetPos.h"
#include "vkcontrol/builtin/SpeedBuiltin.h"
#include "vkcontrol/builtin/Speedl.h"
#include "vkcontrol/builtin/StopBuiltins.h"
#include "vkcontrol/builtin/Servoc.h"
#include "vkcontrol/builtin/Servoj.h"
#include "vkcontrol/builtin/ServojWithAxisGroup.h"
#include "vkcontrol/builtin/Servol.h"
#include "vkcontrol/builtin/StringBuiltins.h"
#include "vkcontrol/builtin/TimingBuiltins.h"
#include "vkcontrol/builtin/WorldModelBuiltins.h"

namespace builtin {

namespace {

using Creator = runtime::builtin_fun* (*)(const BuiltinFactory&);
using CreatorTable = std::array<Creator, BUILTIN_COUNT>;

// The factory parameter is unnamed and unused; it is there so that the address of each instance
// fits the Creator type and can stand in the same table as the creators that do read components.
template <class T>
runtime::builtin_fun* createWithoutArguments(const BuiltinFactory&) {
  // The factory keeps no pointer to the new object. It passes as a raw pointer through create to
  // the caller.
  return new T();
}

// The builtins whose class is named as the builtin and whose constructor
// takes none of the factory's components.
#define VK_BUILTINS_WITHOUT_ARGUMENTS(X)                                                                   \
  /* math */                                                                                               \
  X(sqrt) X(ceil) X(floor) X(pow) X(sin) X(cos) X(tan) X(asin) X(acos) X(atan) X(atan2) X(d2r) X(r2d)      \
  X(norm) X(normalize) X(random)                                                                           \
  /* timing */                                                                                             \
  X(sleep) X(sync) X(blocking_usleep) X(get_steptime) X(time) X(cma_tick) X(cma_tock) X(cma_min) X(cma_max) \
  X(cma_avg) X(cma_reset)                                                                                  \
  /* lists */                                                                                              \
  X(length) X(size) X(get_list_length) X(make_list) X(sort_list)                                           \
  /* strings */                                                                                            \
  X(str_at) X(str_cat) X(str_empty) X(str_find) X(str_len) X(str_sub)                                     \
  /* conversions */                                                                                        \
  X(to_num) X(to_str) X(integer_to_binary_list) X(binary_list_to_integer) X(serialize) X(deserialize)      \
  /* method calls */                                                                                       \
  X(dynamic_dispatch_stub)                                                                                 \
  /* poses and matrices */                                                                                 \
  X(pose_add) X(pose_sub) X(pose_trans) X(pose_inv) X(point_dist) X(rotvec2rpy) X(rpy2rotvec) X(wrench_trans) \
  X(inv) X(transpose)                                                                                      \
  /* kinematics */                                                                                         \
  X(get_forward_kin) X(get_inverse_kin) X(get_inverse_kin_has_solution) X(get_numerical_inverse_kin)        \
  X(get_link_pose) X(get_jacobian) X(get_jacobian_time_derivative) X(get_damped_jacobian_inv)            \
  X(get_mass_matrix) X(get_coriolis_and_centrifugal_torques) X(get_gravity) X(get_base_acceleration)     \
  X(get_tool_temp) X(get_target_waypoint)                                                                \
  /* robot state */                                                                                      \
  X(get_actual_joint_positions) X(get_actual_joint_speeds) X(get_actual_joint_accelerations)             \
  X(get_joint_speeds) X(get_joint_positions) X(get_target_joint_positions) X(get_target_joint_speeds)    \
  X(get_target_joint_accelerations) X(get_joint_torques) X(get_gear_torsions) X(get_actual_tcp_pose)     \
  X(get_actual_tcp_speed) X(get_target_tcp_pose) X(get_target_tcp_speed) X(get_tcp_speed)                \
  X(get_actual_tool_flange_pose) X(tool_pose) X(get_tcp_offset) X(get_target_tcp_pose_along_path)        \
  X(get_target_tcp_speed_along_path) X(get_target_flange_pose_along_path)                                \
  X(get_target_flange_speed_along_path) X(get_tcp_force) X(force) X(get_tcp_power) X(get_robot_power)    \
  X(get_controller_temp) X(get_tool_accelerometer_reading) X(get_target_payload)                         \
  X(get_target_payload_cog) X(is_steady) X(get_target_payload_inertia)                                   \
  X(get_actual_joint_positions_history) X(get_joint_temp)

// The same for the classes named otherwise than their builtin.
#define VK_RENAMED_BUILTINS_WITHOUT_ARGUMENTS(X) X(logarithm, "log")

// The ids that have a name but never an object.
constexpr std::int32_t NO_OBJECT_IDS[] = {2, 299, 301, 302, 334, 335, 336, 337, 338, 341};

// The motion builtins, with the factory's configuration interfaces.
runtime::builtin_fun* createDeviationProtectiveStop(const BuiltinFactory& factory) {
  // The handler is the one given to the factory, so the stop builtins made by one factory share it
  // and do not each get their own.
  return new position_deviation_protective_stop(factory.deviationHandler());
}

// Passes the same two arguments as createWithMoveConf below. The table uses this one for the
// freedrive and teach modes and for movec_with_axis_group.
template <class T>
runtime::builtin_fun* createMove(const BuiltinFactory& factory) {
  return new T(factory.jointConf(), factory.toolConf());
}
// The builtins that keep the joints within their configured and safety
// speed limits.
template <class T>
runtime::builtin_fun* createWithJointsAndSafety(const BuiltinFactory& factory) {
  // T's constructor has to take the joint configuration first and the safety setup second; speedl
  // and stopl are built this way.
  return new T(factory.jointConf(), factory.safetySetup());
}
// The joint and linear moves, with the joint-motion part of the parameter
// set as well.
template <class T>
runtime::builtin_fun* createJointMotionMove(const BuiltinFactory& factory) {
  // The third argument was derived once, in the factory's constructor, from the jointMotion part
  // of the parameters. Moves made by one factory thus start from the same derived values instead
  // of each working them out again.
  return new T(factory.jointConf(), factory.toolConf(), factory.jointMoveParameters());
}

// The streaming and constant-speed moves, with the configuration
// interfaces; servol also builds its own dynamics model.
template <class T>
runtime::builtin_fun* createWithMoveConf(const BuiltinFactory& factory) {
  return new T(factory.jointConf(), factory.toolConf());
}
// Written out instead of using a template because servol's constructor takes five arguments that
// no other entry shares.
runtime::builtin_fun* createServol(const BuiltinFactory& factory) {
  // The dynamics parameters go in by address, so the pointer is good only as long as the object
  // that dynamicsParameters() refers to.
  return new servol(factory.jointConf(), factory.toolConf(), factory.linkConf(), factory.kinematicModel(),
                    &factory.dynamicsParameters());
}

// The line-path builtins, with the tool configuration.
template <class T>
runtime::builtin_fun* createWithToolConf(const BuiltinFactory& factory) {
  // Serves pose_dist and interpolate_pose, which take no joint configuration.
  return new T(factory.toolConf());
}

// Hands over the same two interfaces as createMove, so createMove<movec> would build an equal
// object.
runtime::builtin_fun* createMovec(const BuiltinFactory& factory) {
  return new movec(factory.jointConf(), factory.toolConf());
}

// Unlike the other path moves, pathj gets neither joint nor tool configuration through its
// constructor, just the safety setup.
runtime::builtin_fun* createPathj(const BuiltinFactory& factory) { return new pathj(factory.safetySetup()); }

// Hands over the same offsetter control that createWithOffsetter gives to the path offset
// builtins, so frame tracking and path offsets made by one factory work on one shared object.
runtime::builtin_fun* createFrameTrackingEnable(const BuiltinFactory& factory) {
  return new world_model::frame_tracking_enable(factory.offsetterControl());
}

// Needs the geometry configuration next to the safety setup; no other creator reads geometryConf.
runtime::builtin_fun* createSafetyLimitCheck(const BuiltinFactory& factory) {
  return new is_within_safety_limits(factory.safetySetup(), factory.geometryConf());
}

// The payload builtins, with the rated payload of the robot model.
template <class T>
runtime::builtin_fun* createWithRatedPayload(const BuiltinFactory& factory) {
  // The argument is the robotModel value, not a payload figure. It is read from the parameters on
  // each call, at the time the builtin is created.
  return new T(factory.parameters().robotModel.value);
}

// Estimation takes the link configuration, whereas the builtins that set a payload take the robot
// model value.
runtime::builtin_fun* createPayloadEstimation(const BuiltinFactory& factory) {
  return new estimate_payload(factory.linkConf());
}

// The path offset builtins, with the trajectory offsetter.
template <class T>
runtime::builtin_fun* createWithOffsetter(const BuiltinFactory& factory) {
  // The objects share the factory's single offsetter control, so what one of them changes in it is
  // there for the next.
  return new T(factory.offsetterControl());
}

// A linear scan is enough, as makeCreators runs it during compilation. For 299 the second entry
// matches and the result is true; for 300 all ten entries are compared and the result is false.
constexpr bool hasNoObject(std::int32_t id) {
  for (std::int32_t none : NO_OBJECT_IDS) {
    if (none == id) return true;
  }
  return false;
}

// #Class turns the class name into a string, so X(sqrt) demands that the id looked up for "sqrt"
// equals sqrt::ID. A class such as logarithm would be looked up as "logarithm" and not as "log",
// which is why it stands in the renamed list with its script name beside it.
#define VK_CHECK_NAME(Class) \
  static_assert(compiler::builtinIdOf(#Class) == Class::ID, "a builtin class is named as its builtin");
// Each list macro applies the macro it is given to its classes. The same lists are used again in
// makeCreators, so a class added to one of them gets both its name check and its table entry.
VK_BUILTINS_WITHOUT_ARGUMENTS(VK_CHECK_NAME)
VK_IO_BUILTINS(VK_CHECK_NAME)
VK_COMM_BUILTINS(VK_CHECK_NAME)
#undef VK_CHECK_NAME
#define VK_CHECK_RENAMED(Class, script) static_assert(compiler::builtinIdOf(script) == Class::ID);
VK_RENAMED_BUILTINS_WITHOUT_ARGUMENTS(VK_CHECK_RENAMED)
#undef VK_CHECK_RENAMED

// One creator per id; registering a second one for an id, or one for an id
// without object, does not compile.
constexpr CreatorTable makeCreators() {
  // The empty braces set each slot to nullptr. That null has two uses: add reads it as "still
  // free", and hasCreator later reads it as "no object for this id".
  CreatorTable table{};
  auto add = [&table](std::int32_t id, Creator creator) {
    // A throw reached during constant evaluation makes the expression non-constant, so these two
    // lines stop the build and are not exceptions at run time. A second add for movej::ID, for
    // example, finds the slot filled and ends here. An id outside the table stops the build as
    // well, since indexing past the array is not allowed in a constant expression.
    if (table[static_cast<std::size_t>(id)] != nullptr) throw "two creators for one builtin id";
    if (hasNoObject(id)) throw "a creator for an id without object";
    table[static_cast<std::size_t>(id)] = creator;
  };
// The macro expands to a call of the local lambda add, so it works only inside this function.
#define VK_ADD(Class) add(Class::ID, &createWithoutArguments<Class>);
  VK_BUILTINS_WITHOUT_ARGUMENTS(VK_ADD)
  VK_IO_BUILTINS(VK_ADD)
  VK_COMM_BUILTINS(VK_ADD)
#undef VK_ADD
#define VK_ADD_RENAMED(Class, script) add(Class::ID, &createWithoutArguments<Class>);
  VK_RENAMED_BUILTINS_WITHOUT_ARGUMENTS(VK_ADD_RENAMED)
#undef VK_ADD_RENAMED
  add(movej::ID, &createJointMotionMove<movej>);
  // The axis-group moves take the same constructor arguments as their plain forms: movej and movel
  // with the joint-motion parameters, movep and movec with the two configuration interfaces alone.
  // Each template instance is a function of its own, so its address identifies the class to build.
  add(axis_group::movej_with_axis_group::ID, &createJointMotionMove<axis_group::movej_with_axis_group>);
  add(axis_group::movel_with_axis_group::ID, &createJointMotionMove<axis_group::movel_with_axis_group>);
  add(axis_group::movep_with_axis_group::ID, &createWithMoveConf<axis_group::movep_with_axis_group>);
  add(axis_group::movec_with_axis_group::ID, &createMove<axis_group::movec_with_axis_group>);
  add(speedj::ID, &createWithoutArguments<speedj>);
  add(torque_limited_stopj::ID, &createWithoutArguments<torque_limited_stopj>);
  // The linear speed and stop builtins take the joint configuration and safety setup, while speedj
  // and torque_limited_stopj above take nothing.
  add(speedl::ID, &createWithJointsAndSafety<speedl>);
  add(stopl::ID, &createWithJointsAndSafety<stopl>);
  add(freedrive_mode::ID, &createMove<freedrive_mode>);
  add(teach_mode::ID, &createMove<teach_mode>);
  add(freedrive_mode_no_incorrect_payload_check::ID, &createMove<freedrive_mode_no_incorrect_payload_check>);
  // Entering a freedrive or teach mode needs the configurations; leaving it or asking for its
  // status does not.
  add(end_freedrive_mode::ID, &createWithoutArguments<end_freedrive_mode>);
  add(end_teach_mode::ID, &createWithoutArguments<end_teach_mode>);
  add(get_freedrive_status::ID, &createWithoutArguments<get_freedrive_status>);
  add(direct_torque::ID, &createWithoutArguments<direct_torque>);
  add(set_pos::ID, &createWithoutArguments<set_pos>);
  add(movep::ID, &createWithMoveConf<movep>);
  add(servoj::ID, &createWithMoveConf<servoj>);
  add(axis_group::servoj_with_axis_group::ID, &createWithMoveConf<axis_group::servoj_with_axis_group>);
  add(servoc::ID, &createWithMoveConf<servoc>);
  // The odd one out among the servo builtins; the others need just the two interfaces of
  // createWithMoveConf.
  add(servol::ID, &createServol);
  add(movel::ID, &createJointMotionMove<movel>);
  // Built with the same three arguments as movej and movel.
  add(optimovej::ID, &createJointMotionMove<optimovej>);
  add(optimovel::ID, &createJointMotionMove<optimovel>);
  add(pose_dist::ID, &createWithToolConf<pose_dist>);
  add(interpolate_pose::ID, &createWithToolConf<interpolate_pose>);
  add(is_within_safety_limits::ID, &createSafetyLimitCheck);
  add(pathj::ID, &createPathj);
  add(movec::ID, &createMovec);
  // These classes live in the nested namespace world_model, so both the id and the class are
  // written with that prefix.
  add(world_model::is_frame::ID, &createWithoutArguments<world_model::is_frame>);
  add(world_model::add_frame::ID, &createWithoutArguments<world_model::add_frame>);
  add(world_model::delete_frame::ID, &createWithoutArguments<world_model::delete_frame>);
  add(world_model::delete_all_frames::ID, &createWithoutArguments<world_model::delete_all_frames>);
  add(world_model::get_frame_parent::ID, &createWithoutArguments<world_model::get_frame_parent>);
  add(world_model::get_pose::ID, &createWithoutArguments<world_model::get_pose>);
  add(world_model::convert_pose::ID, &createWithoutArguments<world_model::convert_pose>);
  add(world_model::set_mass_properties::ID, &createWithoutArguments<world_model::set_mass_properties>);
  add(world_model::attach_frame::ID, &createWithoutArguments<world_model::attach_frame>);
  add(world_model::move_frame::ID, &createWithoutArguments<world_model::move_frame>);
  add(world_model::get_children::ID, &createWithoutArguments<world_model::get_children>);
  add(world_model::reset_world_model::ID, &createWithoutArguments<world_model::reset_world_model>);
  add(world_model::set_payload_from_attached_frames::ID,
      &createWithRatedPayload<world_model::set_payload_from_attached_frames>);
  // Enabling needs the offsetter control from the factory; disabling, on the next line, is built
  // without arguments.
  add(world_model::frame_tracking_enable::ID, &createFrameTrackingEnable);
  add(world_model::frame_tracking_disable::ID, &createWithoutArguments<world_model::frame_tracking_disable>);
  // Program control, assertions, motion version and simulation queries.
  add(powerdown::ID, &createWithoutArguments<powerdown>);
  add(protective_stop::ID, &createWithoutArguments<protective_stop>);
  add(position_deviation_warning::ID, &createWithoutArguments<position_deviation_warning>);
  add(pause_on_error_code::ID, &createWithoutArguments<pause_on_error_code>);
  add(asserttrue::ID, &createWithoutArguments<asserttrue>);
  add(motion_version_set::ID, &createWithoutArguments<motion_version_set>);
  add(motion_version_get::ID, &createWithoutArguments<motion_version_get>);
  add(in_simulation_mode::ID, &createWithoutArguments<in_simulation_mode>);
  add(jump_to_label::ID, &createWithoutArguments<jump_to_label>);
  add(assert_equals::ID, &createWithoutArguments<assert_equals>);
  // Interpreter mode.
  add(interpreter_mode::ID, &createWithoutArguments<interpreter_mode>);
  add(end_interpreter::ID, &createWithoutArguments<end_interpreter>);
  add(clear_interpreter::ID, &createWithoutArguments<clear_interpreter>);
  // Needs the shared deviation handler, unlike position_deviation_warning above, so the two cannot
  // use the same creator.
  add(position_deviation_protective_stop::ID, &createDeviationProtectiveStop);
  add(textmsg::ID, &createWithoutArguments<textmsg>);
  add(varmsg::ID, &createWithoutArguments<varmsg>);
  add(debugmsg::ID, &createWithoutArguments<debugmsg>);
  add(halt_popup::ID, &createWithoutArguments<halt_popup>);
  add(popup::ID, &createWithoutArguments<popup>);
  // External axis groups and axis calibration.
#define VK_ADD_AXIS_GROUP(Class) add(axis_group::Class::ID, &createWithoutArguments<axis_group::Class>);
  // The macro puts axis_group:: before each name, so the list holds bare class names. A class
  // already added by hand above, such as movej_with_axis_group, must not be in this list too, or
  // the duplicate test in add stops the build.
  VK_AXIS_GROUP_BUILTINS(VK_ADD_AXIS_GROUP)
#undef VK_ADD_AXIS_GROUP
  // The force and tracking builtins.
#define VK_ADD_FORCE(Class) add(Class::ID, &createWithoutArguments<Class>);
  VK_FORCE_TRACKING_BUILTINS(VK_ADD_FORCE)
#undef VK_ADD_FORCE
#define VK_ADD_OFFSETTER(Class) add(Class::ID, &createWithOffsetter<Class>);
  VK_OFFSETTER_BUILTINS(VK_ADD_OFFSETTER)
#undef VK_ADD_OFFSETTER
  add(set_payload::ID, &createWithRatedPayload<set_payload>);
  add(set_payload_mass::ID, &createWithRatedPayload<set_payload_mass>);
  add(set_target_payload::ID, &createWithRatedPayload<set_target_payload>);
  // Has to stay apart from the payload setters around it because its constructor takes a different
  // component.
  add(estimate_payload::ID, &createPayloadEstimation);
  // Slots that no add has touched are still null here. Id 2 is one of them, as add refuses it.
  return table;
}

// constexpr is what forces makeCreators to run in the compiler and so turns its throws into build
// errors. It also means the table is complete before any code runs, so a factory built during
// static initialisation can already use it.
constexpr CreatorTable CREATORS = makeCreators();

}  // namespace

// Sets no component itself, so creators that read one get whatever the members' own initial values
// are. Both constructors install the method name check, which puts it in place before create can
// be called on the object.
BuiltinFactory::BuiltinFactory() { installMethodNameCheck(); }

// The pointers are stored as given and later handed to the builtins, so the objects behind them
// must outlive the factory and the builtins that use them. The joint move parameters are derived
// from the constructor's argument and not from the member parameters_, so the result does not
// depend on the order in which the members are declared.
BuiltinFactory::BuiltinFactory(const configuration::IJointConf* jointConf, const configuration::ILinkConf* linkConf,
                               const configuration::ParametersConfig& parameters,
                               const configuration::IToolConf* toolConf,
                               const configuration::RobotKinematicModel* kinematicModel,
                               const configuration::IGeometryConf* geometryConf, const safety::Setup* safetySetup,
                               motion_control::ITrajectoryOffsetterControl* offsetterControl,
                               runtime::IComputedTarget* computedTarget,
                               motion_control::JointPositionDeviationHandler* deviationHandler)
    : jointConf_(jointConf),
      linkConf_(linkConf),
      parameters_(parameters),
      jointMoveParameters_(JointMoveParameters::of(parameters.jointMotion)),
      toolConf_(toolConf),
      kinematicModel_(kinematicModel),
      geometryConf_(geometryConf),
      safetySetup_(safetySetup),
      offsetterControl_(offsetterControl),
      computedTarget_(computedTarget),
      deviationHandler_(deviationHandler) {
  installMethodNameCheck();
}

// The range tests must come before the lookup, because operator[] of std::array does not check its
// index. An id of -1 fails the first test, an id equal to BUILTIN_COUNT fails the second, and id 2
// fails on its empty slot.
bool BuiltinFactory::hasCreator(std::int32_t id) {
  return id >= 0 && static_cast<std::size_t>(id) < BUILTIN_COUNT && CREATORS[static_cast<std::size_t>(id)] != nullptr;
}

// Gives plain decimal digits with a leading minus sign for negative values, so -7 becomes "-7".
std::string BuiltinFactory::integerText(std::int64_t value) { return std::to_string(value); }

std::string BuiltinFactory::doubleText(double value) {
  // Large enough for any double in this format: the greatest has 309 digits before the point, and
  // with sign, point, six decimals and the terminating null that makes 318 characters.
  char text[400];
  // "%f" writes six decimals and no exponent, so 0.5 becomes "0.500000" and 0.0000001 becomes
  // "0.000000". The decimal point follows the C locale in force.
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// Each call that finds a creator allocates a fresh object; nothing is cached or reused between
// calls.
runtime::builtin_fun* BuiltinFactory::create(std::int32_t id) {
  // Calling through an empty slot would be undefined behaviour, so such ids end here and the
  // caller has to be ready for a null result.
  if (!hasCreator(id)) return nullptr;
  // Passing the factory itself lets one function type serve all creators, whichever components
  // they read.
  return CREATORS[static_cast<std::size_t>(id)](*this);
}

}  // namespace builtin
