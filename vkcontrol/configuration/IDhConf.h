#pragma once

namespace configuration {

// Nominal DH parameters of the six joints ([DH] of "vkcontrol.conf"). Each
// result points to an array of six doubles owned by the configuration.
class IDhConf {
 public:
  virtual ~IDhConf() = default;
  virtual const double* getA() const = 0;
  virtual const double* getD() const = 0;
  virtual const double* getAlpha() const = 0;
  // Also the theta offsets of the nominal links.
  virtual const double* getHomeOffsets() const = 0;
  virtual const double* getJointDirections() const = 0;
};

}  // namespace configuration
