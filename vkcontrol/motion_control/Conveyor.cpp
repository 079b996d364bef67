/*
 * Turns encoder ticks into the pose offset and velocity that make a tool follow a moving belt or a
 * turntable. Each update first runs track, which filters the tick count, then converts the
 * filtered movement to metres or radians and builds the offset from the distance travelled. Both
 * conveyor kinds share this tracking state, and define clears it before a new encoder is used.
 * Since track advances the filter by one step, update must run once per control cycle.
 */
#include "vkcontrol/motion_control/Conveyor.h"

#include <cmath>

#include "errorcodes/ErrorArg.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Constants.h"
#include "math/Matrix.h"
#include "math/VectorFunctions.h"

namespace motion_control {

namespace {

using ConveyorSpeedError = errorcodes::ERROR_ARG<errorcodes::CONVEYOR_SPEED_TOO_HIGH, 195u, void>;

// The result of a cycle without tracking: no offset and no offset velocity, with pose and speed
// passed through.
OffsetUpdate unchanged(const math::Transform3d& pose, const math::Vector6d& speed) {
  return OffsetUpdate{math::Transform3d(), math::Vector6d(), pose, speed};
}

}  // namespace

errorcodes::ErrorBase Conveyor::getLimitError(int limit) const {
  switch (limit) {
    case LIMIT_NONE:
      return errorcodes::ErrorBase();
    case LIMIT_JOINT_SPEED:
    case LIMIT_TOOL_SPEED:
    case LIMIT_MOMENTUM:
      return ConveyorSpeedError(static_cast<uint32_t>(limit));
    default:
      throw ConveyorException("Can't find Error Code");
  }
}

runtime::RuntimeException Conveyor::makeOverloadException() const {
  return runtime_exception::conveyorTrackingMaxOverloadException();
}

// Run by define and reset so that counts from an earlier encoder do not enter the new distance.
// The gains alpha_ and beta_ are left as they are.
void Conveyor::clearTracking() {
  accumulated_ = 0.0;
  tickDelta_ = 0.0;
  lastFilteredPosition_ = 0.0;
  filteredPosition_ = 0.0;
  filteredSpeed_ = 0.0;
  distance_ = 0.0;
}

// An alpha-beta filter whose time step is one call, so filteredSpeed_ is in ticks per cycle. With
// alpha 0.5, beta 0.1 and 10 ticks per cycle from rest, the first call has error 10 and gives
// position 5 and speed 1; the second predicts 6 against 20 and gives position 13, so tickDelta_ is
// 8. Without a ready encoder nothing is advanced.
bool Conveyor::track() {
  if (encoder_ == nullptr || !encoder_->isReady()) return false;
  accumulated_ += encoder_->getTickSpeed();
  const double predicted = filteredPosition_ + filteredSpeed_;
  const double error = accumulated_ - predicted;
  filteredPosition_ = predicted + alpha_ * error;
  filteredSpeed_ = filteredSpeed_ + beta_ * error;
  tickDelta_ = filteredPosition_ - lastFilteredPosition_;
  lastFilteredPosition_ = filteredPosition_;
  return true;
}

void LinearConveyor::reset() {
  encoder_ = nullptr;
  clearTracking();
  ticksPerUnit_ = 1000.0;
  direction_ = math::Vector3d(1.0, 0.0, 0.0);
}

void LinearConveyor::define(Encoder* encoder, double ticksPerMetre, const math::Vector3d& direction) {
  // All checks come before the first assignment, so a throw leaves the previous definition and its
  // tracking intact.
  if (encoder == nullptr) throw ConveyorException("Invalid linear conveyor def - No encoder given");
  if (!(std::isfinite(ticksPerMetre) && ticksPerMetre > 0.0))
    throw ConveyorException("Invalid linear conveyor def - TPM must be greater than 0");
  const double length = direction.norm();
  if (!(std::isfinite(length) && length >= 1e-6))
    throw ConveyorException("Invalid linear conveyor def - Direction cannot be a null-vector");
  clearTracking();
  encoder_ = encoder;
  ticksPerUnit_ = ticksPerMetre;
  // Unit length is needed because update multiplies this vector by metres; (0, 0, 2) becomes (0,
  // 0, 1).
  direction_ = direction * (1.0 / length);
}

OffsetUpdate LinearConveyor::update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                                    bool scaled) {
  if (!track()) return unchanged(pose, speed);
  const double d = tickDelta_ / ticksPerUnit_;
  math::Vector3d v = direction_ * (d / OFFSET_CONTROL_PERIOD);
  // A scale that varies between cycles can only be applied to each increment, so scaled cycles add
  // to distance_. An unscaled cycle overwrites it with the filtered total.
  if (scaled) {
    distance_ += d * scale;
    v = v * scale;
  } else {
    distance_ = filteredPosition_ / ticksPerUnit_;
  }
  // The translation in the TCP's axes, so that P * offset moves P along the
  // direction in base coordinates.
  const math::Vector3d local = pose.rotation.transpose() * (direction_ * distance_);
  OffsetUpdate result;
  result.offset = math::Transform3d(math::Vector6d(local[0], local[1], local[2], 0.0, 0.0, 0.0));
  // Unlike the offset, the velocity stays in base axes.
  result.offsetVelocity = math::Vector6d(v[0], v[1], v[2], 0.0, 0.0, 0.0);
  result.pose = pose;
  result.speed = speed;
  return result;
}

