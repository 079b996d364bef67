#pragma once
// kinematics::Dynamics: the arm's rigid-body dynamics by the recursive
// Newton-Euler method over the six DH links plus a seventh body for the
// payload. Gravity, the reflected rotor inertia and an external wrench at the
// flange are switched in per call.
//
// Frames 0..7: 0 the base, k = 1..6 the DH frame at the end of link k, 7 the
// payload frame (coinciding with the flange). Bodies 0..6: body b (0..5) is
// link b+1, fixed in frame b+1; body 6 is the payload, fixed in frame 7.
//
// The DH links (the kinematic model's calibrated set) and gravity are read at
// every call, so a calibration update or a gravity change is seen at once;
// the link set is copied per call, no pointer to it is kept. Masses, centres
// of mass, inertias, rotor inertias, the wrist inertia floor and the maximum
// accelerations are fixed at construction.
//
// Not safe for concurrent use: every operation writes the recursion arrays
// of the instance. Each user owns an instance and calls it from one thread.
// Nothing allocates after construction.

#include <array>
#include <cstddef>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Links.h"

namespace kinematics {

// Masses (kg), centres of mass (m, each in its body's frame) and inertia
// tensors (kg m^2, about the centre of mass in the body's axes) of bodies 0
// to 6; 91 doubles, all zero by default. In memory only.
struct LinkMassParameters {
  std::array<double, 7> masses{};
  std::array<math::Vector3d, 7> centersOfMass{};
  std::array<math::Matrix3d, 7> inertias{};
};
static_assert(sizeof(LinkMassParameters) == 91 * sizeof(double));

// Row r (0..5: fx, fy, fz, nx, ny, nz), column j (0..6): the force and moment
// that body j receives from its inboard neighbour, about the origin of frame
// j, in frame j's axes; column 6 is what the flange passes to the payload, in
// flange coordinates. Row 5, columns 0..5 are the joint torques.
using JointLoadTable = std::array<std::array<double, 7>, 6>;
// Channel-0, -1 and -2 forces and moments per frame, the three torque
// vectors, then the three channels as seven wrenches each.
using TorquePolynomial = std::array<double, 270>;

class Dynamics {
 public:
  using WristInertiaFloor = configuration::WristInertiaFloor;

  // Rotor inertias (gear ratio squared times rotor inertia) from the joint
  // configuration and bodies 0..5 from the link configuration are read here;
  // the link configuration and the model are kept by reference and must
  // outlive the instance.
  Dynamics(const configuration::IJointConf& jointConf, const configuration::ILinkConf& linkConf,
           const configuration::RobotKinematicModel& model, const WristInertiaFloor& wristInertiaFloor,
           const math::Vector6d& maxJointAccelerations);
  Dynamics(const Dynamics&) = delete;
  Dynamics& operator=(const Dynamics&) = delete;
  virtual ~Dynamics() = default;

  // ---- inverse dynamics (q positions, qd speeds, qdd accelerations, P the
  // payload, W the wrench the tool exerts at the flange origin in flange
  // coordinates: force, then torque) ----------------------------------------
  // Row 6 of the joint load table: the joint torques. With rotor, rotor
  // inertia j times qdd_j is added to torque j.
  virtual math::Vector6d getTorques(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                    const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                    bool gravity, bool rotor);
  virtual JointLoadTable computeDynamics(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                         const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                         bool gravity, bool rotor);
  // Column j of the table as (fx, fy, fz, nx, ny, nz), j = 0..6.
  virtual std::array<double, 42> getJointWrenches(const math::Q& q, const math::Vector6d& qd,
                                                  const math::Vector6d& qdd, const configuration::PayloadData& payload,
                                                  const math::Vector6d& wrench, bool gravity, bool rotor);
  // Linear, then angular acceleration of the flange in base coordinates,
  // without payload, with gravity as a base acceleration (at rest the linear
  // part is the configured gravity vector).
  virtual math::Vector6d getFlangeAcceleration(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd);
  // Row-major joint-space mass matrix; rotor inertias on the diagonal when
  // asked.
  virtual math::Matrix6d getMassMatrix(const math::Q& q, const configuration::PayloadData& payload, bool rotor);

