#include "driverH5/safety/checks/LoadParameterTables.h"

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/QuadraticBand.h"
#include "utility/Log.h"

namespace safety {

namespace {

// Unit directions spread over the sphere; both plane tables are built from
// them, so plane k of a table always belongs to direction k.
const PlaneTable kDirections = {{
    math::Vector3d{0.653415366865299, -0.172743886632173, -0.737026395711509},
    math::Vector3d{0.601653216107445, -0.677266942129303, -0.423465342910598},
    math::Vector3d{0.932370802333644, 0.101027713713451, -0.347099536181698},
    math::Vector3d{0.208634287093001, -0.369306581934882, -0.905585105215831},
    math::Vector3d{0.814266449658431, -0.575711995444629, 0.074336042817844},
    math::Vector3d{0.573313421780783, 0.425352528601884, -0.700276336040275},
    math::Vector3d{0.081904839132362, -0.858988292230328, -0.505401534562297},
    math::Vector3d{0.977151200607412, 0.079775086276154, 0.197006260715555},
    math::Vector3d{-0.015547879384726, 0.123277112855997, -0.992250480923303},
    math::Vector3d{0.382188264334055, -0.905009639313687, 0.186787803013558},
    math::Vector3d{0.69601826467114, 0.684932480551177, -0.215467102663459},
    math::Vector3d{-0.351409439267326, -0.569585995504116, -0.74302301425959},
    math::Vector3d{0.753738908083263, -0.282989290942763, 0.593122853760637},
    math::Vector3d{0.037899109562838, 0.659211908634384, -0.751001542614232},
    math::Vector3d{-0.17841145462676, -0.983943817595911, -0.004890467538693},
    math::Vector3d{0.734237498263265, 0.565525680102603, 0.375600853684586},
    math::Vector3d{-0.5471690891891866, 5.30200354384905e-05, -0.8370220935105304},
    math::Vector3d{0.284309289749166, -0.666796007727235, 0.688876848095031},
    math::Vector3d{0.201364127281006, 0.951436827787557, -0.232852852621368},
    math::Vector3d{-0.651027025030737, -0.702285245612369, -0.288026468358036},
    math::Vector3d{0.540617438907663, 0.181634329175277, 0.821426658450994},
    math::Vector3d{-0.504400974301454, 0.58376484361384, -0.63623758493526},
    math::Vector3d{-0.290387675222327, -0.807189026312839, 0.513926914919916},
    math::Vector3d{0.275241984972189, 0.886048785153265, 0.373040748494037},
    math::Vector3d{-0.891575974978103, -0.158896098074949, -0.424080547606702},
    math::Vector3d{0.108548562351367, -0.213396354820031, 0.970916683017124},
    math::Vector3d{-0.357767104143432, 0.919322259316629, -0.163857507358652},
    math::Vector3d{-0.77090510826837, -0.584197178675791, 0.253808925124745},
    math::Vector3d{0.109431064637289, 0.557043105119824, 0.82324226150679},
    math::Vector3d{-0.887323377385927, 0.386953000238964, -0.250847761701185},
    math::Vector3d{-0.424938213566564, -0.338393598049397, 0.839593525135848},
    math::Vector3d{-0.322917008677054, 0.863679388579566, 0.387017466336973},
    math::Vector3d{-0.979927574832752, -0.082728769869495, 0.181377779009122},
    math::Vector3d{-0.334045716839309, 0.249635380097982, 0.908898033920553},
    math::Vector3d{-0.77502795993702, 0.575656420468135, 0.260674791434988},
    math::Vector3d{-0.779123785457199, 0.099069384174773, 0.618992232628226},
}};

bool isPositiveFinite(double x) { return std::isfinite(x) && x > 0.0; }

// Semi-axes and divisor that give finite planes.
bool isBuildable(const LoadParameterSet& set) {
  if (!isPositiveFinite(set.divisor)) return false;
  for (double v : set.loadValues)
    if (!isPositiveFinite(v)) return false;
  return true;
}

math::Vector3d part(const math::Vector6d& w, int offset) {
  return math::Vector3d(w[offset], w[offset + 1], w[offset + 2]);
}

double slabRatio(const PlaneTable& planes, const math::Vector3d& x, double start) {
  double r = start;
  for (const math::Vector3d& p : planes) {
    const double v = std::fabs(p.dot(x));
    if (v > r) r = v;  // a NaN never replaces the kept value
  }
  return r;
}

Interval slabInterval(const PlaneTable& planes, const math::Vector3d& x0, const math::Vector3d& x1) {
  QuadraticBand36 band;
  std::array<double, 36> upper;
  std::array<double, 36> lower;
  for (std::size_t k = 0; k < 36; ++k) {
    band.c[k] = planes[k].dot(x0);
    band.b[k] = planes[k].dot(x1);
    band.a[k] = 0.0;
    upper[k] = 1.0;
    lower[k] = -1.0;
  }
  return solveQuadraticBand36(band, upper, lower);
}

double squaredNorm(const math::Vector3d& x, const math::Vector3d& limits, double divisor) {
  double e = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double q = x[k] / (limits[k] / divisor);
    e += q * q;
  }
  return e;
}

double ellipsoidRatioOf(const math::Vector3d& forceLimits, const math::Vector3d& momentLimits, double divisor,
                        const math::Vector6d& wrench) {
  const double eF = squaredNorm(part(wrench, 0), forceLimits, divisor);
  const double eM = squaredNorm(part(wrench, 3), momentLimits, divisor);
  return eM > eF ? eM : eF;
}

}  // namespace