void CircularConveyor::reset() {
  encoder_ = nullptr;
  clearTracking();
  ticksPerUnit_ = 1000.0;
  centre_ = math::Transform3d();
  centreInverse_ = math::Transform3d();
  rotateTool_ = false;
}

void CircularConveyor::define(Encoder* encoder, double ticksPerRevolution, const math::Vector6d& centre,
                              bool rotateTool) {
  if (encoder == nullptr) throw ConveyorException("Invalid circular conveyor def - Non-encoder giver");
  if (!(std::isfinite(ticksPerRevolution) && ticksPerRevolution > 0.0))
    throw ConveyorException("Invalid circular conveyor def - TPR must be greater than 0");
  clearTracking();
  centre_ = math::Transform3d(centre);
  // Cached for update; it must change whenever centre_ does.
  centreInverse_ = centre_.inverse();
  encoder_ = encoder;
  ticksPerUnit_ = ticksPerRevolution;
  rotateTool_ = rotateTool;
}

OffsetUpdate CircularConveyor::update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                                      bool scaled) {
  if (!track()) return unchanged(pose, speed);
  const double dTheta = tickDelta_ * math::TWO_PI / ticksPerUnit_;
  double omega = dTheta / OFFSET_CONTROL_PERIOD;
  if (scaled) {
    distance_ += dTheta * scale;
    omega = omega * scale;
  } else {
    // With 1000 ticks per revolution, a filtered position of 250 is a quarter turn, which carries
    // a point at (1, 0) in the centre's frame to (0, 1).
    distance_ = filteredPosition_ * math::TWO_PI / ticksPerUnit_;
  }
  const double theta = distance_;
  const math::Vector3d axis = centre_.rotation * math::Vector3d(0.0, 0.0, omega);
  // Rotation about the centre's z axis; exactly the identity for 0.
  const math::Rotation3d rz = math::rotationVectorToMatrix(math::Vector3d(0.0, 0.0, theta));
  const math::Transform3d inCentre = centreInverse_ * pose;
  math::Transform3d moved = inCentre;
  moved.translation = rz * inCentre.translation;
  if (rotateTool_) moved.rotation = rz * inCentre.rotation;
  const math::Transform3d offsetPose = centre_ * moved;
  OffsetUpdate result;
  // Expressed relative to pose, so that pose * offset gives offsetPose.
  result.offset = math::Transform3d((pose.inverse() * offsetPose).toPose());
  // Angular velocity crossed with the arm from the centre to the moved point; the position before
  // the move would give the wrong direction.
  const math::Vector3d linear = math::cross(axis, offsetPose.translation - centre_.translation);
  result.offsetVelocity = math::Vector6d(linear[0], linear[1], linear[2], 0.0, 0.0, 0.0);
  // A tool that keeps its orientation travels round the centre without turning, so its angular
  // part stays zero.
  if (rotateTool_) {
    result.offsetVelocity[3] = axis[0];
    result.offsetVelocity[4] = axis[1];
    result.offsetVelocity[5] = axis[2];
  }
  result.pose = pose;
  // The conveyor's rotation in base coordinates turns the given speed along.
  const math::Rotation3d m = centre_.rotation * rz * centreInverse_.rotation;
  // Applied whether or not the tool turns with the conveyor.
  result.speed = math::rotateVector6(m, speed);
  return result;
}

}  // namespace motion_control
