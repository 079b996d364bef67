#pragma once
// The decomposition steps shared by the 6x6, the 6x2 and the dynamic-size
// singular value decomposition. Element access goes through callables so
// that fixed matrices use plain arrays and dynamic matrices use their
// bounds-checked accessors; the order of every operation is the same.

#include <cmath>
#include <limits>

#include "math/Constants.h"

namespace math {
// The hypotenuse rule of the decomposition (math/Svd.h); inline, the
// sweeps call it for every rotation.
inline double hypot(const double& a, const double& b) {
    if (a == 0.0) return std::fabs(b);
    const double r = b / a;
    const double q = r * r;
    // With |a| far below |b| (a subnormal a, say) the square of the ratio
    // overflows and the rule would give +infinity for two finite values:
    // then the ratio is taken the other way round. Every other input keeps
    // the rule's own rounding.
    if (std::isinf(q) && std::isfinite(b)) {
        const double t = a / b;
        return std::fabs(b) * std::sqrt(t * t + 1.0);
    }
    return std::fabs(a) * std::sqrt(q + 1.0);
}
}  // namespace math

namespace math::detail {

inline int svdMaxSweeps(int p) { return 75 * p; }

// W(i, j): working copy of A (m x n). U(i, j): m x nu, zero on entry.
// S(i), E(i): n (or more) values, E zero on entry. V(i, j): n x n.
// WORK(i): m values, zero on entry. Returns false when the sweeps did not
// converge within the bound (the outputs are then not meaningful).
template <class WF, class UF, class SF, class VF, class EF, class KF>
bool svdSteps(int m, int n, WF&& W, UF&& U, SF&& S, VF&& V, EF&& E, KF&& WORK) {
    const int nu = m < n ? m : n;
    const int nct = (m - 1) < n ? (m - 1) : n;
    int nrt = (n - 2) < m ? (n - 2) : m;
    if (nrt < 0) nrt = 0;
    int p = n < (m + 1) ? n : (m + 1);

    // Bidiagonalisation.
    const int kmax = nct > nrt ? nct : nrt;
    for (int k = 0; k < kmax; ++k) {
        if (k < nct) {
            S(k) = 0.0;
            for (int i = k; i < m; ++i) S(k) = math::hypot(S(k), W(i, k));
            if (S(k) != 0.0) {
                if (W(k, k) < 0.0) S(k) = -S(k);
                for (int i = k; i < m; ++i) W(i, k) /= S(k);
                W(k, k) += 1.0;
            }
            S(k) = -S(k);
        }
        for (int j = k + 1; j < n; ++j) {
            if (k < nct && S(k) != 0.0) {
                double t = 0.0;
                for (int i = k; i < m; ++i) t += W(i, k) * W(i, j);
                t = -t / W(k, k);
                for (int i = k; i < m; ++i) W(i, j) += t * W(i, k);
            }
            E(j) = W(k, j);
        }
        if (k < nct) {
            for (int i = k; i < m; ++i) U(i, k) = W(i, k);
        }
        if (k < nrt) {
            E(k) = 0.0;
            for (int i = k + 1; i < n; ++i) E(k) = math::hypot(E(k), E(i));
            if (E(k) != 0.0) {
                if (E(k + 1) < 0.0) E(k) = -E(k);
                for (int i = k + 1; i < n; ++i) E(i) /= E(k);
                E(k + 1) += 1.0;
            }
            E(k) = -E(k);
            if (k + 1 < m && E(k) != 0.0) {
                for (int i = k + 1; i < m; ++i) WORK(i) = 0.0;
                for (int j = k + 1; j < n; ++j)
                    for (int i = k + 1; i < m; ++i) WORK(i) += E(j) * W(i, j);
                for (int j = k + 1; j < n; ++j) {
                    const double t = -E(j) / E(k + 1);
                    for (int i = k + 1; i < m; ++i) W(i, j) += t * WORK(i);
                }
            }
            for (int i = k + 1; i < n; ++i) V(i, k) = E(i);
        }
    }

    // Final bidiagonal.
    if (nct < n) S(nct) = W(nct, nct);
    if (m < p) S(p - 1) = 0.0;
    if (nrt + 1 < p) E(nrt) = W(nrt, p - 1);
    E(p - 1) = 0.0;

    // Generate U.
    for (int j = nct; j < nu; ++j) {
        for (int i = 0; i < m; ++i) U(i, j) = 0.0;
        U(j, j) = 1.0;
    }
    for (int k = nct - 1; k >= 0; --k) {
        if (S(k) != 0.0) {
            for (int j = k + 1; j < nu; ++j) {
                double t = 0.0;
                for (int i = k; i < m; ++i) t += U(i, k) * U(i, j);
                t = -t / U(k, k);
                for (int i = k; i < m; ++i) U(i, j) += t * U(i, k);
            }
            for (int i = k; i < m; ++i) U(i, k) = -U(i, k);
            U(k, k) = 1.0 + U(k, k);
            for (int i = 0; i < k - 1; ++i) U(i, k) = 0.0;
        } else {
            for (int i = 0; i < m; ++i) U(i, k) = 0.0;
            U(k, k) = 1.0;
        }
    }

    // Generate V.
    for (int k = n - 1; k >= 0; --k) {
        if (k < nrt && E(k) != 0.0) {
            for (int j = k + 1; j < nu; ++j) {
                double t = 0.0;
                for (int i = k + 1; i < n; ++i) t += V(i, k) * V(i, j);
                t = -t / V(k + 1, k);
                for (int i = k + 1; i < n; ++i) V(i, j) += t * V(i, k);
            }
        }
        for (int i = 0; i < n; ++i) V(i, k) = 0.0;
        V(k, k) = 1.0;
    }

    // Iteration. The number of passes is bounded: with non-finite values the
    // negligibility tests never succeed and the sweeps would not end.
    const int pp = p - 1;
    const double eps = SVD_EPS;
    int passes = 0;
    const int maxPasses = svdMaxSweeps(p);
    while (p > 0) {
        if (++passes > maxPasses) return false;
        int k;
        for (k = p - 2; k >= 0; --k) {
            if (std::fabs(E(k)) <= eps * (std::fabs(S(k)) + std::fabs(S(k + 1)))) {
                E(k) = 0.0;
                break;
            }
        }
        int kase;
        if (k == p - 2) {
            kase = 4;
        } else {
            int ks;
            for (ks = p - 1; ks > k; --ks) {
                const double t = (ks != p ? std::fabs(E(ks)) : 0.0) + (ks != k + 1 ? std::fabs(E(ks - 1)) : 0.0);
                if (std::fabs(S(ks)) <= eps * t) {
                    S(ks) = 0.0;
                    break;
                }
            }
            if (ks == k) {
                kase = 3;
            } else if (ks == p - 1) {
                kase = 1;
            } else {
                kase = 2;
                k = ks;
            }
        }
        ++k;

        switch (kase) {
            case 1: {  // Deflate a negligible s[p - 1].
                double f = E(p - 2);
                E(p - 2) = 0.0;
                for (int j = p - 2; j >= k; --j) {
                    double t = math::hypot(S(j), f);
                    const double cs = S(j) / t;
                    const double sn = f / t;
                    S(j) = t;
                    if (j != k) {
                        f = -sn * E(j - 1);
                        E(j - 1) = cs * E(j - 1);
                    }
                    for (int i = 0; i < n; ++i) {
                        t = cs * V(i, j) + sn * V(i, p - 1);
                        V(i, p - 1) = -sn * V(i, j) + cs * V(i, p - 1);
                        V(i, j) = t;
                    }
                }
            } break;
            case 2: {  // Split at a negligible s[k - 1].
                double f = E(k - 1);
                E(k - 1) = 0.0;
                for (int j = k; j < p; ++j) {
                    double t = math::hypot(S(j), f);
                    const double cs = S(j) / t;
                    const double sn = f / t;
                    S(j) = t;
                    f = -sn * E(j);
                    E(j) = cs * E(j);
                    for (int i = 0; i < m; ++i) {
                        t = cs * U(i, j) + sn * U(i, k - 1);
                        U(i, k - 1) = -sn * U(i, j) + cs * U(i, k - 1);
                        U(i, j) = t;
                    }
                }
            } break;
            case 3: {  // One QR sweep.
                double scale = std::fabs(S(p - 1));
                if (std::fabs(S(p - 2)) > scale || std::isnan(std::fabs(S(p - 2)))) scale = std::fabs(S(p - 2));
                if (std::fabs(E(p - 2)) > scale || std::isnan(std::fabs(E(p - 2)))) scale = std::fabs(E(p - 2));
                if (std::fabs(S(k)) > scale || std::isnan(std::fabs(S(k)))) scale = std::fabs(S(k));
                if (std::fabs(E(k)) > scale || std::isnan(std::fabs(E(k)))) scale = std::fabs(E(k));
                const double sp = S(p - 1) / scale;
                const double spm1 = S(p - 2) / scale;
                const double epm1 = E(p - 2) / scale;
                const double sk = S(k) / scale;
                const double ek = E(k) / scale;
                const double b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0;
                const double c = (sp * epm1) * (sp * epm1);
                double shift = 0.0;
                if (b != 0.0 || c != 0.0) {
                    shift = std::sqrt(b * b + c);
                    if (b < 0.0) shift = -shift;
                    shift = c / (b + shift);
                }
                double f = (sk + sp) * (sk - sp) + shift;
                double g = sk * ek;
                for (int j = k; j < p - 1; ++j) {
                    double t = math::hypot(f, g);
                    double cs = f / t;
                    double sn = g / t;
                    if (j != k) E(j - 1) = t;
                    f = cs * S(j) + sn * E(j);
                    E(j) = cs * E(j) - sn * S(j);
                    g = sn * S(j + 1);
                    S(j + 1) = cs * S(j + 1);
                    for (int i = 0; i < n; ++i) {
                        t = cs * V(i, j) + sn * V(i, j + 1);
                        V(i, j + 1) = -sn * V(i, j) + cs * V(i, j + 1);
                        V(i, j) = t;
                    }
                    t = math::hypot(f, g);
                    cs = f / t;
                    sn = g / t;
                    S(j) = t;
                    f = cs * E(j) + sn * S(j + 1);
                    S(j + 1) = -sn * E(j) + cs * S(j + 1);
                    g = sn * E(j + 1);
                    E(j + 1) = cs * E(j + 1);
                    if (j < m - 1) {
                        for (int i = 0; i < m; ++i) {
                            t = cs * U(i, j) + sn * U(i, j + 1);
                            U(i, j + 1) = -sn * U(i, j) + cs * U(i, j + 1);
                            U(i, j) = t;
                        }
                    }
                }
                E(p - 2) = f;
            } break;
            case 4: {  // Convergence of s[k].
                if (S(k) <= 0.0) {
                    S(k) = (S(k) < 0.0 ? -S(k) : 0.0);
                    for (int i = 0; i <= pp; ++i) V(i, k) = -V(i, k);
                }
                // A comparison with NaN counts as smaller: the swap happens.
                while (k < pp && !(S(k) >= S(k + 1))) {
                    double t = S(k);
                    S(k) = S(k + 1);
                    S(k + 1) = t;
                    if (k < n - 1) {
                        for (int i = 0; i < n; ++i) {
                            t = V(i, k + 1);
                            V(i, k + 1) = V(i, k);
                            V(i, k) = t;
                        }
                    }
                    if (k < m - 1) {
                        for (int i = 0; i < m; ++i) {
                            t = U(i, k + 1);
                            U(i, k + 1) = U(i, k);
                            U(i, k) = t;
                        }
                    }
                    ++k;
                }
                --p;
            } break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace math::detail
