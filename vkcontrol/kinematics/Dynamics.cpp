#include "vkcontrol/kinematics/Dynamics.h"

#include <cmath>
#include <cstring>

#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/SinCos.h"

namespace kinematics {

namespace {

using math::cross;
using math::Vector3d;
using math::Vector6d;

// The recursions' vectors as three plain doubles, so that they stay in
// registers between one link and the next. Each operation computes what the
// math library's operator of the same meaning does, in the same order.
struct V3 {
  double x, y, z;
};
inline V3 load(const Vector3d& v) { return {v[0], v[1], v[2]}; }
inline void store(Vector3d& to, const V3& v) {
  to[0] = v.x;
  to[1] = v.y;
  to[2] = v.z;
}
inline V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator*(const V3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 crossV(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// m * v
inline V3 times(const math::Matrix3d& m, const V3& v) {
  return {(m(0, 0) * v.x + m(0, 1) * v.y) + m(0, 2) * v.z, (m(1, 0) * v.x + m(1, 1) * v.y) + m(1, 2) * v.z,
          (m(2, 0) * v.x + m(2, 1) * v.y) + m(2, 2) * v.z};
}
// v^T * m
inline V3 timesTransposed(const V3& v, const math::Matrix3d& m) {
  return {v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
          v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2)};
}

}  // namespace

Dynamics::Dynamics(const configuration::IJointConf& jointConf, const configuration::ILinkConf& linkConf,
                   const configuration::RobotKinematicModel& model, const WristInertiaFloor& wristInertiaFloor,
                   const math::Vector6d& maxJointAccelerations)
    : linkConf_(linkConf),
      model_(model),
      wristInertiaFloor_(wristInertiaFloor),
      maxAccelerations_(maxJointAccelerations) {
  for (int j = 0; j < 6; ++j) {
    const JointParameters* joint = jointConf.getJoint(j);
    rotorInertias_[j] = joint->gear_ratio * joint->gear_ratio * joint->rotor_inertia;
  }
  const Vector6d masses = linkConf.getMasses();
  const std::array<Vector3d, 6> centers = linkConf.getCentersOfMass();
  const std::array<math::Matrix3d, 6> inertias = linkConf.getInertiaMatrices();
  for (int b = 0; b < 6; ++b) {
    linkMass_.masses[b] = masses[b];
    linkMass_.centersOfMass[b] = centers[b];
    linkMass_.inertias[b] = inertias[b];
  }
  params_ = linkMass_;
}

// ---- the recursions ----------------------------------------------------------

void Dynamics::prepare(const math::Q& q, const configuration::PayloadData& payload) {
  gravity_ = linkConf_.getGravity();
  if (holdDepth_ == 0) {
    const CalibLinks links = model_.getCalibratedLinks();
    prepareWith(links.getLinkArray(), q, payload);
    return;
  }
  double payloadValues[10];
  payloadValues[0] = payload.getMass();
  for (int i = 0; i < 3; ++i) payloadValues[1 + i] = payload.getCenterOfGravity()[i];
  for (int i = 0; i < 6; ++i) payloadValues[4 + i] = payload.getInertia()[i];
  // The same links, positions and payload give the same transforms.
  if (preparedValid_ && std::memcmp(preparedAngles_, q.angles.data(), sizeof preparedAngles_) == 0 &&
      std::memcmp(preparedPayload_, payloadValues, sizeof preparedPayload_) == 0)
    return;
  prepareWith(heldLinks_, q, payload);
  std::memcpy(preparedAngles_, q.angles.data(), sizeof preparedAngles_);
  std::memcpy(preparedPayload_, payloadValues, sizeof preparedPayload_);
  preparedValid_ = true;
}

void Dynamics::prepareWith(const LinkArray& set, const math::Q& q, const configuration::PayloadData& payload) {
  // The links' parameters are the constructor's (params_ = linkMass_ there);
  // only the payload's change.
  params_.masses[6] = payload.getMass();
  params_.centersOfMass[6] = payload.getCenterOfGravity();
  params_.inertias[6] = math::symmetricMatrixFromVector6(payload.getInertia());

  double angles[6], sines[6], cosines[6];
  for (int j = 0; j < 6; ++j) angles[j] = q.angles[j] + set[j].thetaOffset;
  sinCosAll(angles, sines, cosines);
  for (int j = 0; j < 6; ++j) {
    // The link's transform (Link::transform) from its sine and cosine.
    const Link& link = set[j];
    const double s = sines[j];
    const double c = cosines[j];
    const double ca = link.cosAlpha;
    const double sa = link.sinAlpha;
    transforms_[j] = math::Transform3d(math::Rotation3d(c, -s * ca, s * sa,  //
                                                        s, c * ca, -c * sa,  //
                                                        0.0, sa, ca),
                                       math::Vector3d(link.a * c, link.a * s, link.d));
    const math::Rotation3d& r = transforms_[j].rotation;
    // From the origin of frame j to that of frame j+1, in frame j+1.
    pStar_[j + 1] = Vector3d(link.a, link.d * r(2, 1), link.d * r(2, 2));
  }
}

void Dynamics::forward(const math::Vector6d& qd, const math::Vector6d& qdd, BaseAcceleration base) {
  w_[0] = Vector3d();
  wd_[0] = Vector3d();
  // Accelerating the base upwards by g loads the joints as gravity does.
  vd_[0] = base == BaseAcceleration::Gravity          ? gravity_
           : base == BaseAcceleration::NegatedGravity ? -gravity_
                                                      : Vector3d();
  V3 w{0.0, 0.0, 0.0};
  V3 wd{0.0, 0.0, 0.0};
  V3 vd = load(vd_[0]);
  for (int j = 0; j < 6; ++j) {
    const int k = j + 1;
    // Into frame k: R^T * v, which is v^T * R, the same sums.
    const math::Rotation3d& r = transforms_[j].rotation;
    const V3 p = load(pStar_[k]);
    const V3 c = load(params_.centersOfMass[j]);
    // The joint turns about z: w + qd z, and w x (qd z) + qdd z.
    const double speed = qd[j];
    const V3 wk = timesTransposed(V3{w.x, w.y, w.z + speed}, r);
    wd = timesTransposed(V3{wd.x + w.y * speed, wd.y - w.x * speed, wd.z + qdd[j]}, r);
    w = wk;
    vd = (timesTransposed(vd, r) + crossV(wd, p)) + crossV(w, crossV(w, p));
    store(w_[k], w);
    store(wd_[k], wd);
    store(vd_[k], vd);
    store(a_[k], (crossV(wd, c) + crossV(w, crossV(w, c))) + vd);
  }
  // The payload frame coincides with the flange (zero origin offset).
  const V3 c = load(params_.centersOfMass[6]);
  const V3 p = load(pStar_[7]);
  vd = (vd + crossV(wd, p)) + crossV(w, crossV(w, p));
  store(w_[7], w);
  store(wd_[7], wd);
  store(vd_[7], vd);
  store(a_[7], (crossV(wd, c) + crossV(w, crossV(w, c))) + vd);
}

void Dynamics::backward(const math::Vector6d& wrench) {
  f_[7] = wrench.getTranslation();
  n_[7] = wrench.getRotation();
  V3 f = load(f_[7]);
  V3 n = load(n_[7]);
  for (int b = 6; b >= 0; --b) {
    const int k = b + 1;
    const math::Matrix3d& inertia = params_.inertias[b];
    const V3 c = load(params_.centersOfMass[b]);
    const V3 w = load(w_[k]);
    const V3 force = load(a_[k]) * params_.masses[b];
    const V3 torque = times(inertia, load(wd_[k])) + crossV(w, times(inertia, w));
    // Frame k+1 in frame k; the identity for the flange and payload frames.
    if (k <= 5) {
      const math::Rotation3d& r = transforms_[k].rotation;
      f = times(r, f) + force;
      n = times(r, n);
    } else {
      f = f + force;
    }
    const V3 p = load(pStar_[k]);
    n = ((n + crossV(p, f)) + crossV(c, force)) + torque;
    store(F_[b], force);
    store(f_[b], f);
    store(n_[b], n);
  }
}

void Dynamics::solve(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                     const configuration::PayloadData& payload, const math::Vector6d& wrench, bool gravity) {
  prepare(q, payload);
  forward(qd, qdd, gravity ? BaseAcceleration::Gravity : BaseAcceleration::None);
  backward(wrench);
}

math::Vector3d Dynamics::jointForce(int j) const { return transforms_[j].rotation * f_[j]; }

math::Vector3d Dynamics::jointMoment(int j) const { return transforms_[j].rotation * n_[j]; }

math::Vector6d Dynamics::jointTorques() const {
  // The z row of jointMoment(j), the same sum.
  Vector6d t;
  for (int j = 0; j < 6; ++j) {
    const math::Rotation3d& r = transforms_[j].rotation;
    const Vector3d& n = n_[j];
    t[j] = (r(2, 0) * n[0] + r(2, 1) * n[1]) + r(2, 2) * n[2];
  }
  return t;
}

JointLoadTable Dynamics::loadTable(const math::Vector6d& qdd, bool rotor) const {
  JointLoadTable table{};
  for (int j = 6; j >= 0; --j) {
    const Vector3d force = jointForce(j);
    const Vector3d moment = jointMoment(j);
    for (int r = 0; r < 3; ++r) {
      table[r][j] = force[r];
      table[r + 3][j] = moment[r];
    }
  }
  if (rotor)
    for (int j = 0; j < 6; ++j) table[5][j] += rotorInertias_[j] * qdd[j];
  return table;
}

// ---- inverse dynamics ----------------------------------------------------------

math::Vector6d Dynamics::getTorques(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                    const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                    bool gravity, bool rotor) {
  solve(q, qd, qdd, payload, wrench, gravity);
  Vector6d t = jointTorques();
  if (rotor)
    for (int j = 0; j < 6; ++j) t[j] += rotorInertias_[j] * qdd[j];
  return t;
}

JointLoadTable Dynamics::computeDynamics(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                         const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                         bool gravity, bool rotor) {
  solve(q, qd, qdd, payload, wrench, gravity);
  return loadTable(qdd, rotor);
}

std::array<double, 42> Dynamics::getJointWrenches(const math::Q& q, const math::Vector6d& qd,
                                                  const math::Vector6d& qdd, const configuration::PayloadData& payload,
                                                  const math::Vector6d& wrench, bool gravity, bool rotor) {
  const JointLoadTable table = computeDynamics(q, qd, qdd, payload, wrench, gravity, rotor);
  std::array<double, 42> out{};
  for (int j = 0; j < 7; ++j)
    for (int r = 0; r < 6; ++r) out[j * 6 + r] = table[r][j];
  return out;
}

std::array<double, 36> Dynamics::getJointLoadRows(const math::Q& q, const math::Vector6d& qd,
                                                  const math::Vector6d& qdd, const configuration::PayloadData& payload,
                                                  const math::Vector6d& wrench, bool gravity, bool rotor) {
  const JointLoadTable table = computeDynamics(q, qd, qdd, payload, wrench, gravity, rotor);
  std::array<double, 36> out{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) out[i * 6 + j] = table[5 - i][j];
  return out;
}

void Dynamics::splitTorques(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                            const configuration::PayloadData& payload, const math::Vector6d& wrench, bool gravity,
                            math::Vector6d& inertialTorques, math::Vector6d& remainingTorques) {
  const Vector6d zero;
  // One preparation serves both passes: they share the positions. It runs
  // on a repeat too, so that what it leaves (the link transforms a later
  // getJointInertia reads) is the same as without the memo.
  prepare(q, payload);

  // Everything forward and backward read besides the instance's fixed
  // masses and rotor inertias, the inputs that differ most often first.
  double key[SplitTorquesMemo::kKeySize];
  int n = 0;
  const auto put = [&key, &n](const double* v, int count) {
    std::memcpy(key + n, v, sizeof(double) * static_cast<std::size_t>(count));
    n += count;
  };
  put(qd.data(), 6);
  put(qdd.data(), 6);
  put(wrench.data(), 6);
  key[n++] = gravity ? 1.0 : 0.0;
  for (int j = 0; j < 6; ++j) put(transforms_[j].rotation.data(), 9);
  for (int k = 1; k <= 6; ++k) put(pStar_[k].data(), 3);
  key[n++] = params_.masses[6];
  put(params_.centersOfMass[6].data(), 3);
  put(params_.inertias[6].data(), 9);
  put(gravity_.data(), 3);
  // A mix of the speeds' and accelerations' bits, in two independent lanes:
  // a cheap first test before the whole key.
  std::uint64_t lanes[2] = {14695981039346656037ull, 1099511628211ull};
  for (int i = 0; i < 12; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &key[i], sizeof bits);
    lanes[i & 1] = (lanes[i & 1] ^ bits) * 1099511628211ull;
  }
  const std::uint64_t hash = lanes[0] ^ (lanes[1] >> 1);
  for (const SplitTorquesMemo::Entry& e : splitMemo_.entries) {
    if (e.valid && e.hash == hash && std::memcmp(e.key, key, sizeof key) == 0) {
      inertialTorques = e.inertial;
      remainingTorques = e.remaining;
      return;
    }
  }

