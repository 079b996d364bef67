#pragma once
// The simulated measuring device of the dual-robot calibration: the
// calibration tool that rigidly joins the flanges of two arms, with the
// hidden true geometry of both arms, of robot 2's base in robot 1's base
// ("base") and of robot 2's flange in robot 1's flange ("tcp").
//
// It closes the loop T1(q1) * tcp = base * T2(q2) for given robot-1 joint
// values, reports joint values as a controller would (optionally with
// seeded Gaussian noise and encoder quantisation), and writes trajectory
// files for the automatic measurement. Its kinematics are its own few lines
// of standard DH (Rz(theta + q) Tz(d) Tx(a) Rx(alpha)); it uses nothing of
// the calibration server.

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "math/Transform3d.h"

namespace calibrationRig {

using joints = std::array<double, 6>;

struct dhLink {
  double theta = 0.0;
  double a = 0.0;
  double d = 0.0;
  double alpha = 0.0;
  // A tilt of the next joint axis about the link's y axis, within the plane
  // of the two axes (0 for a DH link): what a DH list cannot hold for
  // parallel axes.
  double pitch = 0.0;
};

// Rz(theta + q) Tz(d) Ry(pitch) Tx(a) Rx(alpha).
math::Transform3d linkTransform(const dhLink& link, double q);

struct armChain {
  std::array<dhLink, 6> links;
  // The flange in the arm's base.
  math::Transform3d forward(const joints& q) const;
};

// The BIRCH arm's nominal chain.
armChain birchNominal();

// DH(theta1, a, d1, alpha) * DH(theta2, 0, d2, 0): a frame joining two arms.
math::Transform3d twoLinkFrame(double theta1, double d1, double a, double alpha, double d2, double theta2);

// A measured pose: the joint values both controllers report.
struct sample {
  joints q1{};
  joints q2{};
};

class rig {
 public:
  // Both arms BIRCH nominal; base the nominal frame of the BIRCH grove of
  // tool version 1 and tcp the sequence's nominal tool frame.
  rig();

  // Adds offsets to the six theta values of arm 1 or 2 (the controller
  // still reports the joint values it commands).
  void injectJointOffsets(int arm, const joints& offsets);
  // Seeded Gaussian perturbations of a, d and alpha (theta left alone).
  void perturbGeometry(int arm, double sigma, unsigned seed);
  // Noise added to every reported joint value (standard deviation, rad).
  void setNoise(double sigma, unsigned seed);
  // Reported values are rounded to multiples of 2 pi / 2^19.
  void setQuantisation(bool on) { quantise = on; }

  // Robot 2's joint values that close the loop for robot 1's q1, by damped
  // least squares from q2start, each iteration moving no joint by more than
  // 0.1 rad (so the solution stays on the start's branch of the closure, as
  // a real arm following through the tool does); false when it does not
  // converge.
  bool closeLoop(const joints& q1, const joints& q2start, joints& q2) const;
  // The reverse: robot 1's joint values that close the loop for robot 2's
  // q2 (robot 1 is the compliant arm), from q1start.
  bool closeLoopForRobot1(const joints& q2, const joints& q1start, joints& q1) const;
  // The norm of the six-component loop error (metres, radians).
  double closureResidual(const joints& q1, const joints& q2) const;
  // True joint values as a controller reports them.
  joints report(const joints& q);
  // One closed, reported sample per robot-1 configuration; each loop closed
  // from the previous solution. Configurations that do not close are left
  // out.
  std::vector<sample> measure(const std::vector<joints>& q1s, const joints& q2start);

  // Robot-1 configurations around a pose, seeded, within +-spread rad.
  static std::vector<joints> configurationsAround(const joints& centre, double spread, std::size_t count,
                                                  unsigned seed);
  // Up to count closed pose pairs (robot 1's joints, robot 2's) for a
  // trajectory file: centre first, then the seeded configurationsAround it
  // (count * 2 of them), each loop closed from the previous solution, the
  // first from q2start. Configurations that do not close are left out, so
  // fewer than count pairs may come back (with count 0, the centre's pair
  // alone when it closes). The joint values are the true ones, without
  // noise or quantisation.
  std::vector<std::pair<joints, joints>> closedPairsAround(const joints& centre, const joints& q2start,
                                                           double spread, std::size_t count, unsigned seed) const;

  // Writes "p[" twelve values "]" records (robot 1's six, robot 2's six),
  // one per line; with withValues an "f[...]" record after each.
  static bool writeTrajectoryFile(const std::string& path, const std::vector<std::pair<joints, joints>>& pairs,
                                  bool withValues);

  // Six small values per arm, below every still limit of the set-ups.
  static joints fValues(int arm);

  armChain arm1;
  armChain arm2;
  math::Transform3d base;
  math::Transform3d tcp;

 private:
  // Position and rotation error of T1(q1) tcp against base T2(q2).
  std::array<double, 6> loopError(const joints& q1, const joints& q2) const;

  double noise = 0.0;
  bool quantise = false;
  std::mt19937 generator{1};
};

}  // namespace calibrationRig
