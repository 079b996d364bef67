/*
 * Checks that each value streamed into the logger reaches the write method as a text of its own,
 * formatted as a default stream would. A recording subclass keeps the texts and the stream states
 * in the order of the calls.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/fit/Logger.h"

namespace {

// Keeps every written text and whether its stream was still good.
class recordingLogger : public calibUtil::logger {
 public:
  void write(std::stringstream& text) override {
    texts.push_back(text.str());
    good.push_back(!text.fail());
  }
  std::vector<std::string> texts;
  std::vector<bool> good;
};

TEST(FitLogger, EveryValueIsOneWriteInTheDefaultFormat) {
  recordingLogger log;
  calibUtil::vector<double> factors(2);
  factors[0] = 2.96;
  factors[1] = 1.0 / 3.0;
  const char* none = nullptr;
  log << "I:      " << 42 << "\n" << 1.0 / 3.0 << factors << std::string("lambda: ") << 0.1 << none << 7u << 'x';
  const std::vector<std::string> expected = {"I:      ", "42", "\n", "0.333333", "[2.96,0.333333]", "lambda: ",
                                             "0.1", "", "7", "x"};
  EXPECT_EQ(log.texts, expected);
  ASSERT_EQ(log.good.size(), expected.size());
  // Index 7 is the null pointer: its text is empty and its stream has failed, while the two values
  // after it are good again.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.good[i], i != 7) << i;
}

}  // namespace
