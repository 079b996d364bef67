// Timing of the hot math operations, each beside the same operation in
// Eigen 3.4 as the reference; the "Ratio_" runs time both of a pair in the
// same run and report ours/Eigen as the counter "ratio" (below 1: ours is
// faster). The accuracy of our 6x6 decomposition against Eigen's JacobiSVD on
// 1000 random matrices is reported as counters of the "SvdAccuracy" run.

#include <benchmark/benchmark.h>

#include "bench/BenchRatio.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "math/Math.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <chrono>

namespace {

// Each of six math operations runs on fixed inputs in three forms: ours alone, Eigen alone, and
// both handed as lambdas to ratioRun. The matrix runs read samples() and eigenSamples(), which
// hold the same 64 matrices, and the other runs build both sides from the same literals, so the
// two libraries start from equal inputs. Results go through DoNotOptimize, since the compiler
// could otherwise drop a computation nobody reads. SvdAccuracy stands apart: it draws its own
// matrices and reports error maxima. The generator here is seeded by its argument, so a seed gives
// the same matrices on every run.
std::vector<math::Matrix6d> randomMatrices(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<math::Matrix6d> out(count);
    for (auto& m : out)
        for (int i = 0; i < 36; ++i) m.data()[i] = u(rng);
    return out;
}

const std::vector<math::Matrix6d>& samples() {
    // Built on the first call and kept until exit. The count must not drop below 64, because
    // callers index with & 63 and no bounds check.
    static const std::vector<math::Matrix6d> s = randomMatrices(64, 1);
    return s;
}

void Svd6x6(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        math::Matrix6d u, v;
        math::Vector6d s;
        // The mask cycles through the 64 matrices: after index 63 comes 64 & 63 = 0. It only works
        // as a modulo because 64 is a power of two.
        math::singularValueDecomposition(samples()[i++ & 63], u, s, v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(Svd6x6);

void PseudoInverse6x6(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(math::pseudoInverse(samples()[i++ & 63]));
}
BENCHMARK(PseudoInverse6x6);

void TransformCompose(benchmark::State& state) {
    const math::Transform3d a(math::Vector6d(0.1, 0.2, 0.3, 0.4, -0.5, 0.6));
    math::Transform3d b(math::Vector6d(-0.3, 0.1, 0.2, 0.2, 0.1, -0.7));
    for (auto _ : state) {
        // Each product is the input of the next one, so the compiler cannot compute a * b once and
        // reuse it. The time is that of a dependent chain.
        benchmark::DoNotOptimize(b = a * b);
    }
}
BENCHMARK(TransformCompose);

void TransformInverse(benchmark::State& state) {
    math::Transform3d a(math::Vector6d(0.1, 0.2, 0.3, 0.4, -0.5, 0.6));
    for (auto _ : state) {
        // Feeding the result back makes a alternate between the pose and its inverse, up to
        // rounding, so its values stay bounded however long the run is.
        benchmark::DoNotOptimize(a = a.inverse());
    }
}
BENCHMARK(TransformInverse);

void QuaternionSlerp(benchmark::State& state) {
    const math::Quaternion a = math::Quaternion().fromRotationVector(math::Vector3d(0.1, 0.2, 0.3));
    const math::Quaternion b = math::Quaternion().fromRotationVector(math::Vector3d(-0.4, 0.5, 0.6));
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(math::Quaternion::slerp(a, b, t));
        // t sweeps the arc in steps of 0.001 and returns to 0 once it has reached 1, so the time
        // is an average over the whole range and not that of one fixed t.
        t = t < 1.0 ? t + 0.001 : 0.0;
    }
}
BENCHMARK(QuaternionSlerp);

void RotationVectorToMatrix(benchmark::State& state) {
    math::Vector3d v(0.3, -0.2, 0.9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(math::rotationVectorToMatrix(v));
        // The tiny step gives every pass a new input, so no result can be reused, while the angle
        // hardly moves: a million passes add only 0.001 to v[0].
        v[0] += 1e-9;
    }
}
BENCHMARK(RotationVectorToMatrix);

using EMat6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;

// The rotation of a rotation vector, and the rigid transform of a pose
// [x, y, z, rx, ry, rz], as math::Transform3d(pose) reads it.
Eigen::AngleAxisd eigenRotation(const Eigen::Vector3d& rotationVector) {
    // The length is the angle and the direction is the axis: (0.1, 0.2, 0.3) turns by about 0.374
    // rad. For a zero vector normalized() returns zero, and angle 0 then gives the identity.
    return Eigen::AngleAxisd(rotationVector.norm(), rotationVector.normalized());
}

Eigen::Isometry3d eigenPose(double x, double y, double z, double rx, double ry, double rz) {
    // The order matters: a point is rotated first and then shifted, so x, y, z stay the
    // translation of the result unrotated.
    return Eigen::Translation3d(x, y, z) * eigenRotation(Eigen::Vector3d(rx, ry, rz));
}

const std::vector<EMat6>& eigenSamples() {
    static const std::vector<EMat6> s = [] {
        std::vector<EMat6> out;
        // Map reads the 36 doubles in place as row-major, and push_back copies them, so these
        // matrices do not depend on the storage of samples() afterwards.
        for (const auto& m : samples()) out.push_back(Eigen::Map<const EMat6>(m.data()));
        return out;
    }();
    return s;
}

void Eigen_Svd6x6(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        // The constructor does the whole decomposition. Both full bases are requested because our
        // function also fills u and v; singular values alone would be less work.
        Eigen::JacobiSVD<EMat6> svd(eigenSamples()[i++ & 63], Eigen::ComputeFullU | Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.singularValues());
    }
}
BENCHMARK(Eigen_Svd6x6);

void Eigen_PseudoInverse6x6(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        Eigen::JacobiSVD<EMat6> svd(eigenSamples()[i++ & 63], Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix<double, 6, 1> inv;
        // Singular values below the absolute cutoff 1e-8 are treated as zero, which avoids a
        // division by almost nothing: 0.5 becomes 2, while 1e-9 becomes 0 and not 1e9.
        for (int k = 0; k < 6; ++k) inv(k) = svd.singularValues()(k) < 1e-8 ? 0.0 : 1.0 / svd.singularValues()(k);
        // With A = U S V^T the pseudo-inverse is V S^+ U^T. Assigning to a concrete EMat6 forces
        // Eigen's lazy product to be evaluated inside the timed loop.
        EMat6 p = svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(Eigen_PseudoInverse6x6);

void Eigen_TransformCompose(benchmark::State& state) {
    const Eigen::Isometry3d a = eigenPose(0.1, 0.2, 0.3, 0.4, -0.5, 0.6);
    Eigen::Isometry3d b = eigenPose(-0.3, 0.1, 0.2, 0.2, 0.1, -0.7);
    for (auto _ : state) {
        b = a * b;
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(Eigen_TransformCompose);

void Eigen_TransformInverse(benchmark::State& state) {
    Eigen::Isometry3d a = eigenPose(0.1, 0.2, 0.3, 0.4, -0.5, 0.6);
    for (auto _ : state) {
        // The Isometry hint lets Eigen transpose the rotation part instead of running a general
        // 3x3 inverse. It is valid only while that part stays orthonormal.
        a = a.inverse(Eigen::Isometry);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(Eigen_TransformInverse);

void Eigen_QuaternionSlerp(benchmark::State& state) {
    const Eigen::Quaterniond a(eigenRotation(Eigen::Vector3d(0.1, 0.2, 0.3)));
    const Eigen::Quaterniond b(eigenRotation(Eigen::Vector3d(-0.4, 0.5, 0.6)));
    double t = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.slerp(t, b));
        t = t < 1.0 ? t + 0.001 : 0.0;
    }
}
BENCHMARK(Eigen_QuaternionSlerp);

void Eigen_RotationVectorToMatrix(benchmark::State& state) {
    Eigen::Vector3d v(0.3, -0.2, 0.9);
    for (auto _ : state) {
        const double angle = v.norm();
        // Dividing by angle needs a non-zero vector. The start has length about 0.97 and v[0] only
        // grows, so that holds here.
        Eigen::Matrix3d m = Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
        benchmark::DoNotOptimize(m);
        v[0] += 1e-9;
    }
}
BENCHMARK(Eigen_RotationVectorToMatrix);

// Accuracy: largest relative difference of the singular values and largest
// reconstruction error |A - U S V^T| of ours, beside Eigen's reconstruction
// error, over 1000 random matrices.
void SvdAccuracy(benchmark::State& state) {
    const std::vector<math::Matrix6d> ms = randomMatrices(1000, 2024);
    // Running maxima over all matrices, kept outside the loop so that the counters can be set
    // after it.
    double maxSigmaRel = 0, maxOurRecon = 0, maxEigenRecon = 0;
    for (auto _ : state) {
        for (const auto& m : ms) {
            math::Matrix6d u, v;
            math::Vector6d s;
            math::singularValueDecomposition(m, u, s, v);
            const EMat6 em = Eigen::Map<const EMat6>(m.data());
            Eigen::JacobiSVD<EMat6> svd(em, Eigen::ComputeFullU | Eigen::ComputeFullV);
            // Values are compared by index, so s must be in descending order as Eigen's are. The
            // difference is divided by the largest singular value, not by its own, so that a
            // nearly zero one does not inflate the result: 3e-15 against a largest value of 3
            // counts as 1e-15.
            for (int k = 0; k < 6; ++k)
                maxSigmaRel = std::max(maxSigmaRel, std::fabs(s[k] - svd.singularValues()(k)) / svd.singularValues()(0));
            math::Matrix6d d;
            // Only the diagonal is written; the product below relies on the other elements of a
            // new Matrix6d being zero.
            for (int k = 0; k < 6; ++k) d(k, k) = s[k];
            const math::Matrix6d back = u * d * v.transpose();
            for (int k = 0; k < 36; ++k) maxOurRecon = std::max(maxOurRecon, std::fabs(back.data()[k] - m.data()[k]));
            const EMat6 eback = svd.matrixU() * svd.singularValues().asDiagonal() * svd.matrixV().transpose();
            // The same measure as for ours, the largest absolute element difference, so the two
            // reconstruction counters can be compared directly.
            maxEigenRecon = std::max(maxEigenRecon, (eback - em).cwiseAbs().maxCoeff());
        }
    }
    state.counters["maxSigmaRelDiff"] = maxSigmaRel;
    state.counters["maxReconErrOurs"] = maxOurRecon;
    state.counters["maxReconErrEigen"] = maxEigenRecon;
}
// The matrices are fixed, so a second pass would only find the same maxima again.
BENCHMARK(SvdAccuracy)->Iterations(1);

// ours/Eigen of one pair, timed in alternating batches.
template <class Ours, class Reference>
void ratioRun(benchmark::State& state, Ours ours, Reference reference) {
    // The Ratio_ runs all pass through here and so share the same settings, which keeps their
    // ratios comparable with each other.
    vkbench::ratioRun(state, ours, reference, 256, "eigenNs");
}

void Ratio_Svd6x6(benchmark::State& state) {
    ratioRun(
        state,
        [](int i) {
            math::Matrix6d u, v;
            math::Vector6d s;
            // The mask keeps the index within the 64 samples whatever count arrives in i.
            math::singularValueDecomposition(samples()[i & 63], u, s, v);
            benchmark::DoNotOptimize(s);
        },
        [](int i) {
            Eigen::JacobiSVD<EMat6> svd(eigenSamples()[i & 63], Eigen::ComputeFullU | Eigen::ComputeFullV);
            benchmark::DoNotOptimize(svd.singularValues());
        });
}
BENCHMARK(Ratio_Svd6x6);

void Ratio_PseudoInverse6x6(benchmark::State& state) {
    ratioRun(
        state, [](int i) { benchmark::DoNotOptimize(math::pseudoInverse(samples()[i & 63])); },
        [](int i) {
            Eigen::JacobiSVD<EMat6> svd(eigenSamples()[i & 63], Eigen::ComputeFullU | Eigen::ComputeFullV);
            // Repeats the steps of Eigen_PseudoInverse6x6. Change the cutoff in both places, or
            // the single run and the ratio will time different work.
            Eigen::Matrix<double, 6, 1> inv;
            for (int k = 0; k < 6; ++k)
                inv(k) = svd.singularValues()(k) < 1e-8 ? 0.0 : 1.0 / svd.singularValues()(k);
            EMat6 p = svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
            benchmark::DoNotOptimize(p);
        });
}
BENCHMARK(Ratio_PseudoInverse6x6);

void Ratio_TransformCompose(benchmark::State& state) {
    const math::Transform3d a(math::Vector6d(0.1, 0.2, 0.3, 0.4, -0.5, 0.6));
    math::Transform3d b(math::Vector6d(-0.3, 0.1, 0.2, 0.2, 0.1, -0.7));
    const Eigen::Isometry3d ea = eigenPose(0.1, 0.2, 0.3, 0.4, -0.5, 0.6);
    Eigen::Isometry3d eb = eigenPose(-0.3, 0.1, 0.2, 0.2, 0.1, -0.7);
    // The lambdas capture by reference because b and eb must carry over from call to call. Each
    // side advances only its own pose.
    ratioRun(
        state, [&](int) { benchmark::DoNotOptimize(b = a * b); },
        [&](int) {
            eb = ea * eb;
            benchmark::DoNotOptimize(eb);
        });
}
BENCHMARK(Ratio_TransformCompose);

void Ratio_TransformInverse(benchmark::State& state) {
    math::Transform3d a(math::Vector6d(0.1, 0.2, 0.3, 0.4, -0.5, 0.6));
    Eigen::Isometry3d ea = eigenPose(0.1, 0.2, 0.3, 0.4, -0.5, 0.6);
    ratioRun(
        state, [&](int) { benchmark::DoNotOptimize(a = a.inverse()); },
        [&](int) {
            ea = ea.inverse(Eigen::Isometry);
            benchmark::DoNotOptimize(ea);
        });
}
BENCHMARK(Ratio_TransformInverse);

void Ratio_QuaternionSlerp(benchmark::State& state) {
    const math::Quaternion a = math::Quaternion().fromRotationVector(math::Vector3d(0.1, 0.2, 0.3));
    const math::Quaternion b = math::Quaternion().fromRotationVector(math::Vector3d(-0.4, 0.5, 0.6));
    const Eigen::Quaterniond ea(eigenRotation(Eigen::Vector3d(0.1, 0.2, 0.3)));
    const Eigen::Quaterniond eb(eigenRotation(Eigen::Vector3d(-0.4, 0.5, 0.6)));
    // Both sides derive t from i in the same way: i = 64 gives 0.25, and the largest value is
    // 255/256, so t stays below 1. Eigen takes t before the second quaternion, ours after it.
    ratioRun(
        state, [&](int i) { benchmark::DoNotOptimize(math::Quaternion::slerp(a, b, (i & 255) / 256.0)); },
        [&](int i) { benchmark::DoNotOptimize(ea.slerp((i & 255) / 256.0, eb)); });
}
BENCHMARK(Ratio_QuaternionSlerp);

void Ratio_RotationVectorToMatrix(benchmark::State& state) {
    math::Vector3d v(0.3, -0.2, 0.9);
    Eigen::Vector3d ev(0.3, -0.2, 0.9);
    // Each side steps its own vector from the same start, so neither depends on how often the
    // other has run.
    ratioRun(
        state,
        [&](int) {
            benchmark::DoNotOptimize(math::rotationVectorToMatrix(v));
            v[0] += 1e-9;
        },
        [&](int) {
            const double angle = ev.norm();
            Eigen::Matrix3d m = Eigen::AngleAxisd(angle, ev / angle).toRotationMatrix();
            benchmark::DoNotOptimize(m);
            ev[0] += 1e-9;
        });
}
BENCHMARK(Ratio_RotationVectorToMatrix);

}  // namespace
