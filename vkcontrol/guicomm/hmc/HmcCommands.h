/*
 * Turns each client question into an object that carries its parsed arguments until it is
 * executed. The inline constructors only store what they are given, so live values are read from
 * the machine in execute, not when the line is parsed. By the base class's contract, execute
 * replaces the result with one reply package and printOn writes the command back as a line.
 * Configuration, setup and factory pointers are borrowed and must stay valid until execute has
 * returned. A new command needs both a class here and a row in the table, whose rule id has to
 * match the grammar's.
 */
#pragma once
// The hmc commands, one class per command word. The table VK_HMC_COMMANDS
// is the family's single list: the class, the grammar's rule id of its
// command node and the command word on the line.
//
// Reply payloads (after the 9-byte header of HmcCommand.h):
//   get_joint_positions        six doubles (57 bytes)
//   pathj, pathb               int32 n, then n points of three doubles (13 + 24 n)
//   get_flags                  uint8 configuration index (10); failure: header only
//   get_payload_mass           double kg (17)
//   get_tcp_pose               six doubles (57)
//   get_tcp_force              six doubles (57)
//   get_tp_serial_number       the serial characters (9 + L); unknown: header only
//   request_safety_setup       uint8 flag, the user configuration parameters (10 + m)
//   parse_expr                 int32 n, n characters, a zero byte (14 + n)
//   analyse_expression         uint8 ok, int32 n, n characters, a zero byte (15 + n)
//   get_inverse_kinematics     six doubles (57); failure: header only
//   get_inverse_kinematics_movel  six doubles (57); failure: header only
//   hmc_can_be_reached_by_movel   int32 0 or 1 (13)
//   is_robot_mounting_correct  int32 0 or 1 (13)
//   estimate_payload           uint8 success, mass, centre of gravity x y z (42)

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/guicomm/hmc/HmcCommand.h"

namespace builtin {
// Used only through pointers here, so a declaration is enough; ParametersConfig is held by value
// below and therefore needs its full header.
class IBuiltinFactory;
}
namespace configuration {
class IJointConf;
class ILinkConf;
class IToolConf;
}  // namespace configuration
namespace safety {
class Setup;
}

namespace hmc {

// X(class, rule id, command word)
#define VK_HMC_COMMANDS(X)                                                                     \
  X(hmc_pathj, 1, "pathj")                                                                     \
  X(hmc_pathb, 2, "pathb")                                                                     \
  X(hmc_get_flags, 3, "get_flags")                                                             \
  X(hmc_get_payload_mass, 4, "get_payload_mass")                                               \
  X(hmc_get_joint_positions, 5, "get_joint_positions")                                         \
  X(hmc_parse_expr, 6, "parse_expr")                                                           \
  X(hmc_analyse_expression, 7, "analyse_expression")                                           \
  X(hmc_get_tcp_pose, 10, "get_tcp_pose")                                                      \
  X(hmc_get_tcp_force, 11, "get_tcp_force")                                                    \
  X(hmc_estimate_payload, 12, "estimate_payload")                                              \
  X(hmc_get_inverse_kinematics, 13, "get_inverse_kinematics")                                  \
  X(hmc_get_inverse_kinematics_movel, 14, "get_inverse_kinematics_movel")                      \
  X(hmc_can_be_reached_by_movel, 15, "hmc_can_be_reached_by_movel")                            \
  X(hmc_is_robot_mounting_correct, 17, "is_robot_mounting_correct")                            \
  X(hmc_request_safety_setup, 18, "request_safety_setup")                                      \
  X(hmc_get_tp_serial_number, 22, "get_tp_serial_number")

// The command word of a command rule id; null for other ids.
const char* hmcCommandWord(uint32_t ruleId);

// What the commands are given besides their arguments; owned elsewhere and
// outliving every command.
struct HmcContext {
  // Held by value, unlike the pointers below: copying a context copies the parameters but still
  // shares the configurations, the setup and the factory.
  configuration::ParametersConfig parameters;
  // The pointers start as null and the inline constructors pass them on untested, so fill the
  // context before building a command that uses them.
  const configuration::IJointConf* jointConf = nullptr;
  // Not const, unlike the joint and tool configurations, so a command holding this pointer can
  // also call members that change the object.
  configuration::ILinkConf* linkConf = nullptr;
  const configuration::IToolConf* toolConf = nullptr;
  safety::Setup* setup = nullptr;
  builtin::IBuiltinFactory* factory = nullptr;
};

// ---- joint positions and joint path --------------------------------------

class hmc_get_joint_positions final : public hmc_command {
 public:
  // Only the flag is recorded here; devices are reached through the machine that is passed to
  // execute.
  hmc_get_joint_positions(int32_t id, bool fromArm) : hmc_command(id), fromArm_(fromArm) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;
  bool isFromArm() const { return fromArm_; }

