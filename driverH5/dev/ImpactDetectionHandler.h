#pragma once
// dev::impactdetection::ImpactDetectionHandler: tells which joint, if any,
// ran into something while the arm follows a speed command, and the
// collision detection ratio the clients show. Built from the configuration's
// impact detection block (six offsets, then six gains).
//
// This holds what every device hands out: the detected joint (-1 none) and
// the ratio, readable from any thread. The per-frame filters that set them
// belong to the real arm's status path and are added with it; a device that
// never feeds the handler (the simulated ones) keeps "no impact" and 0.

#include <array>
#include <atomic>
#include <cstdint>

namespace dev {
namespace impactdetection {

class ImpactDetectionHandler {
 public:
  explicit ImpactDetectionHandler(const std::array<double, 12>& parameters = {}) : parameters_(parameters) {}
  ImpactDetectionHandler(const ImpactDetectionHandler&) = delete;
  ImpactDetectionHandler& operator=(const ImpactDetectionHandler&) = delete;
  virtual ~ImpactDetectionHandler() = default;

  // The joint that was hit, -1 when none.
  virtual int32_t getImpactJoint() const { return impactJoint_.load(std::memory_order_acquire); }
  virtual double getCollisionDetectionRatio() const { return ratio_.load(std::memory_order_acquire); }
  virtual void resetFilters() {}
  virtual void clearImpact() { impactJoint_.store(-1, std::memory_order_release); }
  virtual void setImpactJoint(int32_t joint) { impactJoint_.store(joint, std::memory_order_release); }

  const std::array<double, 12>& getParameters() const { return parameters_; }

 protected:
  void setCollisionDetectionRatio(double ratio) { ratio_.store(ratio, std::memory_order_release); }

 private:
  std::array<double, 12> parameters_;
  std::atomic<int32_t> impactJoint_{-1};
  std::atomic<double> ratio_{0.0};
};

}  // namespace impactdetection
}  // namespace dev
