#pragma once
// The numerical functions of a fit on a measurement set: the two objective
// pairs the minimiser receives (the cost with its prior term, and the plain
// sum of the measurements' squared errors), the Jacobian of the stacked
// error vectors, the parameter uncertainties and the robust weights from the
// median absolute deviation of the errors.
//
// Every derivative is a central difference with step 1e-6, written as
// f(x + h)/2h - f(x - h)/2h. Every function binds the parameters through
// the first measurement of the set; none of them leaves a parameter bound to
// a vector of its own: the cost functions leave them bound to the caller's
// x, the gradients bind the caller's x again before they return, and the
// Jacobian leaves them unlinked with the values they had before.

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "math/MatrixMN.h"
#include "math/VectorNd.h"

namespace calibGeneral {

// The set's cost at x (context: the measurements set): binds x, then
// n * P * lambda + S, with S the sum of error2 over the n measurements and P
// the sum over priors whose parameter's tolerance is not 0 of
// (target - current value)^2 / tolerance. An empty set throws
// std::out_of_range.
double costFunction(const math::VectorNd& x, void* set);
// Its central-difference gradient into g (resized to x's size when needed).
void costGradient(const math::VectorNd& x, void* set, math::VectorNd& g);

// The plain sum of error2 at x (context: the measurements set); binds x. An
// empty set throws std::out_of_range.
double measurementSumCost(const math::VectorNd& x, void* set);
void centralDifferenceGradient(const math::VectorNd& x, void* set, math::VectorNd& g);

// k * m rows (k the length of the first measurement's error vector, rows
// i * k .. i * k + k - 1 for measurement i) and one column per selected
// parameter. An empty set writes its log entry and throws the math
// library's zero-size error, as does a set with no selected parameter.
math::MatrixMN calcJacobian_ErrorVector(measurements& set);

// sigma * sqrt(diag((J^T J)^-1)) per selected parameter, from the singular
// value decomposition of the Jacobian J = U diag(w) V^T:
// u_i = sigma * sqrt(sum_j (V_ij / w_j)^2). No threshold on small singular
// values: a parameter whose direction meets a zero singular value gets an
// infinite uncertainty (also where J has fewer rows than columns).
math::VectorNd calcUncertainties(measurements& set, double sigma);

// One MAD factor per error component (1.48 times the median absolute
// deviation from the median; the median is the element at floor(m/2) of the
// sorted values), and every measurement's weights replaced by the robust
// weights: 1 where |e| is within 1.345 times the factor, else that
// threshold over |e|. An empty set gives no factors and changes nothing.
calibUtil::vector<double> calcMADFactors(measurements& set);

}  // namespace calibGeneral
