// pathb: the TCP path through the blend between two moves, computed by
// running both motion builtins in a simulation sandbox.

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <ostream>

#include "utility/Log.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/OptiMove.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/guicomm/hmc/HmcCommands.h"
#include "vkcontrol/guicomm/hmc/SimulationSandbox.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"

namespace hmc {

namespace {

const char kEquals[] = "================================================";
// Margin of the blend radii against the segment lengths, metres.
constexpr double kRadiusMargin = 0.001;

math::Vector6d asVector(const std::array<double, 6>& a) { return math::Vector6d(a[0], a[1], a[2], a[3], a[4], a[5]); }

// Must list the same types as buildMove, split between this test and the next: a type that neither
// accepts marks the command invalid in applyDefaults, and execute then builds no move for it.
bool usesToolDefaults(int32_t type) { return type == MOVE_L || type == MOVE_P || type == MOVE_C || type == OPTIMOVE_L; }
bool usesJointDefaults(int32_t type) { return type == MOVE_J || type == OPTIMOVE_J; }

// The builtin of a move, its arguments set.
std::unique_ptr<builtin::move> buildMove(const PathMove& m, const configuration::IJointConf* joints,
                                         const configuration::IToolConf* tool) {
  // point1 is a joint vector for the two joint moves and also for MOVE_L and OPTIMOVE_L, whose end
  // point execute finds by forward kinematics; for MOVE_P and MOVE_C its first three numbers are
  // read as a position. The time t goes to movej and movel only.
  switch (m.moveType) {
    case MOVE_J: {
      auto b = std::make_unique<builtin::movej>(joints, tool);
      b->setArguments(math::Q(asVector(m.point1)), m.a, m.v, m.t, m.r);
      return b;
    }
    case MOVE_L: {
      auto b = std::make_unique<builtin::movel>(joints, tool);
      b->setArguments(asVector(m.point1), m.a, m.v, m.t, m.r, true, "base");
      return b;
    }
    case MOVE_P: {
      auto b = std::make_unique<builtin::movep>(joints, tool);
      b->setArguments(asVector(m.point1), m.a, m.v, m.r, "base");
      return b;
    }
    case MOVE_C: {
      auto b = std::make_unique<builtin::movec>(joints, tool);
      b->setArguments(asVector(m.point1), asVector(m.point2), m.a, m.v, m.r, "base", "base", m.mode);
      return b;
    }
    case OPTIMOVE_J: {
      auto b = std::make_unique<builtin::optimovej>(joints, tool);
      b->setJointTarget(asVector(m.point1), m.a, m.v, m.r);
      return b;
    }
    case OPTIMOVE_L: {
      auto b = std::make_unique<builtin::optimovel>(joints, tool);
      b->setArguments(builtin::optimovel::Target(math::Q(asVector(m.point1))), m.a, m.v, m.r, "base");
      return b;
    }
    // Not reached from execute, since applyDefaults has already refused each type without a case
    // here.
    default:
      return nullptr;
  }
}

}  // namespace

// The two moves are copied and the defaults filled into the copies, so execute and printOn both
// see the completed values. The configuration pointers are kept, not owned, and must outlive the
// command.
hmc_pathb::hmc_pathb(int32_t id, const std::array<double, 6>& start, const PathMove& to, const PathMove& next,
                     double spacing, const configuration::IJointConf* jointConf, configuration::ILinkConf* linkConf,
                     const configuration::ParametersConfig* parameters, const configuration::IToolConf* toolConf)
    : hmc_command(id), qStart_(asVector(start)), to_(to), next_(next), spacing_(spacing), jointConf_(jointConf),
      linkConf_(linkConf), parameters_(parameters), toolConf_(toolConf) {
  applyDefaults(to_, "moveType_to");
  applyDefaults(next_, "moveType_next");
}

// Replaces an acceleration or speed that is zero or negative by the configured default of the
// move's kind. Without a configuration the value stays as given, and so does a NaN, because it
// fails the <= test.
void hmc_pathb::applyDefaults(PathMove& m, const char* which) {
  if (usesToolDefaults(m.moveType)) {
    if (m.a <= 0.0 && toolConf_ != nullptr) m.a = toolConf_->getDefaultToolAcceleration();
    if (m.v <= 0.0 && toolConf_ != nullptr) m.v = toolConf_->getDefaultToolSpeed();
  } else if (usesJointDefaults(m.moveType)) {
    if (m.a <= 0.0 && jointConf_ != nullptr) m.a = jointConf_->getDefaultJointAcceleration();
    if (m.v <= 0.0 && jointConf_ != nullptr) m.v = jointConf_->getDefaultJointSpeed();
  } else {
    // An unsupported type does not throw: the flag makes execute skip the simulation and answer
    // with its two-point fallback.
    utility::log(0, "hmc_pathb.constructor: Got unsupported %s = %d", which, m.moveType);
    invalid_ = true;
  }
}

// Runs the first move to its end in the sandbox, starts the second from there, then follows the
// trajectory that the second start set up and records TCP points along it. Three answers are
// possible: the recorded path, an empty list (noPoints), or the end points of both moves (failed).
void hmc_pathb::execute(IHmcMachine& machine, std::vector<uint8_t>& result) {
  const configuration::ParametersConfig noParameters{};
  SimulationSandbox sandbox(machine, jointConf_, linkConf_, toolConf_,
                            parameters_ != nullptr ? *parameters_ : noParameters, nullptr);
  sandbox.placeAt(qStart_, false, 32, {201, 0, 201});
  // Links and TCP are read once, so the end points and every row are computed with the same
  // kinematics.
  const kinematics::CalibLinks links = machine.getKinematicModel().getCalibratedLinks();
  const math::Transform3d tcp = machine.getEnvironmentTcp();
  const auto tcpOf = [&](const math::Q& q) { return kinematics::forwardKinematicsPosition(q, tcp, links); };
  // End of a move as a TCP position. MOVE_P carries it in point1 and MOVE_C in point2, as the
  // first three numbers; the other types give joint angles, which go through forward kinematics.
  const auto endPoint = [&](const PathMove& m) {
    if (m.moveType == MOVE_P) return math::Vector3d(m.point1[0], m.point1[1], m.point1[2]);
    if (m.moveType == MOVE_C) return math::Vector3d(m.point2[0], m.point2[1], m.point2[2]);
    return tcpOf(math::Q(asVector(m.point1)));
  };
  const math::Vector3d p0 = tcpOf(qStart_);
  const math::Vector3d p1 = endPoint(to_);
  const math::Vector3d p2 = endPoint(next_);

  std::vector<math::Vector3d> rows;
  bool failed = invalid_;
  bool noPoints = false;
  const double rTo = to_.r;
  const double rNext = next_.r;
  if (!failed) {
    const double d1 = (p1 - p0).norm();
    const double d2 = (p2 - p1).norm();
    // Both radii are tested against both straight distances. With a radius of 0.05 and a distance
    // of 0.0505, 0.051 > 0.0505 holds and the reply has no points. For a radius of zero or more,
    // passing also means d1 is at least 0.001, so the division for dt1 below has no zero distance.
    if (rTo + kRadiusMargin > d1 || rTo + kRadiusMargin > d2 || rNext + kRadiusMargin > d1 ||
        rNext + kRadiusMargin > d2) {
      noPoints = true;
    } else if (rTo < 0.0) {
      utility::log(0, "hmc_pathb: error blend_radius is less than zero: %f", rTo);
      failed = true;
    } else if (!(spacing_ > 0.0) || !std::isfinite(spacing_)) {
      // The first phase could not advance: refused.
      utility::log(0, "hmc_pathb: error spacing is not a positive number: %f", spacing_);
      failed = true;
    } else {
      try {
        std::unique_ptr<builtin::move> first = buildMove(to_, jointConf_, toolConf_);
        std::unique_ptr<builtin::move> second = buildMove(next_, jointConf_, toolConf_);
        bool finished = false;
        sandbox.start(*first, finished);
        // Time step that covers about one spacing per step on average: 2 s for 0.5 m at a spacing
        // of 0.01 m gives 50 steps of 0.04 s.
        const double dt1 = first->getFinalTime() / (d1 / spacing_);
        int32_t steps = 0;
        // A move that init already finished skips the loop and counts as done. A dt1 of zero or
        // NaN also skips it, but leaves finished false and so ends in the fallback; the step cap
        // does the same for a move that does not end.
        while (!finished && steps < kMaxSteps && dt1 > 0.0) {
          sandbox.step(*first, dt1, finished);
          ++steps;
        }
        if (!finished) {
          failed = true;
        } else {
          // Copied before the second move starts, because the start works on the same target; its
          // positions become the first row.
          const runtime::Setpoint blendStart = sandbox.target().getSetpoint();
          bool secondFinished = false;
          sandbox.start(*second, secondFinished);
          // A second move that is over as soon as it starts leaves nothing to follow, which is
          // answered with an empty list, not as a failure.
          if (secondFinished) {
            noPoints = true;
          } else {
            // The path to sample is the sandbox target's blend trajectory unless the second move
            // brings its own. movep hands out a reference; movec may return null, and then the
            // target's trajectory stays in use. The casts rely on buildMove choosing the class by
            // the same moveType.
            trajectory::HMCBlendTraj* trajectory = &sandbox.target().getBlendTrajectory();
            if (next_.moveType == MOVE_P) {
              trajectory = &static_cast<builtin::movep&>(*second).getCombinedTrajectory();
            } else if (next_.moveType == MOVE_C) {
              trajectory::BaseCombinedTrajectory* own = static_cast<builtin::movec&>(*second).getCombinedTrajectory();
              if (own != nullptr) trajectory = own;
            }
            const math::Vector6d startJoints = qStart_.toVector();
            bool atStart = true;
            for (unsigned i = 0; i < 6; ++i) {
              // All six values must lie within 0.01 of the start for atStart to hold. The negated
              // comparison makes a NaN count as different.
              if (!(std::fabs(next_.point1[i] - startJoints[i]) <= 0.01)) atStart = false;
            }
            const double len = trajectory->getLength();
            const double s = std::min(len, spacing_);
            // Length over spacing, rounded, plus one: 0.1 m at 0.03 m gives floor(3.33 + 0.5) + 1
            // = 4. A path no longer than the spacing gives 2, which the next test refuses, so at
            // least about one and a half spacings are needed. A zero length makes this NaN, caught
            // there too.
            const double nReal = std::floor(len / s + 0.5) + 1.0;
            const double tTotal = trajectory->getDuration();
            if (atStart || !(len > 0.0) || !(nReal > 2.0)) {
              failed = true;
            } else if (std::isnan(tTotal) || tTotal < 0.0) {
              utility::log(0, "hmc_pathb.execute() Error: t_total = %f", tTotal);
              failed = true;
            } else {
              // The cap is applied while the value is still a double, so the cast cannot overflow
              // and the size of rows stays bounded.
              const auto n = static_cast<int64_t>(std::min(nReal, static_cast<double>(kMaxSteps)));
              double dt = tTotal / static_cast<double>(n);
              double t = 0.0;
              rows.assign(static_cast<size_t>(n + 1), math::Vector3d());
              rows[0] = tcpOf(blendStart.positions);
              int64_t j = 0;
              math::Vector3d P = rows[0];
              // Previous distances to p1 and p2 for the two stop tests below. Starting at twice
              // the radius keeps the first pass from comparing with an unset value.
              double e = 2.0 * rTo;
              double e2 = 2.0 * rNext;
              runtime::Setpoint record;
              bool last = false;
              steps = 0;
              while (!last) {
                // Bounds the loop if the time returned by the trajectory's steps never carries t
                // to the end.
                if (++steps > kMaxSteps) {
                  failed = true;
                  break;
                }
                // Read back on each pass: the setpoint placed at the end of the previous pass is
                // the state this step starts from.
                record = sandbox.target().getSetpoint();
                // The final step is cut to end at tTotal: with t = 0.95, dt = 0.1 and a total of
                // 1.0 it becomes 0.05. Setting last still lets this pass step and record.
                if (t + dt > tTotal) {
                  last = true;
                  dt = tTotal - t;
                }
                if (next_.moveType == MOVE_P) {
                  const double en = (P - p1).norm();
                  // For movep the blend is over once the TCP moves away from p1 and is farther
                  // from it than the radius less the margin. P is still the point of the previous
                  // pass here.
                  if (en > e && en > rTo - kRadiusMargin) last = true;
                  e = en;
                }
                if (next_.moveType == MOVE_C) {
                  const double en = (P - p2).norm();
                  // For movec the mirror case: stop when the TCP is coming closer to p2 and is
                  // within the radius plus the margin.
                  if (en < e2 && en < rNext + kRadiusMargin) last = true;
                  e2 = en;
                }
                // The clock advances by the time the step returns, which need not equal dt.
                t += trajectory->step(dt, record, tcp, links);
                P = tcpOf(record.positions);
                // Index of the row due at time t: with n = 11 and a total of 2 s, t = 1 s gives 5.
                // At most one row is added per step, so rows stay contiguous even if a step passes
                // several indices, and j < n keeps the index inside the n + 1 rows.
                const double k = std::floor(static_cast<double>(n - 1) * t / tTotal);
                if (static_cast<double>(j) < k && j < n) {
                  ++j;
                  rows[static_cast<size_t>(j)] = P;
                }
                record.modified = true;
                record.targetCode = 32;
                record.originDetail = {532, 0, 532};
                sandbox.placeSetpoint(record);
              }
              if (!failed) {
                // Rows 0 to j are filled; the resize drops the unused rest and makes room for one
                // more, the TCP at the last setpoint placed. With j = 5 the reply has 7 points.
                rows.resize(static_cast<size_t>(j + 2));
                rows[static_cast<size_t>(j + 1)] = tcpOf(sandbox.target().getSetpoint().positions);
              }
            }
          }
        }
      } catch (const std::exception& ex) {
        // An exception from the builtins or the trajectory ends here, so the client still gets a
        // complete reply, with the fallback points.
        utility::log(0, "%s", kEquals);
        utility::log(0, " exception: %s", ex.what());
        utility::log(0, "%s", kEquals);
        failed = true;
      }
    }
  }
  if (failed) {
    // Failure replaces whatever rows were recorded, so a partly sampled path is not sent.
    rows = {p1, p2};
  } else if (noPoints) {
    rows.clear();
  }
  ReplyWriter w(result, id_);
  // The count goes first and must match the points that follow; 0 is the whole answer when there
  // are no points.
  w.putI32(static_cast<int32_t>(rows.size()));
  for (const math::Vector3d& p : rows) w.putPoint(p);
  w.finish();
}

// Writes the move without its closing bracket, which printOn adds. Returns false for an
// unsupported type, after logging it, and printOn then stops.
bool hmc_pathb::printMove(std::ostream& out, const PathMove& m, const char* which) const {
  const auto list = [&out](const std::array<double, 6>& p) {
    for (unsigned i = 0; i < 6; ++i) out << (i ? ", " : "") << p[i];
  };
  switch (m.moveType) {
    case MOVE_J:
    case MOVE_L:
    case OPTIMOVE_J:
    case OPTIMOVE_L:
      out << (m.moveType == MOVE_J ? "movej(" : m.moveType == MOVE_L ? "movel(" : m.moveType == OPTIMOVE_J
                                                                                       ? "optimovej("
                                                                                       : "optimovel(")
          << "[";
      list(m.point1);
      out << "]";
      break;
    case MOVE_P:
      out << "movep(" << "p[";
      list(m.point1);
      out << "]";
      break;
    case MOVE_C:
      out << "movec(" << "p[";
      list(m.point1);
      out << "], " << "p[";
      list(m.point2);
      out << "] ";
      break;
    default:
      utility::log(0, "hmc_pathb.printOn() Error: Unsupported %s = %d", which, m.moveType);
      return false;
  }
  // Only positive parameters appear. Acceleration and speed may be defaults filled in by the
  // constructor rather than values the client sent.
  if (m.t > 0.0) out << ", t=" << m.t;
  if (m.a > 0.0) out << ", a=" << m.a;
  if (m.v > 0.0) out << ", v=" << m.v;
  if (m.r > 0.0) out << ", r=" << m.r;
  return true;
}

void hmc_pathb::printOn(std::ostream& out) const {
  printHead(out);
  out << " pathb(" << "[";
  const math::Vector6d s = qStart_.toVector();
  for (unsigned i = 0; i < 6; ++i) out << (i ? ", " : "") << s[i];
  out << "]" << ", " << (to_.flag ? "True" : "False") << ", ";
  if (!printMove(out, to_, "moveType_to")) return;
  out << "), " << (next_.flag ? "True" : "False") << ", ";
  if (!printMove(out, next_, "moveType_next")) return;
  out << "), " << spacing_ << ")" << std::endl;
}

}  // namespace hmc
