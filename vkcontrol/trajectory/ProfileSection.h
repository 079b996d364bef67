#pragma once
// trajectory::ProfileSection: a motion that follows the rest of another
// profile in proportion. From a reference time tRef of the source profile,
// the section covers its own distance while the source covers what it has
// left, so its speed is the source's speed times that ratio: it speeds up,
// cruises and comes to rest with the source. Time t of the section is time
// t + offset of the source (an orientation motion sampled from the start of
// its own phase uses offset = the phase's start; one sampled on the
// source's clock uses 0).
//
// A section whose source has no distance left cannot follow it:
// isValid() is false and the section stands still.
//
// The source is not owned and must outlive the section.

#include <cmath>

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class ProfileSection : public VelocityProfile {
 public:
  ProfileSection() = default;

  ProfileSection& init(const VelocityProfile* source, double referenceTime, double timeOffset, double distance) {
    source_ = source;
    offset_ = timeOffset;
    referencePos_ = source->getPos(referenceTime);
    const double left = source->getPos(source->getDuration()) - referencePos_;
    scale_ = (std::fabs(left) > kSmallest && std::isfinite(distance)) ? distance / left : 0.0;
    const double end = source->getDuration() - referenceTime;
    duration_ = end > 0.0 ? end : 0.0;
    return *this;
  }

  bool isValid() const { return source_ != nullptr && scale_ != 0.0; }

  double getPos(double t) const override {
    return source_ == nullptr ? 0.0 : scale_ * (source_->getPos(t + offset_) - referencePos_);
  }
  double getVel(double t) const override { return source_ == nullptr ? 0.0 : scale_ * source_->getVel(t + offset_); }
  double getAcc(double t) const override { return source_ == nullptr ? 0.0 : scale_ * source_->getAcc(t + offset_); }
  int getPhase(double t) const override { return source_ == nullptr ? 0 : source_->getPhase(t + offset_); }
  double getDuration() const override { return duration_; }
  int getProfileOrder() const override { return source_ == nullptr ? 1 : source_->getProfileOrder(); }

 private:
  static constexpr double kSmallest = 1e-12;

  const VelocityProfile* source_ = nullptr;
  double offset_ = 0.0;
  double referencePos_ = 0.0;
  double scale_ = 0.0;
  double duration_ = 0.0;
};

}  // namespace trajectory
