#include "driverH5/dev/ToolContactDetection.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "utility/Log.h"

namespace {

using dev::toolcontactdetection::ToolContactDetection;
using Vector3 = ToolContactDetection::Vector3;
using Vector6 = ToolContactDetection::Vector6;

const Vector3 kDown{0.0, 0.0, -1.0};

// A tool moving down at constant speed with a steady wrench.
void steady(ToolContactDetection& detector, int cycles, double fz = 5.0, double mass = 1.0) {
  for (int i = 0; i < cycles; ++i) detector.update(Vector6{0.5, -0.2, fz, 0.01, 0.02, 0.0}, Vector3{0.0, 0.0, 0.0}, mass);
}

TEST(ToolContactDetectionTest, NothingIsDetectedBeforeTheFirstUpdate) {
  ToolContactDetection detector;
  EXPECT_EQ(detector.detect(kDown, 0.0, false), 0);
  EXPECT_EQ(detector.detect(Vector3{}, 0.0, false), 0);
  EXPECT_FALSE(detector.detectCaseC(kDown, 25));
}

TEST(ToolContactDetectionTest, ConstantInputGivesNoContactInAnyDirection) {
  ToolContactDetection detector;
  utility::LogCapture capture;
  for (int n : {1, 700}) {
    steady(detector, n);
    for (const Vector3& d : {kDown, Vector3{1, 0, 0}, Vector3{0.0005, 0, 0}, Vector3{}}) {
      EXPECT_EQ(detector.detect(d, 0.0, false), 0);
      EXPECT_EQ(detector.detect(d, 1.0, true), 0);
    }
  }
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ToolContactDetectionTest, ASuddenForceDropAlongTheDirectionIsAContact) {
  ToolContactDetection detector;
  steady(detector, 600, 0.0);
  // The tool hits something below it: over three cycles the force along
  // the motion (down) drops by 10 N a cycle while the acceleration stays
  // flat.
  utility::LogCapture capture;
  for (double fz : {10.0, 20.0, 30.0}) detector.update(Vector6{0.5, -0.2, fz, 0.01, 0.02, 0.0}, Vector3{}, 1.0);
  const int since = detector.detect(kDown, 0.0, false);
  EXPECT_GE(since, 1);
  EXPECT_LE(since, 4);
  EXPECT_TRUE(capture.contains("Tool Contact Detected: Case B"));
  // The automatic direction finds it too, and answers 1.
  EXPECT_EQ(detector.detect(Vector3{}, 0.0, false), 1);
  // Not against the opposite direction.
  EXPECT_EQ(detector.detect(Vector3{0, 0, 1}, 0.0, false), 0);
  // A threshold above the step refuses it before any case is evaluated.
  capture.clear();
  EXPECT_EQ(detector.detect(kDown, 100.0, true), 0);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_GE(detector.detect(kDown, 10.0, true), 1);
}

TEST(ToolContactDetectionTest, AnAccelerationJumpWithAProportionalForceDropIsCaseA) {
  ToolContactDetection detector;
  steady(detector, 600, 0.0, 2.0);
  utility::LogCapture capture;
  // The negated acceleration along the direction rises by 3 m/s^2 and the
  // force along it drops by 10 N (more than mass x acceleration).
  for (int i = 0; i < 2; ++i) detector.update(Vector6{0.5, -0.2, 10.0, 0.01, 0.02, 0.0}, Vector3{0, 0, 3.0}, 2.0);
  EXPECT_TRUE(detector.detectCaseA(kDown, 1));
  EXPECT_GE(detector.detect(kDown, 0.0, false), 1);
  EXPECT_TRUE(capture.contains("Tool Contact Detected: Case A"));
}

TEST(ToolContactDetectionTest, StartSearchesAnswerOneWithoutAMatchingRecord) {
  ToolContactDetection detector;
  steady(detector, 10);
  EXPECT_EQ(detector.findStartByDeviation(kDown, 0.0, false), 1);
  EXPECT_EQ(detector.findStartByMean(kDown, 0.0, false), 1);
  EXPECT_EQ(detector.findStartByDeviation(kDown, -1.0, true), 1);
  const auto range = detector.forceDeviationRange(kDown, 1000);
  EXPECT_EQ(range.first, 0.0);
  EXPECT_EQ(range.second, 0.0);
}

TEST(ToolContactDetectionTest, AnEmptyHistoryNeverReadsARecord) {
  ToolContactDetection detector(128, 0);
  steady(detector, 3);
  EXPECT_EQ(detector.detect(kDown, 0.0, false), 0);
  EXPECT_EQ(detector.findStartByMean(kDown, 0.0, false), 1);
}

// The deviation of each sample from the mean of the window before it, as a
// plain model adds it up (the window starts full of the first sample, added
// oldest first), through runs that fill the window with one value, a change
// right after such a run, a return to it, and zeros of both signs.
TEST(ToolContactDetectionTest, DeviationsFollowTheWindowThroughRunsOfEqualSamples) {
  const unsigned window = 4;
  ToolContactDetection detector(window, 10);
  std::vector<double> samples;
  for (double v : {0.1, 0.3, 0.1, 0.0, -0.0, 0.0, 0.7, 0.1})
    for (int n = 0; n < (v == 0.3 ? 1 : 6); ++n) samples.push_back(v);
  samples.insert(samples.begin() + 20, {0.2, 0.2});
  std::deque<double> model(window, samples.front());
  double previousDeviation = 0.0;
  for (std::size_t t = 0; t < samples.size(); ++t) {
    double sum = 0.0;
    for (double v : model) sum += v;
    const double deviation = samples[t] - sum / static_cast<double>(window);
    model.pop_front();
    model.push_back(samples[t]);
    detector.update(Vector6{samples[t], 0, 0, 0, 0, 0}, Vector3{samples[t], 0, 0}, 1.0);
    // Record 1 is the previous update's.
    if (t > 0) {
      EXPECT_EQ(detector.forceDeviationRange(Vector3{1, 0, 0}, 1).first, previousDeviation) << "sample " << t;
    }
    previousDeviation = deviation;
  }
}

}  // namespace