 private:
  bool fromArm_;
};

// pointCount is static and takes plain numbers, so the sampling can be checked without a command
// object or a machine.
class hmc_pathj final : public hmc_command {
 public:
  // The two joint vectors share a type, and so do the three doubles after them; arguments in the
  // wrong order still compile, so check each call against this list.
  hmc_pathj(int32_t id, const math::Q& qStart, const math::Q& qEnd, double blendStart, double blendEnd, double step,
            const configuration::IJointConf* jointConf)
      : hmc_command(id), qStart_(qStart), qEnd_(qEnd), blendStart_(blendStart), blendEnd_(blendEnd), step_(step),
        jointConf_(jointConf) {}
  // With the limit of PATHJ_MAX_POINTS the largest reply is 13 + 24 * 256 = 6157 bytes.
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

  // The number of points for the largest joint distance and the step.
  static int32_t pointCount(double largestDistance, double step);

  const math::Q& getStart() const { return qStart_; }
  const math::Q& getEnd() const { return qEnd_; }
  double getBlendStart() const { return blendStart_; }
  double getBlendEnd() const { return blendEnd_; }
  double getStep() const { return step_; }

 private:
  math::Q qStart_;
  math::Q qEnd_;
  double blendStart_;
  double blendEnd_;
  double step_;
  const configuration::IJointConf* jointConf_;
};

// ---- blended path ---------------------------------------------------------

enum MoveType : int32_t {
  // The numbers matter: PathMove::moveType stores them as plain integers, so keep them when names
  // are added or reordered.
  MOVE_UNKNOWN = -1,
  MOVE_J = 0,
  MOVE_L = 1,
  MOVE_P = 2,
  MOVE_C = 3,
  OPTIMOVE_J = 4,
  OPTIMOVE_L = 5,
};

// Plain data with a default for every field: a fresh PathMove has an unknown type, both points at
// zero and the flag off.
struct PathMove {
  // An int32_t rather than a MoveType, so it can also hold a number that the enum does not name;
  // code that switches on it needs a default case.
  int32_t moveType = MOVE_UNKNOWN;
  bool flag = false;
  std::array<double, 6> point1{};
  std::array<double, 6> point2{};
  double a = 0.0;
  double v = 0.0;
  double t = 0.0;
  double r = 0.0;
  int32_t mode = 0;
};

// The step limit holds for each of the two phases separately, so one execution may take up to
// 200000 steps in total before it gives up.
class hmc_pathb final : public hmc_command {
 public:
  // Largest number of steps of either phase before the command gives up.
  static constexpr int32_t kMaxSteps = 100000;

  // The start arrives as six plain doubles and is kept as a math::Q. Both moves are copied into
  // the command, so the caller's own may go once the constructor has returned, but the four
  // pointers must stay valid.
  hmc_pathb(int32_t id, const std::array<double, 6>& start, const PathMove& to, const PathMove& next, double spacing,
            const configuration::IJointConf* jointConf, configuration::ILinkConf* linkConf,
            const configuration::ParametersConfig* parameters, const configuration::IToolConf* toolConf);
  // The reply has the same layout as that of hmc_pathj: two points give 13 + 24 * 2 = 61 bytes,
  // and no points give 13.
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

  bool isInvalid() const { return invalid_; }
  const PathMove& getMoveTo() const { return to_; }
  const PathMove& getMoveNext() const { return next_; }
  double getSpacing() const { return spacing_; }
  const math::Q& getStart() const { return qStart_; }

 private:
  // Takes the move by non-const reference, so it can fill in values in place; the accessors then
  // show the changed move, not the one that was passed in.
  void applyDefaults(PathMove& move, const char* which);
  bool printMove(std::ostream& out, const PathMove& move, const char* which) const;

