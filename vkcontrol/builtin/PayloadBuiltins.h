#pragma once
// The builtins that tell the controller what the tool carries and how the
// arm is mounted.
//
// set_payload, set_payload_mass and set_payload_cog replace the device's
// payload at once (inertia zero); set_target_payload also takes inertia and
// blends the payload over a transition time through the runtime's payload
// transition. Masses are accepted in [0, 2*M], M the rated payload of the
// robot model the factory hands over; a centre of gravity must be finite
// and within 10 m on each axis. All of them clear the
// payload-from-attached-frames flag, since the payload is now set
// explicitly.
//
// set_tcp changes the device's TCP (and the world model's "tcp" frame);
// while set_payload was last given no list, the payload's centre of
// gravity follows the TCP. set_tcp_wrench, set_gravity and
// set_base_acceleration hand their vectors to the device and the runtime's
// gravity handler.
//
// Every check is written as "accept when the value lies inside", so a NaN
// fails it.

#include <array>
#include <cstdint>
#include <string>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

// Whether a new TCP also moves the payload's centre of gravity (one flag
// for the whole process; false at start).
bool isCogFollowingTcp();
void setCogFollowingTcp(bool follows);

class set_payload : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_payload");
  explicit set_payload(double ratedPayload);
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double ratedPayload_;
  double mass_ = 0.0;
  math::Vector3d cog_{};
};

class set_payload_mass : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_payload_mass");
  explicit set_payload_mass(double ratedPayload);
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double ratedPayload_;
  double mass_ = 0.0;
};

class set_payload_cog : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_payload_cog");
  set_payload_cog();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector3d cog_{};
};

// The start works only on the protected fields, so a builtin that finds the
// payload by other means fills them and runs startTransition.
class set_target_payload : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_target_payload");
  static constexpr double kMaxInertia = 133.0;
  explicit set_target_payload(double ratedPayload);
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 protected:
  // For the derived builtins: the id names the object, the counts and
  // keyword names are theirs.
  set_target_payload(std::int32_t id, double ratedPayload);
  // Checks mass, centre of gravity, inertia and time, in that order, then
  // starts the payload transition and clears the cog-follows-TCP and
  // payload-from-attached-frames flags.
  void startTransition();

  double ratedPayload_;
  double mass_ = 0.0;
  math::Vector3d cog_{};
  math::Vector6d inertia_{};
  double transitionTime_ = 0.0;
};

class set_tcp : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_tcp");
  static constexpr std::size_t kNameCapacity = 1024;
  set_tcp();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

  const std::string& tcpName() const { return tcpName_; }

 private:
  math::Vector6d pose_{};
  // At most kNameCapacity - 1 bytes.
  std::string tcpName_;
};

class set_tcp_wrench : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_tcp_wrench");
  set_tcp_wrench();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector6d wrench_{};
  bool baseCoordinates_ = false;
};

class set_gravity : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_gravity");
  set_gravity();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector3d gravity_{};
};

class set_base_acceleration : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_base_acceleration");
  set_base_acceleration();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector3d acceleration_{};
};

}  // namespace builtin
