#pragma once
// The DH link model of the arm: one link in the classic Denavit-Hartenberg
// convention, and a set of six links together with the two configuration
// interfaces it was read from. A set is a plain value: copying it copies the
// six links and the two (non-owned) pointers. Header-only, so that the
// configuration can hold link sets without linking the kinematics library.

#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

#include "math/Transform3d.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"

namespace kinematics {

struct Link {
  Link() = default;
  // The cosine and sine of alpha are computed here once; the transform uses
  // these cached values and never recomputes them from alpha.
  Link(int32_t index_, double thetaOffset_, double a_, double d_, double alpha_)
      : index(index_),
        thetaOffset(thetaOffset_),
        a(a_),
        d(d_),
        alpha(alpha_),
        cosAlpha(std::cos(alpha_)),
        sinAlpha(std::sin(alpha_)) {}

  // Two links are equal when theta offset, a, d and alpha each differ by
  // less than 2^-51; the index and the cached cosine and sine are not
  // compared.
  static constexpr double kEqualityTolerance = 4.440892098500626e-16;
  bool operator==(const Link& o) const {
    return std::fabs(thetaOffset - o.thetaOffset) < kEqualityTolerance && std::fabs(a - o.a) < kEqualityTolerance &&
           std::fabs(d - o.d) < kEqualityTolerance && std::fabs(alpha - o.alpha) < kEqualityTolerance;
  }
  bool operator!=(const Link& o) const { return !(*this == o); }

  // Rz(theta + theta offset) * Tz(d) * Tx(a) * Rx(alpha).
  math::Transform3d transform(double theta) const {
    const double angle = theta + thetaOffset;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return math::Transform3d(math::Rotation3d(c, -s * cosAlpha, s * sinAlpha,  //
                                              s, c * cosAlpha, -c * sinAlpha,  //
                                              0.0, sinAlpha, cosAlpha),
                             math::Vector3d(a * c, a * s, d));
  }

  // "id=", "theta_offset=", "a=", "d=", "alpha=", "cos_alpha=", "sin_alpha=",
  // each with its value and a newline; six significant digits.
  std::string toString() const {
    std::ostringstream os;
    os << "id=" << index << '\n'
       << "theta_offset=" << thetaOffset << '\n'
       << "a=" << a << '\n'
       << "d=" << d << '\n'
       << "alpha=" << alpha << '\n'
       << "cos_alpha=" << cosAlpha << '\n'
       << "sin_alpha=" << sinAlpha << '\n';
    return os.str();
  }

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
  // Link i = (i, q_home_offset i, a i, d i, alpha i) from the DH interface;
  // without one every link keeps index -1, zero values, cos 1 and sin 0. The
  // geometry interface is only stored. (The kinematic model's nominal set is
  // built differently: its theta offsets are 0, and the calibrated set's are
  // the calibration's theta deltas.)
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

  // Either may be null.
  virtual const configuration::IDhConf* getDhConf() const { return dh_; }
  virtual const configuration::IGeometryConf* getGeometryConf() const { return geometry_; }
  // No range check: i is 0 to 5.
  virtual Link& getLink(int i) { return links_[i]; }
  virtual const Link& getLink(int i) const { return links_[i]; }
  // "Link " followed directly by each link's text, links 0 to 5.
  virtual std::string toString() const {
    std::string text;
    for (const Link& link : links_) text += "Link " + link.toString();
    return text;
  }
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
  UncalibLinks() = default;
  explicit UncalibLinks(const Links& links) : Links(links) {}
};

// The calibrated links.
class CalibLinks : public Links {
 public:
  using Links::Links;
  CalibLinks() = default;
  explicit CalibLinks(const Links& links) : Links(links) {}
};

// The transform of link i of the set at joint angle theta.
inline math::Transform3d linkTransform(double theta, int i, const Links& links) {
  return links.getLink(i).transform(theta);
}

}  // namespace kinematics