  forward(zero, qdd, BaseAcceleration::None);
  backward(zero);
  inertialTorques = jointTorques();
  for (int j = 0; j < 6; ++j) inertialTorques[j] = rotorInertias_[j] * qdd[j] + inertialTorques[j];
  forward(qd, zero, gravity ? BaseAcceleration::Gravity : BaseAcceleration::None);
  backward(wrench);
  remainingTorques = jointTorques();

  SplitTorquesMemo::Entry& e = splitMemo_.entries[splitMemo_.next];
  splitMemo_.next = (splitMemo_.next + 1) % SplitTorquesMemo::kEntries;
  e.hash = hash;
  std::memcpy(e.key, key, sizeof key);
  e.inertial = inertialTorques;
  e.remaining = remainingTorques;
  e.valid = true;
}

std::array<math::Vector3d, 7> Dynamics::getInertialForces(const math::Q& q, const math::Vector6d& qd,
                                                          const math::Vector6d& qdd,
                                                          const configuration::PayloadData& payload) {
  solve(q, qd, qdd, payload, Vector6d(), true);
  return F_;
}

std::array<math::Vector3d, 6> Dynamics::getJointMoments(const math::Q& q, const math::Vector6d& qd,
                                                        const math::Vector6d& qdd,
                                                        const configuration::PayloadData& payload,
                                                        const math::Vector6d& wrench, bool gravity) {
  solve(q, qd, qdd, payload, wrench, gravity);
  std::array<Vector3d, 6> out{};
  for (int j = 0; j < 6; ++j) out[j] = jointMoment(j);
  return out;
}

std::array<double, 48> Dynamics::getEquationsOfMotion(const math::Q& q, const math::Vector6d& qd,
                                                      const configuration::PayloadData& payload, bool rotor) {
  std::array<double, 48> out{};
  prepare(q, payload);
  const math::Matrix6d m = massMatrixOfPrepared(rotor);
  const Vector6d zero;
  forward(qd, zero, BaseAcceleration::None);
  backward(zero);
  const Vector6d velocity = jointTorques();
  forward(zero, zero, BaseAcceleration::Gravity);
  backward(zero);
  const Vector6d gravity = jointTorques();
  for (int j = 0; j < 6; ++j) {
    out[j] = gravity[j];
    out[6 + j] = velocity[j];
  }
  for (int i = 0; i < 36; ++i) out[12 + i] = m.data()[i];
  return out;
}

std::array<double, 12> Dynamics::getGravityAndVelocityTorques(const math::Q& q, const math::Vector6d& qd,
                                                              const configuration::PayloadData& payload) {
  const Vector6d zero;
  const Vector6d velocity = getTorques(q, qd, zero, payload, zero, false, false);
  const Vector6d gravity = getTorques(q, zero, zero, payload, zero, true, false);
  std::array<double, 12> out{};
  for (int j = 0; j < 6; ++j) {
    out[j] = gravity[j];
    out[6 + j] = velocity[j];
  }
  return out;
}

math::Vector6d Dynamics::gravityTorques(const math::Q& q, const configuration::PayloadData& payload) {
  const Vector6d zero;
  return getTorques(q, zero, zero, payload, zero, true, false);
}

// ---- mass matrix and inertias --------------------------------------------------

math::Matrix6d Dynamics::massMatrixOfPrepared(bool rotor) {
  math::Matrix6d m;
  const Vector6d zero;
  for (int c = 0; c < 6; ++c) {
    Vector6d unit;
    unit[c] = 1.0;
    forward(zero, unit, BaseAcceleration::None);
    backward(zero);
    for (int i = 0; i < 6; ++i) m(i, c) = jointMoment(i)[2];
  }
  if (rotor)
    for (int i = 0; i < 6; ++i) m(i, i) += rotorInertias_[i];
  return m;
}

math::Matrix6d Dynamics::getMassMatrix(const math::Q& q, const configuration::PayloadData& payload, bool rotor) {
  prepare(q, payload);
  return massMatrixOfPrepared(rotor);
}

double Dynamics::getJointInertia(int i) const {
  double sum = 0.0;
  // Frame b+1 in frame i, for the bodies b = i .. 6 outboard of joint i.
  math::Transform3d chain;
  for (int b = i; b <= 6; ++b) {
    chain = chain * transforms_[b];
    const Vector3d c = chain * params_.centersOfMass[b];
    const math::Rotation3d& r = chain.rotation;
    const math::Matrix3d rotated = r * params_.inertias[b] * r.transpose();
    sum += params_.masses[b] * (c[0] * c[0] + c[1] * c[1]) + rotated(2, 2);
  }
  return sum;
}

math::Vector6d Dynamics::jointInertiasOfPrepared(bool rotor) const {
  Vector6d j;
  for (int i = 5; i >= 0; --i) j[i] = getJointInertia(i) + (rotor ? rotorInertias_[i] : 0.0);
  return j;
}

math::Vector6d Dynamics::getJointInertias(const math::Q& q, const configuration::PayloadData& payload, bool rotor) {
  prepare(q, payload);
  return jointInertiasOfPrepared(rotor);
}

math::Vector6d Dynamics::getJointInertiasWithWristFloor(const math::Q& q, const math::Vector6d& qd,
                                                        const configuration::PayloadData& payload) {
  Vector6d j = getJointInertias(q, payload, false);
  if (!wristInertiaFloor_.enabled) return j;
  const double speed = qd.norm();
  const double slow = 0.1 - speed > 0.0 ? 0.1 - speed : 0.0;
  const double floor = slow / 0.1 * wristInertiaFloor_.firstFactor * wristInertiaFloor_.secondFactor;
  for (int i = 3; i < 6; ++i)
    if (floor > j[i]) j[i] = floor;
  return j;
}

math::Vector6d Dynamics::getAccelerationRatios(const math::Vector6d& accelerations) const {
  Vector6d r;
  for (int i = 0; i < 6; ++i) r[i] = std::fabs(accelerations[i]) / maxAccelerations_[i];
  return r;
}

double Dynamics::getMaxAccelerationRatio(const math::Vector6d& accelerations) const {
  return getAccelerationRatios(accelerations).max();
}

double Dynamics::getMaxAccelerationRatioBetween(const math::Vector6d& earlier, const math::Vector6d& later,
                                                double dt) const {
  Vector6d acc;
  for (int i = 0; i < 6; ++i) acc[i] = (later[i] - earlier[i]) / dt;
  return getMaxAccelerationRatio(acc);
}

// ---- flange and payload -----------------------------------------------------

math::Rotation3d Dynamics::flangeRotation() const {
  math::Rotation3d r = math::Rotation3d::identity();
  for (int j = 0; j < 6; ++j) r = r * transforms_[j].rotation;
  return r;
}

math::Vector6d Dynamics::getFlangeAcceleration(const math::Q& q, const math::Vector6d& qd,
                                               const math::Vector6d& qdd) {
  prepare(q, configuration::PayloadData());
  forward(qd, qdd, BaseAcceleration::Gravity);
  const math::Rotation3d r = flangeRotation();
  Vector6d out;
  out.setTranslation(r * vd_[6]);
  out.setRotation(r * wd_[6]);
  return out;
}

math::Vector6d Dynamics::getPayloadWrench(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                          const configuration::PayloadData& payload) {
  prepare(q, payload);
  forward(qd, qdd, BaseAcceleration::NegatedGravity);
  const double mass = payload.getMass();
  math::Matrix3d inertia = params_.inertias[6];
  if (payload.getInertia().isZero()) {
    const Vector3d& cog = payload.getCenterOfGravity();
    inertia = math::Matrix3d::identity() * (0.4 * mass * cog.dot(cog));
  }
  // The acceleration of the payload's own centre of gravity (frame 7).
  const Vector3d force = a_[7] * mass;
  const Vector3d moment = inertia * wd_[6] + cross(w_[6], inertia * w_[6]);
  Vector6d local;
  local.setTranslation(force);
  local.setRotation(moment);
  return math::rotateVector6(flangeRotation(), local);
}

// ---- torque polynomial ---------------------------------------------------------

TorquePolynomial Dynamics::getTorquePolynomial(const math::Q& q, const math::Vector6d& delta,
                                               const math::Vector6d& qd, const math::Vector6d& qdPrevious, double dt,
                                               const configuration::PayloadData& payload,
                                               const math::Vector6d& wrench, bool gravity) {
  prepare(q, payload);
  transforms_[6] = math::Transform3d();

  // Channel c holds the coefficient of s^c; the angular velocity has no s^2
  // part. The vectors are plain doubles (V3) so that they stay in registers;
  // every sum has the shape and order of the math library's operators (a
  // vector along z adds 0.0 to x and y, as that vector would).
  using Frames = std::array<V3, 8>;
  Frames w0{}, w1{};
  Frames wd[3]{}, vd[3]{}, acc[3]{};
  vd[0][0] = gravity ? load(gravity_) : V3{0.0, 0.0, 0.0};
  const auto accelerationOf = [](const V3& wdk, const V3& wa, const V3& wb, const V3& r) {
    return crossV(wdk, r) + crossV(wa, crossV(wb, r));
  };
  for (int j = 0; j < 6; ++j) {
    const int k = j + 1;
    // R^T * v, which is v^T * R, the same sums.
    const math::Rotation3d& r = transforms_[j].rotation;
    const V3 zqd{0.0, 0.0, qd[j]};
    const V3 zdelta{0.0, 0.0, delta[j]};
    const V3 p = load(pStar_[k]);
    const V3 c = load(params_.centersOfMass[j]);
    w0[k] = timesTransposed(w0[k - 1] + zqd, r);
    w1[k] = timesTransposed(w1[k - 1] + zdelta, r);
    wd[0][k] = timesTransposed(
        (wd[0][k - 1] + crossV(w0[k - 1], zqd)) + V3{0.0, 0.0, (qd[j] - qdPrevious[j]) / dt}, r);
    wd[1][k] = timesTransposed(((wd[1][k - 1] + crossV(w1[k - 1], zqd)) + crossV(w0[k - 1], zdelta)) +
                                   V3{0.0, 0.0, delta[j] / dt},
                               r);
    wd[2][k] = timesTransposed(wd[2][k - 1] + crossV(w1[k - 1], zdelta), r);
    vd[0][k] = timesTransposed(vd[0][k - 1], r) + accelerationOf(wd[0][k], w0[k], w0[k], p);
    vd[1][k] = ((timesTransposed(vd[1][k - 1], r) + crossV(wd[1][k], p)) + crossV(w0[k], crossV(w1[k], p))) +
               crossV(w1[k], crossV(w0[k], p));
    vd[2][k] = timesTransposed(vd[2][k - 1], r) + accelerationOf(wd[2][k], w1[k], w1[k], p);
    acc[0][k] = accelerationOf(wd[0][k], w0[k], w0[k], c) + vd[0][k];
    acc[1][k] =
        ((crossV(wd[1][k], c) + crossV(w0[k], crossV(w1[k], c))) + crossV(w1[k], crossV(w0[k], c))) + vd[1][k];
    acc[2][k] = accelerationOf(wd[2][k], w1[k], w1[k], c) + vd[2][k];
  }
  {
    const V3 c = load(params_.centersOfMass[6]);
    w0[7] = w0[6];
    w1[7] = w1[6];
    for (int ch = 0; ch < 3; ++ch) {
      wd[ch][7] = wd[ch][6];
      vd[ch][7] = vd[ch][6];
    }
    acc[0][7] = accelerationOf(wd[0][7], w0[7], w0[7], c) + vd[0][7];
    acc[1][7] =
        ((crossV(wd[1][7], c) + crossV(w0[7], crossV(w1[7], c))) + crossV(w1[7], crossV(w0[7], c))) + vd[1][7];
    acc[2][7] = accelerationOf(wd[2][7], w1[7], w1[7], c) + vd[2][7];
  }

  Frames force[3]{}, moment[3]{};
  force[0][7] = load(wrench.getTranslation());
  moment[0][7] = load(wrench.getRotation());
  for (int b = 6; b >= 0; --b) {
    const int k = b + 1;
    const math::Rotation3d& r = transforms_[k].rotation;
    const math::Matrix3d& inertia = params_.inertias[b];
    const V3 c = load(params_.centersOfMass[b]);
    const V3 p = load(pStar_[k]);
    const V3 iw0 = times(inertia, w0[k]);
    const V3 iw1 = times(inertia, w1[k]);
    const V3 torque[3] = {
        times(inertia, wd[0][k]) + crossV(w0[k], iw0),
        (times(inertia, wd[1][k]) + crossV(w0[k], iw1)) + crossV(w1[k], iw0),
        times(inertia, wd[2][k]) + crossV(w1[k], iw1),
    };
    for (int ch = 0; ch < 3; ++ch) {
      const V3 inertial = acc[ch][k] * params_.masses[b];
      force[ch][b] = times(r, force[ch][b + 1]) + inertial;
      moment[ch][b] = ((times(r, moment[ch][b + 1]) + crossV(p, force[ch][b])) + crossV(c, inertial)) + torque[ch];
    }
  }

  TorquePolynomial out{};
  for (int ch = 0; ch < 3; ++ch) {
    for (int j = 0; j < 7; ++j) {
      const math::Rotation3d& r = transforms_[j].rotation;
      const V3 f = times(r, force[ch][j]);
      const V3 n = times(r, moment[ch][j]);
      const double fj[3] = {f.x, f.y, f.z};
      const double nj[3] = {n.x, n.y, n.z};
      for (int e = 0; e < 3; ++e) {
        out[21 * ch + 3 * j + e] = fj[e];
        out[63 + 21 * ch + 3 * j + e] = nj[e];
        out[144 + 42 * ch + 6 * j + e] = fj[e];
        out[144 + 42 * ch + 6 * j + 3 + e] = nj[e];
      }
      if (j < 6) {
        double rotorTerm = 0.0;
        if (ch == 0) rotorTerm = rotorInertias_[j] * ((qd[j] - qdPrevious[j]) / dt);
        if (ch == 1) rotorTerm = rotorInertias_[j] * (delta[j] / dt);
        out[126 + 6 * ch + j] = nj[2] + rotorTerm;
      }
    }
  }
  return out;
}

}  // namespace kinematics