  // Rows 6, 5, 4, 3, 2, 1 of the table, each over columns 1..6.
  std::array<double, 36> getJointLoadRows(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                          const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                          bool gravity, bool rotor);
  // inertial = rotor term + torques of (qd = 0, qdd, no gravity, no wrench);
  // remaining = torques of (qd, qdd = 0, gravity as given, wrench). They sum
  // to getTorques with the rotor on.
  void splitTorques(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                    const configuration::PayloadData& payload, const math::Vector6d& wrench, bool gravity,
                    math::Vector6d& inertialTorques, math::Vector6d& remainingTorques);
  // Mass times centre-of-mass acceleration of bodies 0..6, gravity included.
  std::array<math::Vector3d, 7> getInertialForces(const math::Q& q, const math::Vector6d& qd,
                                                  const math::Vector6d& qdd, const configuration::PayloadData& payload);
  // The moment each joint j carries, in frame j's axes (no rotor term).
  std::array<math::Vector3d, 6> getJointMoments(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                                const configuration::PayloadData& payload,
                                                const math::Vector6d& wrench, bool gravity);
  // Gravity torques (6), velocity torques (6), mass matrix (36, row-major).
  std::array<double, 48> getEquationsOfMotion(const math::Q& q, const math::Vector6d& qd,
                                              const configuration::PayloadData& payload, bool rotor);
  // Gravity torques (6), then velocity torques (6).
  std::array<double, 12> getGravityAndVelocityTorques(const math::Q& q, const math::Vector6d& qd,
                                                      const configuration::PayloadData& payload);
  // The static torques: getTorques(q, 0, 0, P, 0, gravity on, rotor off).
  math::Vector6d gravityTorques(const math::Q& q, const configuration::PayloadData& payload);

  // ---- inertias and acceleration ratios -------------------------------------
  // Effective inertia about joint i's axis of everything outboard of it,
  // from the link transforms and payload of the last preparation.
  double getJointInertia(int i) const;
  // The mass-matrix diagonal without the recursions.
  math::Vector6d getJointInertias(const math::Q& q, const configuration::PayloadData& payload, bool rotor);
  // Without rotor; with the floor enabled the wrist joints (3, 4, 5) get at
  // least max(0.1 - |qd|, 0) / 0.1 * first factor * second factor.
  math::Vector6d getJointInertiasWithWristFloor(const math::Q& q, const math::Vector6d& qd,
                                                const configuration::PayloadData& payload);
  // |x_i| / a_max_i.
  math::Vector6d getAccelerationRatios(const math::Vector6d& accelerations) const;
  double getMaxAccelerationRatio(const math::Vector6d& accelerations) const;
  // The largest |(y_i - x_i) / dt| / a_max_i.
  double getMaxAccelerationRatioBetween(const math::Vector6d& earlier, const math::Vector6d& later, double dt) const;

  // ---- payload ----------------------------------------------------------------
  // Force and moment (base coordinates) that the payload's mass and inertia
  // exert at its centre of gravity from gravity and the flange's motion. A
  // payload without inertia values counts as a solid sphere whose radius is
  // the centre of gravity's distance from the flange.
  math::Vector6d getPayloadWrench(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                  const configuration::PayloadData& payload);
  math::Vector6d payloadWrench(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                               const configuration::PayloadData& payload) {
    return getPayloadWrench(q, qd, qdd, payload);
  }

  // ---- torque polynomial ----------------------------------------------------
  // The joint loads for commanded speeds qd + s * delta with accelerations
  // (qd + s * delta - qdPrevious) / dt, as coefficients of s^0, s^1, s^2;
  // torque j = T0_j + s T1_j + s^2 T2_j exactly (rotor term included).
  TorquePolynomial getTorquePolynomial(const math::Q& q, const math::Vector6d& delta, const math::Vector6d& qd,
                                       const math::Vector6d& qdPrevious, double dt,
                                       const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                       bool gravity);

  const LinkMassParameters& getLinkMassParameters() const { return linkMass_; }
  const math::Vector6d& getRotorInertias() const { return rotorInertias_; }
  const math::Vector6d& getMaxJointAccelerations() const { return maxAccelerations_; }
  const WristInertiaFloor& getWristInertiaFloor() const { return wristInertiaFloor_; }
  // The link configuration the instance was built with.
  const configuration::ILinkConf& getLinkConf() const { return linkConf_; }

