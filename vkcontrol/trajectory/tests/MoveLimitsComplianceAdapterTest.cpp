// The arm's compliance checker serves the move limits through the adapter:
// a compile and link check of the two operations' signatures (the checker
// needs a whole rig to run, which its own tests build).

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace {

std::unique_ptr<trajectory::IMoveLimitCompliance> adaptChecker(safety::ComplianceH5& checker) {
  return std::make_unique<trajectory::ComplianceMoveLimits<safety::ComplianceH5>>(checker);
}

TEST(MoveLimitsComplianceAdapter, AdaptsTheArmsChecker) {
  using Adapter = decltype(&adaptChecker);
  EXPECT_TRUE((std::is_same_v<Adapter, std::unique_ptr<trajectory::IMoveLimitCompliance> (*)(safety::ComplianceH5&)>));
}

}  // namespace
