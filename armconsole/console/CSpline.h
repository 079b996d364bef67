#pragma once
// The position ramp of one joint: a cubic Hermite curve H over a normalised
// parameter s = r * t from 0 to 1, from position p0 with slope m0 to p1 with
// slope m1, at a rate r chosen so that the estimated peak velocity stays
// within vMax and the estimated peak acceleration within aMax.
//
// start (single precision):
//   P  = max(|m0|, |m1|, |H'(s*)|), s* the root of H'' (used wherever it
//        lies, when it is a finite number)
//   A  = max(|H''(0)|, |H''(1)|)
//   r  = min(vMax / P, sqrt(aMax / A)); a minimum of a number and a NaN is
//        the number
//   In the estimates m0 and m1 enter unscaled, as slopes per unit of s.
//   A rate that is not a positive finite number (a move of zero length from
//   rest, limits that are zero, negative or not a number) finishes the ramp
//   at once: done, rate 0, velocity 0.
// The duration T = 1 / r and the elapsed time t are kept in double precision,
// so a very slow ramp (a tiny speed limit) still advances and ends.
// velocity (double arithmetic, returned in single precision):
//   r * [(6s^2 - 6s) p0 + (6s - 6s^2) p1] + (3s^2 - 4s + 1) m0 + (3s^2 - 2s) m1
// which is m0 at s = 0 and m1 at s = 1 (m0, m1 as velocities per second).

#include <cstdint>

namespace logger {

class CSpline {
 public:
  static constexpr float kDefaultAMax = 31.415926f;  // 10 pi
  static constexpr float kDefaultVMax = 3.1415927f;  // pi

  virtual ~CSpline() = default;

  // Stored in single precision.
  void setLimits(double vMax, double aMax);
  void start(float p0, float m0, float p1, float m1);
  // If T > t, t = t + dt; otherwise done, t = T.
  void step(float dt);
  bool isDone() const { return done_; }
  float velocity() const;
  float position() const;
  // Sets done only.
  void finish() { done_ = true; }
  // What stepping with any positive dt until done would leave: t = T, done.
  void cancel();

  float getP0() const { return p0_; }
  float getM0() const { return m0_; }
  float getP1() const { return p1_; }
  float getM1() const { return m1_; }
  float getRate() const { return r_; }
  double getDuration() const { return T_; }
  double getTime() const { return t_; }
  float getVMax() const { return vMax_; }
  float getAMax() const { return aMax_; }

 private:
  float p0_ = 0.0f;
  float m0_ = 0.0f;
  float p1_ = 0.0f;
  float m1_ = 0.0f;
  float r_ = 0.0f;
  double T_ = 0.0;
  double t_ = 0.0;
  bool done_ = true;
  float aMax_ = kDefaultAMax;
  float vMax_ = kDefaultVMax;
};

}  // namespace logger