  math::Q qStart_;
  PathMove to_;
  PathMove next_;
  double spacing_;
  const configuration::IJointConf* jointConf_;
  configuration::ILinkConf* linkConf_;
  // A pointer, where the movel queries below keep a copy of their own: a change made to the
  // parameters before execute is visible to this command.
  const configuration::ParametersConfig* parameters_;
  const configuration::IToolConf* toolConf_;
  // Starts false, so isInvalid() reports a problem only after the command's own code has set this.
  bool invalid_ = false;
};

// ---- state queries --------------------------------------------------------

class hmc_get_flags final : public hmc_command {
 public:
  // Length alone tells the outcome: 10 bytes carry the configuration index, 9 bytes are the bare
  // header of a failure.
  explicit hmc_get_flags(int32_t id) : hmc_command(id) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;
};

class hmc_get_payload_mass final : public hmc_command {
 public:
  explicit hmc_get_payload_mass(int32_t id) : hmc_command(id) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;
};

class hmc_get_tcp_pose final : public hmc_command {
 public:
  // The joint values are copied in, so they stay fixed even if the arm moves before execute.
  hmc_get_tcp_pose(int32_t id, const math::Q& q) : hmc_command(id), q_(q) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  math::Q q_;
};

class hmc_get_tcp_force final : public hmc_command {
 public:
  // Only the choice is stored; no force is read until execute runs.
  hmc_get_tcp_force(int32_t id, bool payloadCompensation)
      : hmc_command(id), payloadCompensation_(payloadCompensation) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  bool payloadCompensation_;
};

// The characters have neither a count nor a closing zero, so a client takes their number from the
// package length: 20 bytes mean 20 - 9 = 11 characters. An empty serial would look the same as an
// unknown one.
class hmc_get_tp_serial_number final : public hmc_command {
 public:
  explicit hmc_get_tp_serial_number(int32_t id) : hmc_command(id) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;
};

// The capacity covers the payload alone: a full package is 9 + 1024 = 1033 bytes, and the flag
// leaves 1023 of them for the parameters.
class hmc_request_safety_setup final : public hmc_command {
 public:
  // Room for the flag and the parameters after the header.
  static constexpr size_t kPayloadCapacity = 1024;

  hmc_request_safety_setup(int32_t id, safety::Setup* setup) : hmc_command(id), setup_(setup) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  safety::Setup* setup_;
};

// ---- expression commands --------------------------------------------------

class hmc_parse_expr final : public hmc_command {
 public:
  // The text is taken by value and moved into place, so the command owns it and does not depend on
  // the buffer the line was read into.
  hmc_parse_expr(int32_t id, std::string text, builtin::IBuiltinFactory* factory)
      : hmc_command(id), text_(std::move(text)), factory_(factory) {}
  // The count leaves out the closing zero byte: an answer of three characters has n = 3 and takes
  // 9 + 4 + 3 + 1 = 17 bytes.
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;
  const std::string& getText() const { return text_; }

 private:
  std::string text_;
  builtin::IBuiltinFactory* factory_;
};

// Takes the same inputs as hmc_parse_expr, but its reply has a result byte before the count, so
// the count starts at offset 10 instead of 9.
class hmc_analyse_expression final : public hmc_command {
 public:
  hmc_analyse_expression(int32_t id, std::string text, builtin::IBuiltinFactory* factory)
      : hmc_command(id), text_(std::move(text)), factory_(factory) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;
  const std::string& getText() const { return text_; }

 private:
  std::string text_;
  builtin::IBuiltinFactory* factory_;
};

// ---- kinematic queries ----------------------------------------------------

// Wraps each value into [-(2 pi + 1 deg), 2 pi + 1 deg); the sixth stays as
// it is when lastUnwrapped is set.
math::Vector6d wrapJointValues(const math::Vector6d& q, bool lastUnwrapped);

class hmc_get_inverse_kinematics final : public hmc_command {
 public:
  // tcpGiven is stored inverted, as useActiveTcp_. The pose is stored in both cases, so ask
  // usesActiveTcp() before relying on getTcpPose(). tcpGiven and logFailures are neighbours of the
  // same type, and swapping them still compiles.
  hmc_get_inverse_kinematics(int32_t id, const math::Vector6d& target, const math::Q& qNear, bool lastJointUnwrapped,
                             const math::Vector6d& tcpPose, bool tcpGiven, bool logFailures)
      : hmc_command(id), target_(target), qNear_(qNear), useActiveTcp_(!tcpGiven), tcpPose_(tcpPose),
        logFailures_(logFailures), lastJointUnwrapped_(lastJointUnwrapped) {}
  // A solution takes 9 + 6 * 8 = 57 bytes and a failure 9, so a client must check the length
  // before it reads joint values.
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

