#pragma once
// A sphere of the safety checks: a tool sphere fixed to the flange or the
// elbow sphere. A tool sphere configured with mode 2 counts as tool flange
// and is left out of the checks against planes that restrict only the tool.

#include <sstream>
#include <string>

#include "math/Transform3d.h"

namespace safety {

class SafetySphere : public math::Sphere {
 public:
  SafetySphere() = default;
  SafetySphere(const math::Vector3d& c, double r, bool flange)
      : math::Sphere(c, r), toolFlange(flange) {}
  SafetySphere(double x, double y, double z, double r, bool flange)
      : math::Sphere(math::Vector3d(x, y, z), r), toolFlange(flange) {}
  ~SafetySphere() override = default;
  SafetySphere(const SafetySphere&) = default;
  SafetySphere& operator=(const SafetySphere&) = default;

  bool isToolFlange() const { return toolFlange; }
  std::string toString() const {
    std::ostringstream os;
    os << static_cast<const math::Sphere&>(*this);
    return os.str();
  }

  bool toolFlange = false;
};

}  // namespace safety
