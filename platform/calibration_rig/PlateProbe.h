#pragma once
// The plate probe of the simulated measuring device: a true arm (the BIRCH
// nominal chain with known deviations), true calibration plates below its
// base and a true tool point on the flange. A touch puts the tool point on a
// point of a plate, the flange axis against the plate normal and the flange
// turned about it by a given angle; the joint values come from the true
// arm's inverse kinematics and are reported with seeded Gaussian noise.
//
// Like the rest of the rig it uses its own few lines of standard DH and
// nothing of the calibration server.

#include <array>
#include <random>
#include <string>
#include <vector>

#include "math/Transform3d.h"
#include "math/Vector3d.h"
#include "platform/calibration_rig/CalibrationRig.h"

namespace calibrationRig {

// A deviation of the true arm from the nominal chain: joint (0-5), field
// ("theta", "a", "d", "alpha" or the in-plane tilt "pitch") and the amount
// added.
struct dhDeviation {
  int joint;
  const char* name;
  double delta;
};

struct plateTouch {
  int plate = 0;
  joints q{};                          // reported joint values
  std::array<double, 3> relative{};    // the point in the plate frame
  math::Vector3d world;                // the point in the arm's base
  int id = 0;
};

class plateProbe {
 public:
  // noise: standard deviation of the reported joint values (rad); extra:
  // deviations of the true arm beyond those every probe has.
  explicit plateProbe(double noise = 1e-6, unsigned seed = 7, const std::vector<dhDeviation>& extra = {});

  // The deviations of the true arm that every probe has.
  static const std::vector<dhDeviation>& deviations();

  // perPlate touches of a grid of points on every plate, the flange turned
  // about its axis over 3.6 rad between the first and the last, so that the
  // base turns over more than half a turn; ids count from 100. Points the
  // arm cannot reach are left out.
  std::vector<plateTouch> touches(int perPlate);

  // The true joint values that put the flange at `flange`, from `start`
  // (Newton steps on the six-component pose error); false when they do not
  // converge.
  bool solve(const math::Transform3d& flange, const joints& start, joints& q) const;

  armChain arm;                          // the true arm
  std::vector<math::Transform3d> plates; // the true plate frames (normal: third row of the rotation)
  math::Vector3d tcp{0.12, 0.0, 0.15};   // the true tool point on the flange

 private:
  bool touch(int plate, double baseAngle, double phi, plateTouch& t);

  joints lastSolution{};
  bool haveLast = false;
  double noise;
  std::mt19937 random;
};

}  // namespace calibrationRig
