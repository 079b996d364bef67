/*
 * Answers the world-model and environment interfaces from public fields that a test fills in
 * beforehand and inspects afterwards. The getPose overloads all end in one lookup of the scripted
 * poses, which do not depend on the joints passed in. PathOffsetEnvironment returns references to
 * its own frames and state, so the code under test and the test work on the same objects. Its
 * joints and the joints inside state are separate fields, and a test that needs both has to set
 * both.
 */
#pragma once
// World-model and environment doubles of the path offset and frame tracking
// tests: frames with scripted poses relative to "base", which objects hang
// below the flange, and a path offset environment holding the four offset
// providers. Header-only.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"

namespace motiontest {

class ScriptedFrames : public actin::interfaces::IWorldModelFrames {
 public:
  std::uint32_t getMaxFrameCount() const override { return 50; }
  // Three scripted poses leave 47 free. The subtraction is unsigned, so a test must stay at 50
  // poses or fewer.
  std::uint32_t getFreeFrameCount() const override { return 50 - static_cast<std::uint32_t>(poses.size()); }
  bool isFrame(const std::string& name) const override { return poses.count(name) != 0; }
  void addFrame(const math::Vector6d&, const std::string& name, const math::Transform3d& pose,
                const std::string&) override {
    // The parent name is dropped and the pose stored as given, so it has to be relative to base
    // already. An existing name is overwritten.
    poses[name] = pose;
  }
  // Deleting an unknown name does nothing.
  void deleteFrame(const math::Vector6d&, const std::string& name) override { poses.erase(name); }
  void deleteAllFrames() override { poses.clear(); }
  void moveFrame(const math::Vector6d&, const std::string& name, const math::Transform3d& pose,
                 const std::string&) override {
    // Moving a frame that does not exist creates it, since the map's operator[] inserts missing
    // keys.
    poses[name] = pose;
  }
  math::Transform3d getPose(const math::Vector6d& q, const std::string& frame, const std::string& relativeTo,
                            const std::string&) override {
    // Forwards to the overload that counts, so one request raises the counter once.
    return getPose(q, frame, relativeTo);
  }
  math::Transform3d getPose(const std::string& frame, const std::string& relativeTo, const std::string&) override {
    return getPose(frame, relativeTo);
  }
  math::Transform3d getPose(const math::Vector6d& q, const std::string& frame, const std::string& relativeTo) override {
    // Recorded before the lookup, so a request that throws still leaves its joints and its count
    // behind.
    lastJoints = q;
    ++callsWithJoints;
    return lookup(frame, relativeTo);
  }
  math::Transform3d getPose(const std::string& frame, const std::string& relativeTo) override {
    ++callsWithoutJoints;
    return lookup(frame, relativeTo);
  }
  math::Transform3d convertPose(const math::Transform3d& pose, const std::string&, const std::string&) override {
    // No conversion takes place: the pose comes back unchanged whatever frames are named.
    return pose;
  }
  math::Transform3d convertPose(const math::Vector6d&, const math::Transform3d& pose, const std::string&,
                                const std::string&) override {
    return pose;
  }
  // Attaching has no effect, and getParent answers base for every frame.
  void attachFrame(const math::Vector6d&, const std::string&, const std::string&) override {}
  std::string getParent(const std::string&) const override { return "base"; }
  std::vector<std::string> getChildren(const std::string&) const override { return {}; }
  bool isAttachedBelow(const std::string&, const std::string&) const override { return false; }
  std::uint32_t getFrameCount() const override { return static_cast<std::uint32_t>(poses.size()); }
  std::vector<std::string> getFrameNames() const override {
    std::vector<std::string> names;
    // The map is ordered by key, so the names come out sorted and not in the order they were
    // added.
    for (const auto& p : poses) names.push_back(p.first);
    return names;
  }

  std::map<std::string, math::Transform3d> poses;  // relative to "base"
  math::Vector6d lastJoints;
  // The two counters let a test tell whether poses were asked for explicit joints or without any.
  int callsWithJoints = 0;
  int callsWithoutJoints = 0;

 private:
  math::Transform3d lookup(const std::string& frame, const std::string& relativeTo) const {
    // This check comes first, so a wrong reference frame gives invalid_argument even when the
    // frame is unknown too; an unknown frame relative to base gives out_of_range.
    if (relativeTo != "base") throw std::invalid_argument("frames are scripted relative to base");
    const auto it = poses.find(frame);
    if (it == poses.end()) throw std::out_of_range("unknown frame " + frame);
    return it->second;
  }
};

class ScriptedActinState : public actin::interfaces::IActinState {
 public:
  math::Vector6d getJointPositions() const override { return joints; }
  void setJointPositions(const math::Vector6d& q) override { joints = q; }
  bool isBelowFlange(const std::string& name) const override {
    // Compares whole names with the scripted list only; the frames in ScriptedFrames play no part.
    for (const std::string& n : belowFlange)
      if (n == name) return true;
    return false;
  }
  math::Vector6d joints;
  std::vector<std::string> belowFlange;
};

class PathOffsetEnvironment : public motion_control::IPathOffsetEnvironment {
 public:
  motion_control::IOffsetProvider* getOffsetProvider(int index) override {
    // Indexes such as -1 and 4 give null, and so does a valid slot that the test left empty;
    // callers have to handle both alike.
    return index >= 0 && index < 4 ? providers[index] : nullptr;
  }
  std::string getMotionFrameName() const override { return motionFrameName; }
  void getTrackedFrameMotion(math::Transform3d& pose, math::Vector6d& twist) override {
    pose = framePose;
    twist = frameTwist;
  }
  double getSafetyTimeScale() const override { return safetyTimeScale; }
  actin::interfaces::IWorldModelFrames& getWorldModelFrames() override { return frames; }
  actin::interfaces::IActinState& getActinState() override { return state; }
  math::Vector6d getJointPositions() const override { return joints; }
  math::Transform3d getTcpOffset() const override { return tcp; }
  kinematics::Links getCalibratedLinks() const override { return links; }

  // Plain pointers that are never deleted here: the test owns the providers and must keep them
  // alive while the environment is in use.
  motion_control::IOffsetProvider* providers[4] = {nullptr, nullptr, nullptr, nullptr};
  std::string motionFrameName;
  math::Transform3d framePose;
  math::Vector6d frameTwist;
  double safetyTimeScale = 1.0;
  ScriptedFrames frames;
  ScriptedActinState state;
  math::Vector6d joints;
  math::Transform3d tcp;
  kinematics::Links links;
};

}  // namespace motiontest
