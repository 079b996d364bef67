// The filters' per-cycle operations, the filter block's filter() and the
// address checks must not allocate. The global allocation functions are
// replaced here by counting ones (for this test binary).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/motion_control/AddressText.h"
#include "vkcontrol/motion_control/InputShaper.h"
#include "vkcontrol/motion_control/JointSpaceDifferentiator.h"
#include "vkcontrol/motion_control/MotionFilterBlock.h"
#include "vkcontrol/motion_control/MovingAverageMotionFilter.h"
#include "vkcontrol/motion_control/TvistFilter.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"

// The replacements pair malloc with free; GCC cannot see that through the
// replaced operators and warns in instrumented builds.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using common_filters::motion::MotionFilter;

constexpr double kDt = 0.002;

template <class T>
void cycle(MotionFilter<T>& f, const T& a, const T& b) {
  f.reset(a);
  for (int i = 0; i < 40; ++i) {
    f.addInput(i % 2 ? a : b, false);
    f.replaceLatestInput(b, false);
    (void)f.getOutput();
  }
  f.addInput(a, true);
}

TEST(MotionFilterNoAllocation, FilterCyclesAndChecks) {
  kintest::TestArm arm;
  const configuration::DynamicsMap map = configuration::getParametersConfigForRobotType(1).dynamicsMap;
  const math::Q qa = filtertest::joints(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  const math::Q qb = filtertest::joints(6.4, -0.2, 0.3, 0.4, 0.5, 0.6);
  const math::Transform3d pa = filtertest::pose(0.1, 0.2, 0.3, 0.0, 0.0, 3.1);
  const math::Transform3d pb = filtertest::pose(0.2, 0.2, 0.3, 0.0, 0.0, -3.1);
  const configuration::PayloadData payload(1.0, math::Vector3d(0.0, 0.0, 0.05));

  common_filters::motion::MovingAverageMotionFilter<math::Q> maq(kDt, 0.01, qa);
  common_filters::motion::MovingAverageMotionFilter<math::Transform3d> map_(kDt, 0.01, pa);
  motion_control::avd::InputShaper<math::Q> isq(kDt, qa, 36);
  motion_control::avd::InputShaper<math::Transform3d> isp(kDt, pa, 36);
  motion_control::avd::TwoModeTvistFilter<math::Q> tq(kDt, map, qa, *arm.dynamics, 0.5);
  motion_control::avd::TvistFilter<math::Transform3d> tp(kDt, map, pa, *arm.dynamics);
  common_filters::motion::JointSpaceDifferentiator diff(kDt, 1, qa);
  motion_control::avd::MotionFilterBlock block(kDt, *arm.dynamics, map, *arm.model);
  trajectory::JointSetpoint setpoint;
  setpoint.positions = qa;
  const char host[] = "cell-plc.line2:502";

  const long before = allocations.load();
  isq.setFrequencyAndDamping(8.0, 0.05);
  isp.setFrequencyAndDamping(8.0, 0.05);
  tq.updateModel(qa, payload, math::Vector6d(), math::Vector2d(1.0, 1.0));
  tp.updateModel(qa, payload, math::Vector6d(), math::Vector2d(1.0, 1.0));
  cycle<math::Q>(maq, qa, qb);
  cycle<math::Transform3d>(map_, pa, pb);
  cycle<math::Q>(isq, qa, qb);
  cycle<math::Transform3d>(isp, pa, pb);
  cycle<math::Q>(tq, qa, qb);
  cycle<math::Transform3d>(tp, pa, pb);
  for (int i = 0; i < 10; ++i) {
    diff.addSample(i % 2 ? qa : qb, false);
    diff.replaceLatestSample(qa, false);
    setpoint = block.filter(0.0, setpoint);
    block.requestReset();
  }
  EXPECT_TRUE(net::isValidHostAddress(sizeof host - 1, host));
  EXPECT_TRUE(net::parsePort(3, host + 15).has_value());
  EXPECT_EQ(allocations.load(), before);
  // The counter is live: building a filter allocates its history.
  common_filters::motion::MovingAverageMotionFilter<math::Q> another(kDt, 0.01, qa);
  EXPECT_GT(allocations.load(), before);
}

}  // namespace
