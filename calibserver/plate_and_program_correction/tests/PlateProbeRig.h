#pragma once
// A simulated plate probe: a true arm (the nominal model with known
// deviations), true plate frames around the arm and a true tool point. Each
// touch puts the tool point on a plate point with the flange axis against
// the plate normal, solved with the true arm's inverse kinematics; the joint
// positions the front end reports carry a small noise. Touches become
// sub-type 17 point nodes, or sub-type 1 test vectors (the touched point in
// the base frame as the measured position).

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "calibserver/kinematic_models/Frame.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "math/Quaternion.h"

namespace platetest {

struct Touch {
  int plate = 0;
  std::vector<double> q;         // reported joint positions
  std::vector<double> relative;  // point in the plate frame
  math::Vector3d world;          // point in the base frame
  int id = 0;
};

// The deviations of the true arm, by joint and parameter name.
struct Deviation {
  int joint;
  const char* name;
  double delta;
};

inline const std::vector<Deviation>& trueDeviations() {
  static const std::vector<Deviation> d = {
      {1, "theta", 0.002}, {1, "a", 0.001}, {2, "a", -0.0008}, {3, "theta", 0.0015}};
  return d;
}

class PlateProbeRig {
 public:
  explicit PlateProbeRig(double noise = 1e-6, unsigned seed = 7) : random(seed), gauss(0.0, noise) {
    for (const Deviation& d : trueDeviations()) param(truth, d.joint, d.name)->value += d.delta;
    // The plates lie below the arm's base, near where a new plate frame
    // starts (z = -0.45), each touched from base angles over more than half
    // a turn.
    const double x[3] = {0.04, -0.05, 0.01}, y[3] = {0.02, 0.03, -0.05}, z[3] = {-0.44, -0.46, -0.45};
    for (int k = 0; k < 3; ++k) {
      auto* f = new kinematicsCalib::frameXYZ("plate " + std::to_string(k));
      f->getParameter(0)->value = 0.01 * (k + 1);
      f->getParameter(1)->value = -0.012 * k;
      f->getParameter(2)->value = 0.2 * k - 0.1;
      f->getParameter(3)->value = x[k];
      f->getParameter(4)->value = y[k];
      f->getParameter(5)->value = z[k];
      plates.push_back(f);
    }
  }
  ~PlateProbeRig() {
    for (auto* f : plates) delete f;
  }
  PlateProbeRig(const PlateProbeRig&) = delete;
  PlateProbeRig& operator=(const PlateProbeRig&) = delete;

  static calibGeneral::parameter* param(const kinematicsCalib::robot& r, int joint, const std::string& name) {
    kinematicsCalib::joint* j = r.getJoint(joint);
    for (unsigned p = 0; p < j->getParameterSize(); ++p) {
      if (j->getParameter(p)->name == name) return j->getParameter(p);
    }
    return nullptr;
  }

  // Touches of a grid of points on every plate, the flange turned about its
  // axis between them.
  std::vector<Touch> touches(int perPlate) {
    std::vector<Touch> out;
    int id = 100;
    for (int k = 0; k < static_cast<int>(plates.size()); ++k) {
      lastSolution.clear();
      for (int n = 0; n < perPlate; ++n) {
        const double f = static_cast<double>(n) / std::max(1, perPlate - 1);
        const double u = -0.06 + 0.12 * ((n * 7) % perPlate) / std::max(1, perPlate - 1);
        const double v = -0.05 + 0.10 * ((n * 3) % perPlate) / std::max(1, perPlate - 1);
        Touch t;
        t.plate = k;
        t.relative = {u, v, 0.0};
        // The tool sticks out sideways from the flange, so the arm (whose
        // wrist stands off its base axis) reaches below its base; turning the
        // flange about its axis over 3.6 rad turns the base about as far.
        const double phi = 0.6 + 3.6 * f + 0.05 * k;
        if (!solve(k, 4.0 - phi, phi, t)) continue;
        t.id = id++;
        out.push_back(t);
      }
    }
    return out;
  }