const PlaneTable& tangentDirections() { return kDirections; }

PlaneTable tangentPlaneTable(const math::Vector3d& r) {
  PlaneTable planes;
  for (std::size_t k = 0; k < 36; ++k) {
    const math::Vector3d& u = kDirections[k];
    const math::Vector3d c(r[0] * u[0], r[1] * u[1], r[2] * u[2]);
    math::Vector3d e(c[0] / (r[0] * r[0]), c[1] / (r[1] * r[1]), c[2] / (r[2] * r[2]));
    const double h = e.norm();
    if (h != 0.0) e = e / h;
    const double d = e.dot(c);
    planes[k] = e / d;
  }
  return planes;
}

void initDefaultLimits(LoadParameterTables& tables) {
  tables.forceLimits = math::Vector3d(10000.0, 10000.0, 10000.0);
  tables.momentLimits = math::Vector3d(1000.0, 1000.0, 1000.0);
  tables.divisor = 1.0;
  tables.forcePlanes = tangentPlaneTable(tables.forceLimits);
  tables.momentPlanes = tangentPlaneTable(tables.momentLimits);
}

void initLimits(LoadParameterTables& tables, const LoadParameterSet& set) {
  if (!set.valid) {
    initDefaultLimits(tables);
    return;
  }
  // A zero, negative or missing semi-axis (or divisor) would give planes
  // without numbers, which never limit anything and would hide the fault.
  // Such a set is refused loudly and the tables keep their defaults.
  if (!isBuildable(set)) {
    utility::log(utility::LOG_ERROR,
                 "Load parameter set with a non-positive value or divisor ignored; default load tables used");
    initDefaultLimits(tables);
    return;
  }
  const std::array<double, 6>& v = set.loadValues;
  tables.forceLimits = math::Vector3d(v[0], v[1], v[2]);
  tables.momentLimits = math::Vector3d(v[3], v[4], v[5]);
  tables.divisor = set.divisor;
  tables.forcePlanes = tangentPlaneTable(tables.forceLimits / set.divisor);
  tables.momentPlanes = tangentPlaneTable(tables.momentLimits / set.divisor);
}

bool isForceLimited(const LoadParameterTables& tables) {
  const math::Vector3d& f = tables.forceLimits;
  return !(f[0] == 10000.0 && f[1] == 10000.0 && f[2] == 10000.0);
}

double loadRatio(const LoadParameterTables& tables, const math::Vector6d& wrench) {
  // A component without a number would compare as inside every slab: such a
  // load is not admissible.
  for (const double w : wrench)
    if (std::isnan(w)) return std::numeric_limits<double>::infinity();
  double r = slabRatio(tables.momentPlanes, part(wrench, 3), 0.0);
  if (isForceLimited(tables)) r = slabRatio(tables.forcePlanes, part(wrench, 0), r);
  return r;
}

double ellipsoidRatio(const LoadParameterTables& limits, const math::Vector6d& wrench) {
  return ellipsoidRatioOf(limits.forceLimits, limits.momentLimits, limits.divisor, wrench);
}

double ellipsoidRatio(const LoadParameterSet& limits, const math::Vector6d& wrench) {
  const std::array<double, 6>& v = limits.loadValues;
  return ellipsoidRatioOf(math::Vector3d(v[0], v[1], v[2]), math::Vector3d(v[3], v[4], v[5]), limits.divisor,
                          wrench);
}

Interval loadInterval(const LoadParameterTables& tables, const WrenchDecomposition& wrench) {
  const Interval moment = slabInterval(tables.momentPlanes, part(wrench.w0, 3), part(wrench.w1, 3));
  if (!isForceLimited(tables)) return moment.tagged(63);
  const Interval force = slabInterval(tables.forcePlanes, part(wrench.w0, 0), part(wrench.w1, 0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!moment.isValid() || !force.isValid() || moment.getLower() > force.getUpper() ||
      force.getLower() > moment.getUpper()) {
    return Interval(Interval::Bounds{nan, nan}, 63);
  }
  return Interval(std::fmax(moment.getLower(), force.getLower()), std::fmin(moment.getUpper(), force.getUpper()),
                  63);
}

}  // namespace safety
