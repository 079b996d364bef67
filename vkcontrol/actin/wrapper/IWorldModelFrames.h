#pragma once
// Named frames of the world model: "world", "base", "flange", "tcp" and up to
// 50 user frames. Operations that take joint positions evaluate the model at
// those positions (applied when they differ from the model's current ones).

#include <cstdint>
#include <string>
#include <vector>

#include "math/Transform3d.h"
#include "math/Vector6d.h"

namespace actin::interfaces {

class IWorldModelFrames {
 public:
  virtual ~IWorldModelFrames() = default;
  virtual std::uint32_t getMaxFrameCount() const = 0;
  virtual std::uint32_t getFreeFrameCount() const = 0;
  virtual bool isFrame(const std::string& name) const = 0;
  virtual void addFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                        const std::string& reference) = 0;
  virtual void deleteFrame(const math::Vector6d& q, const std::string& name) = 0;
  virtual void deleteAllFrames() = 0;
  virtual void moveFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                         const std::string& reference) = 0;
  // The pose of `frame` relative to `relativeTo`, expressed in the
  // orientation of `expressedIn` (relativeTo when not given).
  virtual math::Transform3d getPose(const math::Vector6d& q, const std::string& frame,
                                    const std::string& relativeTo, const std::string& expressedIn) = 0;
  virtual math::Transform3d getPose(const std::string& frame, const std::string& relativeTo,
                                    const std::string& expressedIn) = 0;
  virtual math::Transform3d getPose(const math::Vector6d& q, const std::string& frame,
                                    const std::string& relativeTo) = 0;
  virtual math::Transform3d getPose(const std::string& frame, const std::string& relativeTo) = 0;
  // `pose` given in `from`, expressed in `to`.
  virtual math::Transform3d convertPose(const math::Transform3d& pose, const std::string& from,
                                        const std::string& to) = 0;
  virtual math::Transform3d convertPose(const math::Vector6d& q, const math::Transform3d& pose,
                                        const std::string& from, const std::string& to) = 0;
  virtual void attachFrame(const math::Vector6d& q, const std::string& child, const std::string& parent) = 0;
  virtual std::string getParent(const std::string& name) const = 0;
  virtual std::vector<std::string> getChildren(const std::string& name) const = 0;
  // True when the object is the ancestor or hangs below it.
  virtual bool isAttachedBelow(const std::string& ancestor, const std::string& object) const = 0;
  virtual std::uint32_t getFrameCount() const = 0;
  virtual std::vector<std::string> getFrameNames() const = 0;

  // Names other components use for the same operations.
  math::Transform3d getRelativePoseAt(const math::Vector6d& q, const std::string& frame,
                                      const std::string& relativeTo) {
    return getPose(q, frame, relativeTo);
  }
  math::Transform3d getRelativePoseAt(const std::string& frame, const std::string& relativeTo) {
    return getPose(frame, relativeTo);
  }
  bool isBelow(const std::string& ancestor, const std::string& object) const {
    return isAttachedBelow(ancestor, object);
  }
};

}  // namespace actin::interfaces
