// Serialised data-type sizes and comma-separated lists.

#include <gtest/gtest.h>

#include "utility/DataTypeSize.h"
#include "utility/Log.h"

namespace {

TEST(DataTypeSize, SizesOfEveryTypeAndUnknownIds) {
  const int32_t expected[] = {48, 24, 24, 24, 8, 8, 4, 4, 1, 1};
  for (uint32_t id = 0; id < 10; ++id) EXPECT_EQ(serializeSize(id), expected[id]) << id;

  utility::LogCapture capture;
  EXPECT_EQ(serializeSize(10), 0);
  EXPECT_EQ(serializeSize(0xFFFFFFFFu), 0);
  ASSERT_EQ(capture.entries().size(), 2u);
  EXPECT_EQ(capture.entries()[0].level, utility::LOG_ERROR);
  EXPECT_EQ(capture.entries()[0].text, "serializeSize - type unknown");
}

TEST(DataTypeSize, SplitCommaSeparated) {
  using List = std::vector<std::string>;
  const std::pair<std::string, List> cases[] = {
      {"a, b ,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      {"", {}},
      {"   ", {""}},
      {" x y ,\tz", {"xy", "\tz"}},  // only blanks are removed
      {"actual_q,target_qd", {"actual_q", "target_qd"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utility::splitCommaSeparated(text), expected) << text;
}

}  // namespace
