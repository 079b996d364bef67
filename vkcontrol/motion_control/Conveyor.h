#pragma once
// The conveyor offset providers: encoder ticks turned into a translation
// along a direction (LinearConveyor) or a rotation about the z axis of a
// centre frame (CircularConveyor). The ticks are smoothed by an alpha-beta
// filter so that the offset follows the belt without the encoder's jitter.

#include <stdexcept>
#include <string>

#include "vkcontrol/motion_control/Encoder.h"
#include "vkcontrol/motion_control/OffsetProvider.h"

namespace motion_control {

class ConveyorException : public std::runtime_error {
 public:
  explicit ConveyorException(const std::string& what) : std::runtime_error(what) {}
};

// The state both conveyors share: the encoder and the tick filter.
class Conveyor : public IOffsetProvider {
 public:
  static constexpr double FILTER_ALPHA = 0.08;
  static constexpr double FILTER_BETA = 0.003;

  bool isEnabled() const override { return encoder_ != nullptr; }
  errorcodes::ErrorBase getLimitError(int limit) const override;
  bool requiresAccelerationCheck() const override { return false; }
  runtime::RuntimeException makeOverloadException() const override;
  double getTimeStep() const override { return OFFSET_CONTROL_PERIOD; }
  bool tracksMovingFrame() const override { return false; }

  const Encoder* getEncoder() const { return encoder_; }
  double getAccumulatedTicks() const { return accumulated_; }
  double getTickDelta() const { return tickDelta_; }
  double getFilteredPosition() const { return filteredPosition_; }
  double getFilteredSpeed() const { return filteredSpeed_; }
  double getDistance() const { return distance_; }
  double getTicksPerUnit() const { return ticksPerUnit_; }

 protected:
  void clearTracking();
  // Integrates one encoder reading; false when the conveyor is not enabled or
  // its encoder is not ready.
  bool track();

  Encoder* encoder_ = nullptr;
  double accumulated_ = 0.0;
  double tickDelta_ = 0.0;
  double lastFilteredPosition_ = 0.0;
  double alpha_ = FILTER_ALPHA;
  double beta_ = FILTER_BETA;
  double filteredPosition_ = 0.0;
  double filteredSpeed_ = 0.0;
  double distance_ = 0.0;
  double ticksPerUnit_ = 1000.0;
};

class LinearConveyor : public Conveyor {
 public:
  LinearConveyor() = default;

  void reset() override;
  OffsetUpdate update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                      bool scaled) override;
  int getProviderIndex() const override { return LINEAR_CONVEYOR_INDEX; }

  // Restarts tracking on the encoder; the direction is stored normalised.
  // Refuses a missing encoder, ticks per metre that are not finite and
  // positive, and a direction that is not finite or shorter than 1e-6.
  void define(Encoder* encoder, double ticksPerMetre, const math::Vector3d& direction);
  void setup(Encoder* encoder, double ticksPerMetre, const math::Vector3d& direction) {
    define(encoder, ticksPerMetre, direction);
  }

  const math::Vector3d& getDirection() const { return direction_; }

 private:
  math::Vector3d direction_{1.0, 0.0, 0.0};
};

class CircularConveyor : public Conveyor {
 public:
  CircularConveyor() = default;

  void reset() override;
  OffsetUpdate update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                      bool scaled) override;
  int getProviderIndex() const override { return CIRCULAR_CONVEYOR_INDEX; }

  // Restarts tracking on the encoder about the z axis of the centre pose.
  // Refuses a missing encoder and ticks per revolution that are not finite
  // and positive.
  void define(Encoder* encoder, double ticksPerRevolution, const math::Vector6d& centre, bool rotateTool);
  void setup(Encoder* encoder, double ticksPerRevolution, const math::Vector6d& centre, bool rotateTool) {
    define(encoder, ticksPerRevolution, centre, rotateTool);
  }

  const math::Transform3d& getCentre() const { return centre_; }
  bool getRotateTool() const { return rotateTool_; }

 private:
  math::Transform3d centre_;
  math::Transform3d centreInverse_;
  bool rotateTool_ = false;
};

}  // namespace motion_control
