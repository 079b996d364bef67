#pragma once
// The same arm as an independent kinematics and dynamics library's chain, for
// cross-checks in tests and benchmarks only. Joint j is a rotation about z
// with the link's theta offset; its segment tip is the classic DH frame.

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Links.h"

namespace kintest {

inline KDL::Frame toKdl(const math::Transform3d& t) {
  const math::Rotation3d& r = t.rotation;
  return KDL::Frame(KDL::Rotation(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2)),
                    KDL::Vector(t.translation[0], t.translation[1], t.translation[2]));
}

inline math::Transform3d fromKdl(const KDL::Frame& f) {
  math::Rotation3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = f.M(i, j);
  return math::Transform3d(r, math::Vector3d(f.p.x(), f.p.y(), f.p.z()));
}

inline KDL::Vector toKdl(const math::Vector3d& v) { return KDL::Vector(v[0], v[1], v[2]); }

inline KDL::JntArray toJnt(const math::Vector6d& v) {
  KDL::JntArray a(6);
  for (int i = 0; i < 6; ++i) a(i) = v[i];
  return a;
}

inline KDL::Joint revolute(const kinematics::Link& link, double rotorInertia = 0.0) {
  return KDL::Joint(KDL::Joint::RotZ, 1.0, link.thetaOffset, rotorInertia);
}

// The segment's tip at joint angle 0 (the joint's offset included).
inline KDL::Frame dhTip(const kinematics::Link& link) {
  return KDL::Frame::DH(link.a, link.alpha, link.d, link.thetaOffset);
}

// Six joints, then the TCP as a fixed segment.
inline KDL::Chain kinematicChain(const kinematics::Links& links, const math::Transform3d& tcp) {
  KDL::Chain chain;
  for (int j = 0; j < 6; ++j) chain.addSegment(KDL::Segment(revolute(links[j]), dhTip(links[j])));
  chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), toKdl(tcp)));
  return chain;
}

inline KDL::RigidBodyInertia toKdlInertia(double mass, const math::Vector3d& center, const math::Matrix3d& i) {
  return KDL::RigidBodyInertia(mass, toKdl(center),
                               KDL::RotationalInertia(i(0, 0), i(1, 1), i(2, 2), i(0, 1), i(0, 2), i(1, 2)));
}

// Six joints with the link bodies (and rotor inertias when given), then the
// payload as a fixed body at the flange.
inline KDL::Chain dynamicChain(const kinematics::Links& links, const kinematics::LinkMassParameters& bodies,
                               const math::Vector6d& rotorInertias, const configuration::PayloadData& payload) {
  KDL::Chain chain;
  for (int j = 0; j < 6; ++j)
    chain.addSegment(KDL::Segment(revolute(links[j], rotorInertias[j]), dhTip(links[j]),
                                  toKdlInertia(bodies.masses[j], bodies.centersOfMass[j], bodies.inertias[j])));
  const math::Vector6d& p = payload.getInertia();
  chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame::Identity(),
                                KDL::RigidBodyInertia(payload.getMass(), toKdl(payload.getCenterOfGravity()),
                                                      KDL::RotationalInertia(p[0], p[1], p[2], p[3], p[4], p[5]))));
  return chain;
}

}  // namespace kintest
