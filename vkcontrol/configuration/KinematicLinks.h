#pragma once
// The DH link types the kinematic model publishes: one link, and a set of six
// links together with the two configuration interfaces it was built from.
//
// These are the kinematics library's link types. Until vkcontrol/kinematics
// provides its own header they are defined here; when it does, this header
// is to include that one instead of defining them.

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"

namespace kinematics {

struct Link {
  Link() = default;
  Link(int32_t index_, double thetaOffset_, double a_, double d_, double alpha_)
      : index(index_),
        thetaOffset(thetaOffset_),
        a(a_),
        d(d_),
        alpha(alpha_),
        cosAlpha(std::cos(alpha_)),
        sinAlpha(std::sin(alpha_)) {}

  bool operator==(const Link&) const = default;

  int32_t index = -1;
  double thetaOffset = 0.0;
  double a = 0.0;
  double d = 0.0;
  double alpha = 0.0;
  double cosAlpha = 1.0;
  double sinAlpha = 0.0;
};
static_assert(std::is_trivially_copyable_v<Link>, "links are published as plain values");

using LinkArray = std::array<Link, 6>;

class Links {
 public:
  Links() = default;
  // Link i = (i, theta offset i, a i, d i, alpha i) from the DH interface;
  // without one every link keeps index -1, zero values, cos 1 and sin 0.
  Links(const configuration::IDhConf* dh, const configuration::IGeometryConf* geometry)
      : dh_(dh), geometry_(geometry) {
    if (dh == nullptr) return;
    for (int i = 0; i < 6; ++i)
      links_[i] = Link(i, dh->getHomeOffsets()[i], dh->getA()[i], dh->getD()[i], dh->getAlpha()[i]);
  }
  // The given links with the interfaces they were built from.
  Links(const LinkArray& links, const configuration::IDhConf* dh, const configuration::IGeometryConf* geometry)
      : links_(links), dh_(dh), geometry_(geometry) {}
  Links(const Links&) = default;
  Links& operator=(const Links&) = default;
  virtual ~Links() = default;

  virtual const configuration::IDhConf* getDhConf() const { return dh_; }
  virtual const configuration::IGeometryConf* getGeometryConf() const { return geometry_; }
  virtual Link& getLink(int i) { return links_[i]; }
  virtual const Link& getLink(int i) const { return links_[i]; }
  Link& operator[](int i) { return getLink(i); }
  const Link& operator[](int i) const { return getLink(i); }

  const LinkArray& getLinkArray() const { return links_; }
  void setLinkArray(const LinkArray& links) { links_ = links; }

 private:
  LinkArray links_{};
  const configuration::IDhConf* dh_ = nullptr;
  const configuration::IGeometryConf* geometry_ = nullptr;
};

// The nominal (uncalibrated) links.
class UncalibLinks : public Links {
 public:
  using Links::Links;
};

// The calibrated links.
class CalibLinks : public Links {
 public:
  using Links::Links;
};

}  // namespace kinematics
