#pragma once
// Helpers of the trajectory tests: capture of the standard error stream and
// small test trajectories.

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "math/Vector6d.h"
#include "vkcontrol/trajectory/Trajectory.h"
#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajtest {

// Redirects std::cerr for its lifetime.
class CerrCapture {
 public:
  CerrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(previous_); }
  CerrCapture(const CerrCapture&) = delete;
  CerrCapture& operator=(const CerrCapture&) = delete;
  std::string text() const { return buffer_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A joint trajectory that leaves its start and comes back: q(t) = A sin(pi t / T).
class OutAndBackTrajectory : public trajectory::JointTrajectory {
 public:
  double getDuration() const override { return 2.0; }
  int getProfileOrder() const override { return 1; }
  math::Vector6d getPos(double t) const override { return math::Vector6d(0.5, -0.2, 0.1, 0.3, 0.0, 0.7) * std::sin(M_PI * t / 2.0); }
  math::Vector6d getVel(double) const override { return math::Vector6d(); }
  math::Vector6d getAcc(double) const override { return math::Vector6d(); }
  int getPhase(double) const override { return 0; }
};

// A profile at constant unit speed, for the Cartesian test trajectory.
class UnitSpeedProfile : public trajectory::VelocityProfile {
 public:
  double getPos(double t) const override { return t; }
  double getVel(double) const override { return 1.0; }
  double getAcc(double) const override { return 0.0; }
  int getPhase(double) const override { return 1; }
  double getDuration() const override { return 2.0; }
  int getProfileOrder() const override { return 1; }
};

// A Cartesian trajectory that moves the tool along a straight line at
// constant speed for 2 s, with phase 0 before 1 s and 1 from then.
class LineCartesianTrajectory : public trajectory::CartesianTrajectory {
 public:
  static inline const math::Vector6d kStart{0.1, 0.2, 0.3, 0.0, 0.0, 0.0};
  static inline const math::Vector6d kSpeed{0.05, -0.02, 0.01, 0.1, 0.0, 0.0};

  double getDuration() const override { return 2.0; }
  int getProfileOrder() const override { return 2; }
  math::Vector6d getPose(double t) const override { return kStart + kSpeed * t; }
  math::Vector6d getVel(double) const override { return kSpeed; }
  math::Vector6d getAcc(double t) const override { return math::Vector6d(t); }
  int getPhase(double t) const override { return t < 1.0 ? 0 : 1; }
  double getLength() const override { return kSpeed.norm() * 2.0; }
  const trajectory::VelocityProfile& getVelocityProfile() const override { return profile_; }

 private:
  UnitSpeedProfile profile_;
};

}  // namespace trajtest

VK_CONTAINER_TYPE_NAME(trajtest::LineCartesianTrajectory);
