#pragma once
// The binding contract every measurement kind keeps, as a typed test suite.
// A kind's test instantiates it with a model type M that builds the kind's
// models and one measurement:
//
//   struct M {
//     M();  // models, one measurement and a selection whose first value
//           // moves the error
//     calibGeneral::measurement<math::VectorNd>& measurement();
//     // Every parameter the value operations cover, selected or not.
//     std::vector<calibGeneral::parameter*> coveredParameters();
//     void selectNothing();
//     // Where a size mismatch is reported and with which text.
//     static constexpr calibtest::messageSink sink = ...;
//     static constexpr const char* sizeMessage = "...";
//   };
//
//   namespace calibtest {
//   INSTANTIATE_TYPED_TEST_SUITE_P(Kind, MeasurementBindingContract, ::testing::Types<M>);
//   }

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibserver/kinematic_models/Measurement.h"
#include "calibserver/kinematic_models/Robot.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "math/VectorNd.h"

namespace calibtest {

enum class messageSink { none, calibrationLog, standardOutput };

inline std::vector<const double*> valuePointers(const std::vector<calibGeneral::parameter*>& parameters) {
  std::vector<const double*> pointers;
  for (const calibGeneral::parameter* p : parameters) pointers.push_back(p->valuePointer);
  return pointers;
}

// Every parameter of the groups and of the robots' six joints, in order.
inline void appendParameters(std::vector<calibGeneral::parameter*>& out, const calibGeneral::parametergroup& g) {
  for (unsigned i = 0; i < g.getParameterSize(); ++i) out.push_back(g.getParameter(i));
}
inline void appendParameters(std::vector<calibGeneral::parameter*>& out, const kinematicsCalib::robot& r) {
  for (int j = 0; j < 6; ++j) appendParameters(out, *r.getJoint(j));
}

inline bool allUnlinked(const std::vector<calibGeneral::parameter*>& parameters) {
  for (const calibGeneral::parameter* p : parameters)
    if (p->valuePointer != &p->value) return false;
  return true;
}

inline bool sameVector(const calibUtil::vector<double>& a, const calibUtil::vector<double>& b) {
  if (a.size != b.size) return false;
  for (uint32_t i = 0; i < a.size; ++i)
    if (!(a.data[i] == b.data[i])) return false;
  return true;
}

template <class M>
class MeasurementBindingContract : public ::testing::Test {
 protected:
  M model;
  calibGeneral::measurement<math::VectorNd>& m() { return model.measurement(); }
};

TYPED_TEST_SUITE_P(MeasurementBindingContract);

TYPED_TEST_P(MeasurementBindingContract, ValueListAfterBindingIsTheBoundVector) {
  auto& m = this->m();
  ASSERT_GT(m.getSelectedSize(), 0u);
  math::VectorNd x = m.getSelectedValueList();
  ASSERT_EQ(x.size(), m.getSelectedSize());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.001 * static_cast<double>(i + 1);
  ASSERT_TRUE(m.setSelectedPtrs(x));
  EXPECT_EQ(m.getSelectedValueList(), x);
  m.unlinkValues();
  EXPECT_EQ(m.getSelectedValueList(), x);
}

TYPED_TEST_P(MeasurementBindingContract, WritesToTheBoundVectorReachTheErrorUntilUnlinked) {
  auto& m = this->m();
  math::VectorNd x = m.getSelectedValueList();
  ASSERT_TRUE(m.setSelectedPtrs(x));
  const double before = m.error2();
  const calibUtil::vector<double> eBefore = m.errorVector();

  x[0] += 0.01;  // no call in between
  const double moved = m.error2();
  const calibUtil::vector<double> eMoved = m.errorVector();
  EXPECT_NE(moved, before);
  EXPECT_FALSE(sameVector(eMoved, eBefore));

  m.unlinkValues();
  EXPECT_TRUE(allUnlinked(this->model.coveredParameters()));
  const double kept = x[0];
  x[0] += 0.5;  // the models no longer read x
  EXPECT_EQ(m.error2(), moved);
  EXPECT_TRUE(sameVector(m.errorVector(), eMoved));
  EXPECT_EQ(m.getSelectedValueList()[0], kept);
}

TYPED_TEST_P(MeasurementBindingContract, SizeMismatchBindsNothingAndReports) {
  auto& m = this->m();
  const std::vector<calibGeneral::parameter*> covered = this->model.coveredParameters();
  math::VectorNd good = m.getSelectedValueList();
  const std::size_t n = good.size();
  ASSERT_GT(n, 0u);

  // Once unlinked, once bound to a live vector: neither state may change.
  for (bool bound : {false, true}) {
    if (bound) {
      ASSERT_TRUE(m.setSelectedPtrs(good));
    }
    for (std::size_t wrong : {n + 1, n - 1}) {
      SCOPED_TRACE(std::string(bound ? "bound, " : "unlinked, ") + "size " + std::to_string(wrong));
      const std::vector<const double*> pointers = valuePointers(covered);
      const double error = m.error2();
      math::VectorNd other(wrong, 7.0);
      CalibLogReader log;
      ::testing::internal::CaptureStdout();
      const bool result = m.setSelectedPtrs(other);
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_FALSE(result);
      EXPECT_EQ(valuePointers(covered), pointers);
      EXPECT_EQ(m.error2(), error);
      const std::string message = TypeParam::sizeMessage;
      switch (TypeParam::sink) {
        case messageSink::none:
          EXPECT_EQ(log.text().find("setSelectedPtrs"), std::string::npos);
          EXPECT_EQ(out.find("setSelectedPtrs"), std::string::npos);
          break;
        case messageSink::calibrationLog:
          EXPECT_NE(log.text().find(message), std::string::npos) << log.text();
          break;
        case messageSink::standardOutput:
          EXPECT_NE(out.find(message), std::string::npos) << out;
          EXPECT_EQ(log.text().find(message), std::string::npos);
          break;
      }
    }
  }
  m.unlinkValues();
}

TYPED_TEST_P(MeasurementBindingContract, NothingSelectedBindsTheEmptyVector) {
  auto& m = this->m();
  this->model.selectNothing();
  EXPECT_EQ(m.getSelectedSize(), 0u);
  EXPECT_TRUE(m.getSelectedValueList().empty());
  const std::vector<calibGeneral::parameter*> covered = this->model.coveredParameters();
  const std::vector<const double*> pointers = valuePointers(covered);
  math::VectorNd empty;
  EXPECT_TRUE(m.setSelectedPtrs(empty));
  EXPECT_EQ(valuePointers(covered), pointers);
  EXPECT_FALSE(m.setSelectedPtrs(math::VectorNd(1, 0.0)));
}

REGISTER_TYPED_TEST_SUITE_P(MeasurementBindingContract, ValueListAfterBindingIsTheBoundVector,
                            WritesToTheBoundVectorReachTheErrorUntilUnlinked, SizeMismatchBindsNothingAndReports,
                            NothingSelectedBindsTheEmptyVector);

}  // namespace calibtest
