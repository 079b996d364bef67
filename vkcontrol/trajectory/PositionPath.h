#pragma once
// Position paths: curves of the tool position over the path length s from 0
// to the length, without orientation and without time. Straight segments,
// circular arcs and the concatenation of two paths; circular and process
// moves drive them with a velocity profile.
//
// A composite path holds non-owning pointers to its two parts; whoever
// builds it keeps the parts alive as long as the composite (and every copy
// of it) is used.

#include <iosfwd>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

class PositionPath {
 public:
  virtual ~PositionPath() = default;
  virtual math::Vector3d getPosition(double s) const = 0;
  virtual math::Vector3d getVelocity(double s, double sd) const = 0;
  virtual double getLength() const = 0;
  virtual std::ostream& printOn(std::ostream& os) const = 0;
};

class LinePositionPath : public PositionPath {
 public:
  LinePositionPath() = default;
  LinePositionPath(const math::Vector3d& start, const math::Vector3d& end) { init(start, end); }

  // Segments of 1e-4 m or less keep their direction but have length 0.
  void init(const math::Vector3d& start, const math::Vector3d& end);

  // Not clamped to [0, length].
  math::Vector3d getPosition(double s) const override;
  math::Vector3d getVelocity(double s, double sd) const override;
  double getLength() const override { return length_; }
  std::ostream& printOn(std::ostream& os) const override;

  const math::Vector3d& getStart() const { return start_; }
  const math::Vector3d& getEnd() const { return end_; }
  const math::Vector3d& getDirection() const { return direction_; }

 private:
  math::Vector3d start_;
  math::Vector3d end_;
  math::Vector3d direction_;
  double length_ = 0.0;
};

// A circular arc in its circle frame: origin at the centre, X towards the
// start point, the arc running counter-clockwise about Z.
class CircularPositionPath : public PositionPath {
 public:
  CircularPositionPath() = default;

  // The circle through start and end with the given tangent at the start.
  // Throws runtime_exception::infiniteRadiusInCircularPathException when the
  // tangent lies along the chord, zeroRadiusInCircularPathException for a
  // radius below 1e-8; nothing is stored then.
  void fromTangent(const math::Vector3d& start, const math::Vector3d& end, const math::Vector3d& tangent);
  void fromPointTangentAndEnd(const math::Vector3d& start, const math::Vector3d& tangent,
                              const math::Vector3d& end) {
    fromTangent(start, end, tangent);
  }
  // The circle from start through via to end (same exceptions, for
  // collinear points).
  void fromThreePoints(const math::Vector3d& start, const math::Vector3d& via, const math::Vector3d& end);
  // The arc from start with the given tangent that touches the line through
  // q1 and q2; returns the touching point.
  math::Vector3d fromTangentToLine(const math::Vector3d& start, const math::Vector3d& tangent,
                                   const math::Vector3d& q1, const math::Vector3d& q2);
  math::Vector3d tangentToLine(const math::Vector3d& start, const math::Vector3d& tangent,
                               const math::Vector3d& q1, const math::Vector3d& q2) {
    return fromTangentToLine(start, tangent, q1, q2);
  }
  // Length = radius * angle.
  void setArc(const math::Transform3d& frame, double radius, double angle);

  math::Vector3d getPosition(double s) const override;
  math::Vector3d getVelocity(double s, double sd) const override;
  double getLength() const override { return length_; }
  std::ostream& printOn(std::ostream& os) const override;

  const math::Transform3d& getFrame() const { return frame_; }
  double getRadius() const { return radius_; }
  double getAngle() const { return angle_; }

 private:
  math::Transform3d frame_;
  double radius_ = 0.0;
  double angle_ = 0.0;
  double length_ = 0.0;
};

// The angle from start to end about the Z axis of frame, in [0, 2 pi).
double arcAngleAboutAxis(const math::Vector3d& start, const math::Vector3d& end, const math::Transform3d& frame);
inline double arcAngleAbout(const math::Vector3d& start, const math::Vector3d& end, const math::Transform3d& frame) {
  return arcAngleAboutAxis(start, end, frame);
}

// The first path followed by the second; both are owned by the caller.
class CompositePositionPath : public PositionPath {
 public:
  CompositePositionPath() = default;

  void setParts(const PositionPath* first, const PositionPath* second);

  math::Vector3d getPosition(double s) const override;
  math::Vector3d getVelocity(double s, double sd) const override;
  double getLength() const override { return totalLength_; }
  std::ostream& printOn(std::ostream& os) const override;

  const PositionPath* getFirst() const { return first_; }
  const PositionPath* getSecond() const { return second_; }
  double getFirstLength() const { return firstLength_; }

 private:
  const PositionPath* first_ = nullptr;
  const PositionPath* second_ = nullptr;
  double firstLength_ = 0.0;
  double totalLength_ = 0.0;
};

// Joins p0 (unit direction d0) to p1 (unit direction d1) with a biarc: two
// arcs, an arc and a line, or a line and an arc, tangent-continuous at the
// joint point. The parts are built in the given storage and set on the
// composite, which points into them.
void buildBlendedCompositePath(const math::Vector3d& p0, const math::Vector3d& d0, const math::Vector3d& p1,
                               const math::Vector3d& d1, CircularPositionPath& arcA, CircularPositionPath& arcB,
                               LinePositionPath& line, CompositePositionPath& composite);

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::PositionPath);
VK_CONTAINER_TYPE_NAME(trajectory::LinePositionPath);
VK_CONTAINER_TYPE_NAME(trajectory::CircularPositionPath);
VK_CONTAINER_TYPE_NAME(trajectory::CompositePositionPath);