  bool solve(int k, double baseAngle, double phi, Touch& t) {
    const math::Transform3d plate = plates[k]->transform();
    const math::Vector3d rel(t.relative[0], t.relative[1], t.relative[2]);
    t.world = plate * rel;
    // The flange: its z axis against the plate normal (the third row of the
    // plate's rotation), turned by phi about it.
    const math::Rotation3d rf =
        plate.rotation.transpose() * math::rpyToRotationMatrix(M_PI, 0.0, 0.0) * math::rpyToRotationMatrix(0, 0, phi);
    const math::Vector3d tf = t.world - rf * tcp;
    const math::Transform3d target(rf, tf);
    // The last solution first (touches come in small steps), then a coarse
    // grid of starts.
    std::vector<std::vector<double>> starts;
    if (!lastSolution.empty()) starts.push_back(lastSolution);
    for (double q0 : {baseAngle, baseAngle - 0.6, baseAngle + 0.6}) {
      for (const std::vector<double>& known : {std::vector<double>{q0, -3.2, -2.3, 3.8, -1.5707963, -0.7},
                                               std::vector<double>{q0, -3.6, -2.38, -1.88, -1.5707963, 0.7},
                                               std::vector<double>{q0, -3.15, 4.03, -2.45, -1.5707963, -0.76}}) {
        starts.push_back(known);
      }
    }
    for (double q1 : {-3.3, -2.6, -1.6, -0.6, 0.6, 1.6}) {
      for (double q2 : {-2.4, -1.2, 0.0, 1.2, 2.4}) {
        for (double q4 : {-1.5707963, 1.5707963}) starts.push_back({baseAngle, q1, q2, 0.0, q4, 0.0});
      }
    }
    calibUtil::vector<double> q;
    bool found = false;
    for (const std::vector<double>& s : starts) {
      calibUtil::vector<double> start(6);
      for (uint32_t i = 0; i < 6; ++i) start.data[i] = s[i];
      double pe = 0, oe = 0;
      q = truth.invKin(target, start, math::Transform3d(), 1e-12, 1e-12, found, pe, oe, 200);
      if (found || (pe < 1e-11 && oe < 1e-11)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    lastSolution.assign(q.data, q.data + 6);
    t.q.resize(6);
    for (uint32_t i = 0; i < 6; ++i) t.q[i] = q.data[i] + gauss(random);
    return true;
  }

  // A selection of parameter names per joint: [int joints] then per joint
  // [int n] and n times [string][byte].
  static void selections(wiretest::Builder& b, const std::vector<std::vector<std::pair<std::string, int>>>& perJoint) {
    b.i(static_cast<int>(perJoint.size()));
    for (const auto& joint : perJoint) {
      b.i(static_cast<int>(joint.size()));
      for (const auto& entry : joint) b.s(entry.first).byte(static_cast<uint8_t>(entry.second));
    }
  }

  // The deviated parameters selected.
  static std::vector<std::vector<std::pair<std::string, int>>> deviatedSelection() {
    std::vector<std::vector<std::pair<std::string, int>>> s(6);
    for (const Deviation& d : trueDeviations()) s[static_cast<size_t>(d.joint)].push_back({d.name, 1});
    return s;
  }

  void pointNode(wiretest::Builder& b, const Touch& t) const {
    b.s("node").i(t.plate).dv(t.q).dv(t.relative).dv({tcp[0], tcp[1], tcp[2]}).i(t.id);
  }

  void testVector(wiretest::Builder& b, const Touch& t) const {
    // The measured point travels as toolPosition, the tool offset on the
    // flange as the target transform (the model's reading of the fields).
    b.s("vector").dv(t.q).dv({t.world[0], t.world[1], t.world[2]}).dv({0, 0, 0}).dv({tcp[0], tcp[1], tcp[2]})
        .dv({0, 0, 0}).dv(t.q).i(t.id);
  }

  kinematicsCalib::BIRCH_KIN_A truth{"Truth"};
  std::vector<kinematicsCalib::frameXYZ*> plates;
  math::Vector3d tcp{0.12, 0.0, 0.15};
  std::vector<double> lastSolution;

 private:
  std::mt19937 random;
  std::normal_distribution<double> gauss;
};

}  // namespace platetest