  // While a hold lives, every evaluation uses the calibrated links read when
  // the outermost hold was taken (one copy instead of one per evaluation),
  // and an evaluation at the positions and payload of the one before reuses
  // its link transforms. A caller that makes several evaluations of one
  // instant takes a hold around them. Holds nest; not for concurrent use.
  class LinksHold {
   public:
    explicit LinksHold(Dynamics& dynamics) : dynamics_(dynamics) {
      if (dynamics_.holdDepth_++ == 0) {
        dynamics_.heldLinks_ = dynamics_.model_.getCalibratedLinks().getLinkArray();
        dynamics_.preparedValid_ = false;
      }
    }
    ~LinksHold() {
      if (--dynamics_.holdDepth_ == 0) dynamics_.preparedValid_ = false;
    }
    LinksHold(const LinksHold&) = delete;
    LinksHold& operator=(const LinksHold&) = delete;

   private:
    Dynamics& dynamics_;
  };

 private:
  enum class BaseAcceleration { None, Gravity, NegatedGravity };

  // Payload as body 6, link transforms and origin offsets from the current
  // calibrated links, gravity from the link configuration.
  void prepare(const math::Q& q, const configuration::PayloadData& payload);
  void prepareWith(const LinkArray& links, const math::Q& q, const configuration::PayloadData& payload);
  void forward(const math::Vector6d& qd, const math::Vector6d& qdd, BaseAcceleration base);
  void backward(const math::Vector6d& wrench);
  // prepare, forward and backward.
  void solve(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
             const configuration::PayloadData& payload, const math::Vector6d& wrench, bool gravity);
  // Joint torques of the last backward pass (no rotor term).
  math::Vector6d jointTorques() const;
  math::Vector3d jointForce(int j) const;
  math::Vector3d jointMoment(int j) const;
  JointLoadTable loadTable(const math::Vector6d& qdd, bool rotor) const;
  math::Matrix6d massMatrixOfPrepared(bool rotor);
  math::Vector6d jointInertiasOfPrepared(bool rotor) const;
  math::Rotation3d flangeRotation() const;

  math::Vector6d rotorInertias_;
  LinkMassParameters linkMass_;
  LinkMassParameters params_;
  std::array<math::Vector3d, 8> f_{};
  std::array<math::Vector3d, 7> F_{};
  std::array<math::Vector3d, 8> n_{};
  std::array<math::Vector3d, 8> w_{};
  std::array<math::Vector3d, 8> wd_{};
  std::array<math::Vector3d, 8> vd_{};
  std::array<math::Vector3d, 8> a_{};
  std::array<math::Transform3d, 8> transforms_{};
  std::array<math::Vector3d, 8> pStar_{};
  math::Vector3d gravity_;
  const configuration::ILinkConf& linkConf_;
  const configuration::RobotKinematicModel& model_;
  WristInertiaFloor wristInertiaFloor_;
  math::Vector6d maxAccelerations_;
  // The links of the current hold, and the inputs of the last preparation
  // made under it (the transforms are reused while they are the same bits).
  int holdDepth_ = 0;
  LinkArray heldLinks_{};
  bool preparedValid_ = false;
  double preparedAngles_[6]{};
  double preparedPayload_[10]{};

  // The last results of splitTorques, keyed on every bit that its two
  // passes read: the speeds, accelerations, wrench and gravity switch, the
  // prepared link rotations and origin offsets, the payload body and the
  // gravity vector. The compliance checks evaluate the same instant more
  // than once per cycle; a repeat returns the torques that the passes gave
  // then, the same bits. Fixed storage in the instance.
  struct SplitTorquesMemo {
    static constexpr int kKeySize = 6 + 6 + 6 + 1 + 6 * 9 + 6 * 3 + 1 + 3 + 9 + 3;
    static constexpr int kEntries = 16;
    struct Entry {
      std::uint64_t hash;
      double key[kKeySize];
      math::Vector6d inertial;
      math::Vector6d remaining;
      bool valid;
    };
    Entry entries[kEntries]{};
    int next = 0;
  };
  SplitTorquesMemo splitMemo_;
};

}  // namespace kinematics
