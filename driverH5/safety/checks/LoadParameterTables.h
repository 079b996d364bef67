#pragma once
// safety::LoadParameterTables: the load values of a LoadParameterSet with the
// two plane tables that enclose its force and moment ellipsoids. Each table
// holds 36 plane vectors p, one per fixed unit direction; p describes the
// slab -1 <= p.x <= 1 whose faces touch the ellipsoid, so every point of the
// ellipsoid lies inside every slab and the 2 ms checks need only 36 (or 72)
// dot products. Tables are built when a set is assigned and copied whole
// into the checks; the functions here are pure and allocate nothing.
//
// Force values of exactly (10000, 10000, 10000) mean the force is not
// limited: the force slabs are then not used.

#include <array>

#include "driverH5/safety/checks/Interval.h"
#include "driverH5/safety/checks/LoadParameterSet.h"
#include "math/FixedVector.h"

namespace safety {

using PlaneTable = std::array<math::Vector3d, 36>;

struct LoadParameterTables {
  math::Vector3d forceLimits{10000.0, 10000.0, 10000.0};
  math::Vector3d momentLimits{1000.0, 1000.0, 1000.0};
  double divisor = 1.0;
  PlaneTable forcePlanes{};
  PlaneTable momentPlanes{};
};

// The parts of a flange wrench (force, then moment) that are constant, linear
// and quadratic in the time scale.
struct WrenchDecomposition {
  math::Vector6d w0;
  math::Vector6d w1;
  math::Vector6d w2;
};

// The fixed unit directions u_0 .. u_35 of both tables.
const PlaneTable& tangentDirections();

// Plane k: the outward normal e of the ellipsoid with semi-axes r at its
// point c = r * u_k, scaled so that p.c = 1.
PlaneTable tangentPlaneTable(const math::Vector3d& radii);

// Forces 10000 x3, moments 1000 x3, divisor 1.0 and their planes.
void initDefaultLimits(LoadParameterTables& tables);
// The set's values and planes from values / divisor; the defaults when the
// set's valid flag is clear. A valid set with a load value or divisor that is
// not a positive number would give planes without numbers, which never limit
// anything: it is refused with an error log and the defaults are used.
void initLimits(LoadParameterTables& tables, const LoadParameterSet& set);
// True unless the force values are exactly 10000 each (NaN counts as
// different).
bool isForceLimited(const LoadParameterTables& tables);

// The largest |p.M| over the moment planes and, when the force is limited,
// |p.F| over the force planes; 0 for a zero wrench. Above 1 the wrench
// leaves at least one slab. A wrench with a NaN component gives +infinity
// (not admissible); a NaN plane value never raises the ratio.
double loadRatio(const LoadParameterTables& tables, const math::Vector6d& wrench);

// The squared ellipsoid norm, the larger of the force and the moment part:
// 1 on the surface, below 1 inside.
double ellipsoidRatio(const LoadParameterTables& limits, const math::Vector6d& wrench);
double ellipsoidRatio(const LoadParameterSet& limits, const math::Vector6d& wrench);

// The lowest piece of time scales in [0, 1] at which W0 + s * W1 stays in
// every slab (W2 is not used), tagged with reason 63; empty when the force
// and the moment pieces do not overlap.
Interval loadInterval(const LoadParameterTables& tables, const WrenchDecomposition& wrench);

}  // namespace safety
