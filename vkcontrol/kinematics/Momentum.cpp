#include "vkcontrol/kinematics/Momentum.h"

#include <cstring>

namespace kinematics {

namespace {

// The base-frame mass points of the six links and the point p at angles q:
// the chain of link transforms from the base, each centre of mass taken
// through the chain as far as its link, then p through the chain and t.
struct MassPoints {
  BodyVectors points;
};

// The last few mass-point sets of the calling thread, keyed on every bit
// they are made of: the angles, the links, the centres of mass, t and p. A
// displacement needs the set at the positions before, which the cycle has
// mostly made already as the positions of the cycle before (or of the other
// half of the same check). Plain data, zero-initialised: no allocation.
struct MassPointMemo {
  static constexpr int kKeySize = 6 + 6 * 5 + 6 * 3 + 12 + 3;
  static constexpr int kEntries = 8;
  struct Entry {
    double key[kKeySize];
    double points[7][3];
    bool valid;
  };
  Entry entries[kEntries];
  int next;
};
thread_local MassPointMemo massPointMemo;

MassPoints computeMassPoints(const Links& links, const math::Q& q, const std::array<math::Vector3d, 6>& centers,
                             const math::Transform3d& t, const math::Vector3d& p) {
  MassPoints out{};
  math::Transform3d chain;
  for (int i = 0; i < 6; ++i) {
    chain = chain * links.getLink(i).transform(q.angles[i]);
    out.points[i] = chain * centers[i];
  }
  chain = chain * t;
  out.points[6] = chain * p;
  return out;
}

MassPoints massPointsAt(const Links& links, const math::Q& q, const std::array<math::Vector3d, 6>& centers,
                        const math::Transform3d& t, const math::Vector3d& p) {
  double key[MassPointMemo::kKeySize];
  int n = 0;
  const auto put = [&key, &n](const double* v, int count) {
    std::memcpy(key + n, v, sizeof(double) * static_cast<std::size_t>(count));
    n += count;
  };
  put(q.angles.data(), 6);
  for (int i = 0; i < 6; ++i) {
    const Link& link = links.getLink(i);
    const double values[5] = {link.thetaOffset, link.a, link.d, link.cosAlpha, link.sinAlpha};
    put(values, 5);
  }
  for (int i = 0; i < 6; ++i) put(centers[i].data(), 3);
  put(t.rotation.data(), 9);
  put(t.translation.data(), 3);
  put(p.data(), 3);

  MassPointMemo& memo = massPointMemo;
  MassPoints out;
  for (const MassPointMemo::Entry& e : memo.entries) {
    if (e.valid && std::memcmp(e.key, key, sizeof key) == 0) {
      for (int i = 0; i < 7; ++i) out.points[i] = math::Vector3d(e.points[i][0], e.points[i][1], e.points[i][2]);
      return out;
    }
  }
  out = computeMassPoints(links, q, centers, t, p);
  MassPointMemo::Entry& e = memo.entries[memo.next];
  memo.next = (memo.next + 1) % MassPointMemo::kEntries;
  std::memcpy(e.key, key, sizeof key);
  for (int i = 0; i < 7; ++i)
    for (int r = 0; r < 3; ++r) e.points[i][r] = out.points[i][r];
  e.valid = true;
  return out;
}

}  // namespace

BodyVectors getMassPointDisplacements(const configuration::ILinkConf& linkConf, const Links& links,
                                      const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                                      const math::Vector3d& p) {
  const std::array<math::Vector3d, 6> centers = linkConf.getCentersOfMass();
  // The two chains are independent: each mass point is the same product
  // whichever order they are made in.
  const MassPoints now = massPointsAt(links, qNow, centers, t, p);
  const MassPoints before = massPointsAt(links, qBefore, centers, t, p);
  BodyVectors out{};
  for (int i = 0; i < 7; ++i) out[i] = now.points[i] - before.points[i];
  return out;
}

BodyVectors getMassPointDisplacements(const configuration::ILinkConf& linkConf,
                                      const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                      const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p) {
  return getMassPointDisplacements(linkConf, model.getCalibratedLinks(), qNow, qBefore, t, p);
}

BodyVectors getBodyMomenta(const configuration::ILinkConf& linkConf, const Links& links, const math::Q& qNow,
                           const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p,
                           double payloadMass, double dt) {
  BodyVectors momenta = getMassPointDisplacements(linkConf, links, qNow, qBefore, t, p);
  const math::Vector6d masses = linkConf.getMasses();
  for (int i = 0; i < 7; ++i) {
    const double mass = i < 6 ? masses[i] : payloadMass;
    // Each component divided by dt, then multiplied by the mass.
    momenta[i] = (momenta[i] / dt) * mass;
  }
  return momenta;
}

BodyVectors getBodyMomenta(const configuration::ILinkConf& linkConf, const configuration::RobotKinematicModel& model,
                           const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                           const math::Vector3d& p, double payloadMass, double dt) {
  return getBodyMomenta(linkConf, model.getCalibratedLinks(), qNow, qBefore, t, p, payloadMass, dt);
}

math::Vector3d computeTotalMomentum(const configuration::ILinkConf& linkConf,
                                    const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                    const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p,
                                    double payloadMass, double dt) {
  const BodyVectors momenta = getBodyMomenta(linkConf, model, qNow, qBefore, t, p, payloadMass, dt);
  math::Vector3d sum;
  for (const math::Vector3d& m : momenta) sum += m;
  return sum;
}

double computeMomentum(const configuration::ILinkConf& linkConf, const configuration::RobotKinematicModel& model,
                       const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                       const math::Vector3d& p, double payloadMass, double dt) {
  const BodyVectors momenta = getBodyMomenta(linkConf, model, qNow, qBefore, t, p, payloadMass, dt);
  double sum = 0.0;
  for (const math::Vector3d& m : momenta) sum += m.norm();
  return sum;
}

}  // namespace kinematics
