#pragma once
// TrapProfileWithInitialVelocity: a single-axis trapezoidal velocity profile
// from position p0 with a signed start velocity vi to p1 at rest, under the
// speed limit V and the acceleration limit A. Four phases: 0 brakes an
// opposing vi to zero, 1 changes the velocity to the cruise velocity (a start
// speed above V is braked down to V), 2 cruises, 3 brakes to zero. Before
// t = 0 the profile continues at vi; after its end it rests at p1.
// setDuration stretches the profile to a longer duration by lowering its
// cruise velocity, so that several axes can arrive together.

namespace trajectory {

class TrapProfileWithInitialVelocity {
 public:
  // Throws std::out_of_range when V or A is not > 0 (a NaN included).
  TrapProfileWithInitialVelocity(double p0, double p1, double vi, double V, double A);

  // Throws std::invalid_argument for a negative duration or a profile of
  // duration 0, std::out_of_range for a duration below the current one;
  // changes nothing then.
  void setDuration(double newDuration);
  void updateTimeMarks();

  double getPos(double t) const;
  double getVel(double t) const;
  double getAcc(double t) const;

  double getDuration() const { return endTime_; }
  double getStopEnd() const { return stopEnd_; }
  double getRampEnd() const { return rampEnd_; }
  double getCruiseEnd() const { return cruiseEnd_; }
  double getCruiseVelocity() const { return cruiseVelocity_; }

  double getStopDuration() const { return stopDuration_; }
  double getRampDuration() const { return rampDuration_; }
  double getCruiseDuration() const { return cruiseDuration_; }
  double getBrakeDuration() const { return brakeDuration_; }

 private:
  double startPosition_ = 0.0;
  double startVelocity_ = 0.0;
  double maxVelocity_ = 0.0;
  double maxAcceleration_ = 0.0;
  double distance_ = 0.0;
  double stopDuration_ = 0.0;
  double rampDuration_ = 0.0;
  double cruiseDuration_ = 0.0;
  double brakeDuration_ = 0.0;
  double cruiseVelocity_ = 0.0;
  double stopEnd_ = 0.0;
  double rampEnd_ = 0.0;
  double cruiseEnd_ = 0.0;
  double endTime_ = 0.0;
};

}  // namespace trajectory
