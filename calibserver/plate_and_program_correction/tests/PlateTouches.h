#pragma once
// The plate probe's touches as the front end sends them, and the check that
// a fitted arm is the probe's true arm, for the plate protocol's tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "math/Transform3d.h"
#include "platform/calibration_rig/PlateProbe.h"

namespace platetest {

using Touch = calibrationRig::plateTouch;
using Selection = std::vector<std::vector<std::pair<std::string, int>>>;

inline calibGeneral::parameter* param(const kinematicsCalib::robot& r, int joint, const std::string& name) {
  kinematicsCalib::joint* j = r.getJoint(joint);
  for (unsigned p = 0; p < j->getParameterSize(); ++p) {
    if (j->getParameter(p)->name == name) return j->getParameter(p);
  }
  return nullptr;
}

inline std::vector<double> values(const calibrationRig::joints& q) { return std::vector<double>(q.begin(), q.end()); }

// A selection of parameter names per joint: [int joints] then per joint
// [int n] and n times [string][byte].
inline void selections(wiretest::Builder& b, const Selection& perJoint) {
  b.i(static_cast<int>(perJoint.size()));
  for (const auto& joint : perJoint) {
    b.i(static_cast<int>(joint.size()));
    for (const auto& entry : joint) b.s(entry.first).byte(static_cast<uint8_t>(entry.second));
  }
}

// The parameters the rig's true arm deviates in (its DH names are the
// model's names of these parameters).
inline Selection deviatedSelection() {
  Selection s(6);
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    s[static_cast<size_t>(d.joint)].push_back({d.name, 1});
  }
  return s;
}

inline math::Vector3d probeTcp() { return calibrationRig::plateProbe().tcp; }

inline void pointNode(wiretest::Builder& b, const Touch& t) {
  const math::Vector3d tcp = probeTcp();
  b.s("node").i(t.plate).dv(values(t.q)).dv({t.relative[0], t.relative[1], t.relative[2]});
  b.dv({tcp[0], tcp[1], tcp[2]}).i(t.id);
}

// The same touch as a tool-position measurement: the measured point
// travels as toolPosition, the tool offset on the flange as the target
// transform (the model's reading of the fields).
inline void testVector(wiretest::Builder& b, const Touch& t) {
  const math::Vector3d tcp = probeTcp();
  b.s("vector").dv(values(t.q)).dv({t.world[0], t.world[1], t.world[2]}).dv({0, 0, 0});
  b.dv({tcp[0], tcp[1], tcp[2]}).dv({0, 0, 0}).dv(values(t.q)).i(t.id);
}

// A calibration request: the selection, then the touches as the elements
// `element` writes.
inline wiretest::Builder request(const Selection& selection, const std::vector<Touch>& touches,
                                 void (*element)(wiretest::Builder&, const Touch&)) {
  wiretest::Builder b;
  selections(b, selection);
  b.i(static_cast<int>(touches.size()));
  for (const Touch& t : touches) element(b, t);
  return b;
}

// A tool-position calibration request.
inline wiretest::Builder vectorRequest(const Selection& selection, const std::vector<Touch>& touches) {
  return request(selection, touches, testVector);
}

// The parameters a tool-position fit of the rig's touches determines: in
// base-frame positions with the flange always against a plate, the
// shoulder's and the wrist's offsets are nearly dependent, so the
// shoulder's offset and the two arm lengths.
inline Selection toolPositionSelection() {
  Selection arm(6);
  arm[1] = {{"theta", 1}, {"a", 1}};
  arm[2] = {{"a", 1}};
  return arm;
}

// A plate calibration request: the touches as nodes.
inline wiretest::Builder nodeRequest(const Selection& selection, const std::vector<Touch>& touches) {
  return request(selection, touches, pointNode);
}

// The rig's touches, solved once per test binary.
inline const std::vector<Touch>& rigTouches() {
  static const std::vector<Touch> touches = calibrationRig::plateProbe().touches(30);
  return touches;
}

// The fitted arm is the rig's (the nominal arm with the rig's deviations),
// whatever parameters express it: the flange positions agree over a spread
// of joint positions.
inline void expectRecovered(const kinematicsCalib::robot& robot) {
  kinematicsCalib::BIRCH_KIN_A truth{"Truth"};
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    param(truth, d.joint, d.name)->value += d.delta;
  }
  auto flange = [](const kinematicsCalib::robot& r, const double* q) {
    math::Transform3d t;
    for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q[i]);
    return t;
  };
  const double poses[3][6] = {{0, -1.2, 1.4, -0.8, 1.5, 0.3}, {1.6, -0.7, 0.9, -1.9, -1.2, 2.0},
                              {-2.4, -1.9, 2.1, 0.4, 0.8, -1.1}};
  for (const double* q : poses) {
    const math::Transform3d a = flange(robot, q), b = flange(truth, q);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation[k], b.translation[k], 1e-4) << k;
  }
}

}  // namespace platetest