  bool usesActiveTcp() const { return useActiveTcp_; }
  bool logsFailures() const { return logFailures_; }
  const math::Vector6d& getTcpPose() const { return tcpPose_; }

 private:
  math::Vector6d target_;
  math::Q qNear_;
  bool useActiveTcp_;
  math::Vector6d tcpPose_;
  bool logFailures_;
  bool lastJointUnwrapped_;
};

// Replies in the same two forms as hmc_get_inverse_kinematics, but is given a start position, the
// parameters and the robot's configurations instead of a nearby position and a TCP pose.
class hmc_get_inverse_kinematics_movel final : public hmc_command {
 public:
  hmc_get_inverse_kinematics_movel(int32_t id, const math::Vector6d& target, const math::Q& qStart,
                                   const configuration::ParametersConfig& parameters,
                                   const configuration::IJointConf* jointConf, configuration::ILinkConf* linkConf,
                                   safety::Setup* setup, const configuration::IToolConf* toolConf)
      : hmc_command(id), target_(target), qStart_(qStart), parameters_(parameters), jointConf_(jointConf),
        linkConf_(linkConf), setup_(setup), toolConf_(toolConf) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  math::Vector6d target_;
  math::Q qStart_;
  // A copy of its own, so later changes to the caller's parameters do not reach this command.
  configuration::ParametersConfig parameters_;
  const configuration::IJointConf* jointConf_;
  configuration::ILinkConf* linkConf_;
  safety::Setup* setup_;
  const configuration::IToolConf* toolConf_;
};

// The speed limit is 100 pi rad/s, which is 50 turns of a joint per second.
class hmc_can_be_reached_by_movel final : public hmc_command {
 public:
  // A joint speed above this (rad/s) shows that the line passes a
  // singularity.
  static constexpr double kRunawaySpeed = 314.1592653589793;

  // qStart and qExpected are neighbours of the same type, so the compiler does not notice a swap.
  // The parameters come after the link configuration here, but before the joint configuration in
  // hmc_get_inverse_kinematics_movel.
  hmc_can_be_reached_by_movel(int32_t id, const math::Vector6d& target, const math::Q& qStart,
                              const math::Q& qExpected, const configuration::IJointConf* jointConf,
                              configuration::ILinkConf* linkConf, const configuration::ParametersConfig& parameters,
                              safety::Setup* setup, const configuration::IToolConf* toolConf)
      : hmc_command(id), target_(target), qStart_(qStart), qExpected_(qExpected), parameters_(parameters),
        jointConf_(jointConf), linkConf_(linkConf), setup_(setup), toolConf_(toolConf) {}
  // Yes and no both take 9 + 4 = 13 bytes, so a client has to read the number; the length tells it
  // nothing.
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  math::Vector6d target_;
  math::Q qStart_;
  math::Q qExpected_;
  configuration::ParametersConfig parameters_;
  const configuration::IJointConf* jointConf_;
  configuration::ILinkConf* linkConf_;
  safety::Setup* setup_;
  const configuration::IToolConf* toolConf_;
};

class hmc_is_robot_mounting_correct final : public hmc_command {
 public:
  // In whole degrees: 30 is about 0.524 rad, so convert one side before comparing it with an angle
  // in radians.
  static constexpr int32_t kThresholdDegrees = 30;

  hmc_is_robot_mounting_correct(int32_t id, configuration::ILinkConf* linkConf)
      : hmc_command(id), linkConf_(linkConf) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  configuration::ILinkConf* linkConf_;
};

// In the reply the success byte is at offset 9, the mass at 10 and the centre of gravity at 18, 26
// and 34, which ends the package at 42 bytes.
class hmc_estimate_payload final : public hmc_command {
 public:
  // Both lists are moved into the command, so a caller that hands over its vectors pays for no
  // copy and should not use their contents afterwards.
  hmc_estimate_payload(int32_t id, std::vector<math::Transform3d> poses, std::vector<math::Vector6d> wrenches,
                       configuration::ILinkConf* linkConf)
      : hmc_command(id), poses_(std::move(poses)), wrenches_(std::move(wrenches)), linkConf_(linkConf) {}
  void execute(IHmcMachine& machine, std::vector<uint8_t>& result) override;
  void printOn(std::ostream& out) const override;

 private:
  std::vector<math::Transform3d> poses_;
  std::vector<math::Vector6d> wrenches_;
  configuration::ILinkConf* linkConf_;
};

}  // namespace hmc
