/*
 * Checks single parameters and groups of them: selection flags, linking to outside storage,
 * copying and printing. A parameter is read through its valuePointer, which normally points at its
 * own value and can be redirected to a vector owned by someone else. Groups share such a vector
 * through a cursor that each group advances by its number of selected parameters. Unlinking has to
 * happen while that vector is still alive, because it takes over the last values from it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "calibserver/kinematic_models/Joint.h"
#include "calibserver/kinematic_models/Parameter.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"

namespace {

using calibGeneral::parameter;
using calibGeneral::parametergroup;
using calibtest::CalibLogReader;

// A group of four parameters as the joint models build it.
kinematicsCalib::jointRevoluteSchillingDH group() {
  // The values are theta 0.1, a 0.2, d 0.3 and alpha 0.4, at parameter indices 0 to 3; the tests
  // below rely on these numbers.
  return kinematicsCalib::jointRevoluteSchillingDH("Base", 0.1, 0.2, 0.3, 0.4);
}

calibUtil::vector<bool> flags(std::initializer_list<bool> values) {
  calibUtil::vector<bool> v(static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  for (bool b : values) v[i++] = b;
  return v;
}

TEST(Parameter, CopyOfALinkedParameterHoldsTheLinkedValueAndIsUnlinked) {
  parameter p("a", "m", 1.0, 0.5, true);
  double outside = 7.0;
  // From here on p reads 7.0 from outside, while its own value stays 1.0.
  p.valuePointer = &outside;
  const parameter copy(p);
  // Changed after the copy was made: a copy that still shared the link would now read 8.0.
  outside = 8.0;
  EXPECT_EQ(copy.get(), 7.0);
  EXPECT_EQ(copy.valuePointer, &copy.value);
  EXPECT_EQ(copy.tolerance, 0.5);
  EXPECT_TRUE(copy.selected);
  EXPECT_EQ(copy.uncertainty, 1.0);
  EXPECT_EQ(p.value, 1.0);
}

TEST(ParameterGroup, SelectionsNamesAndSizes) {
  auto g = group();
  EXPECT_EQ(g.getParameterSize(), 4u);
  EXPECT_EQ(g.getSelectedSize(), 0u);
  EXPECT_EQ(g.getSelected().size, 0u);
  EXPECT_EQ(g.getSelectedNames().size, 0u);

  EXPECT_TRUE(g.setSelected(1, true));
  EXPECT_TRUE(g.setSelected(3, true));
  // The valid indices are 0 to 3, so index 4 is refused and the count below stays at two.
  EXPECT_FALSE(g.setSelected(4, true));
  EXPECT_EQ(g.getSelectedSize(), 2u);
  const auto names = g.getSelectedNames();
  ASSERT_EQ(names.size, 2u);
  EXPECT_EQ(names[0], "Base - a");
  EXPECT_EQ(names[1], "Base - alpha");
  const auto selected = g.getSelected();
  ASSERT_EQ(selected.size, 2u);
  EXPECT_EQ(selected[0], g.getParameter(1));
  EXPECT_EQ(selected[1], g.getParameter(3));

  g.selectAll(true);
  EXPECT_EQ(g.getSelectedSize(), 4u);
  g.selectAll(false);
  EXPECT_EQ(g.getSelectedSize(), 0u);
}

TEST(ParameterGroup, SetSelectionsOfTheWrongSizeIsLoggedAndChangesNothing) {
  auto g = group();
  g.setSelected(2, true);
  CalibLogReader log;
  testing::internal::CaptureStdout();
  // Both an empty list and one with five flags are wrong for four parameters; each call reports
  // once, to the log and to standard output.
  EXPECT_FALSE(g.setSelections(calibUtil::vector<bool>()));
  EXPECT_FALSE(g.setSelections(flags({true, true, true, true, true})));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.text(),
            "Error - parametergroup::setSelections, wrong size\nError - parametergroup::setSelections, wrong size\n");
  EXPECT_EQ(calibtest::occurrences(out, "Error - parametergroup::setSelections, wrong size\n"), 2);
  // Parameter 2, selected before the two refused calls, is still the selected one.
  EXPECT_EQ(g.getSelectedSize(), 1u);

  EXPECT_TRUE(g.setSelections(flags({true, false, false, true})));
  const auto back = g.getSelections();
  ASSERT_EQ(back.size, 4u);
  EXPECT_TRUE(back[0]);
  EXPECT_FALSE(back[1]);
  EXPECT_FALSE(back[2]);
  EXPECT_TRUE(back[3]);
}

TEST(ParameterGroup, CursorsLinkSeveralGroupsToOneVectorAndUnlinkKeepsTheLastValues) {
  auto g1 = group();
  auto g2 = group();
  g1.setSelected(0, true);
  g1.setSelected(2, true);
  g2.setSelected(3, true);

  // One slot for each selected parameter of both groups: theta and d of g1, then alpha of g2. The
  // array must be large enough beforehand, since a group receives just the cursor and no size.
  double values[3] = {};
  double* cursor = values;
  g1.getSelectedValueList(cursor);
  g2.getSelectedValueList(cursor);
  EXPECT_EQ(cursor, values + 3);
  EXPECT_EQ(values[0], 0.1);
  EXPECT_EQ(values[1], 0.3);
  EXPECT_EQ(values[2], 0.4);

  double trial[3] = {1.0, 2.0, 3.0};
  // Binding has to visit the groups in the same order as reading did, or the values would end up
  // at the wrong parameters.
  cursor = trial;
  g1.setSelectedPtrs(cursor);
  g2.setSelectedPtrs(cursor);
  EXPECT_EQ(cursor, trial + 3);
  // The model evaluates with the trial values.
  EXPECT_EQ(g1.transform(0.0).translation[2], 2.0);
  EXPECT_EQ(g2.getParameter(3)->get(), 3.0);
  // The a of g1 is not selected, so it keeps its own 0.2 and takes no slot.
  EXPECT_EQ(g1.getParameter(1)->get(), 0.2);

  // Written before unlinking, so 5.0 is the value that is kept; the 6.0 written afterwards no
  // longer reaches the group.
  trial[1] = 5.0;
  g1.unlinkValues();
  g2.unlinkValues();
  trial[1] = 6.0;
  EXPECT_EQ(g1.getParameter(2)->get(), 5.0);
  EXPECT_EQ(g1.getParameter(2)->valuePointer, &g1.getParameter(2)->value);
  EXPECT_EQ(g1.getParameter(1)->get(), 0.2);

  // A group with nothing selected leaves the cursor where it is.
  auto none = group();
  cursor = values;
  none.getSelectedValueList(cursor);
  none.setSelectedPtrs(cursor);
  EXPECT_EQ(cursor, values);
}

TEST(ParameterGroup, CopyIsDeep) {
  auto g = group();
  g.setSelected(1, true);
  double outside = 9.0;
  g.getParameter(0)->valuePointer = &outside;
  const parametergroup copy(g);
  EXPECT_EQ(copy.getName(), "Base");
  // The kind survives although the copy is a plain parametergroup and not the joint type.
  EXPECT_EQ(copy.getKind(), 1);
  EXPECT_NE(copy.getParameter(0), g.getParameter(0));
  // The copy holds the value read through the link, 9.0, and not the 0.1 stored in the original
  // parameter.
  EXPECT_EQ(copy.getParameter(0)->get(), 9.0);
  EXPECT_EQ(copy.getSelectedSize(), 1u);
  // Changing the original afterwards must not show in the copy, which owns its parameters.
  g.getParameter(1)->value = 4.0;
  EXPECT_EQ(copy.getParameter(1)->get(), 0.2);
}

TEST(ParameterGroup, TextForms) {
  auto g = group();
  g.setSelected(1, true);
  std::ostringstream s;
  s << g;
  // The star marks the selected parameter; the numbers use the short default precision of the
  // stream, unlike the log text below.
  EXPECT_EQ(s.str(), "Base\n   theta = 0.1 rad\n * a = 0.2 m\n   d = 0.3 m\n   alpha = 0.4 rad\n");

  CalibLogReader log;
  testing::internal::CaptureStdout();
  g.printToLog();
  const std::string out = testing::internal::GetCapturedStdout();
  // The file gets the whole report, with a time prefix before the marker and
  // another before the name; standard output only the prefixes.
  EXPECT_EQ(log.text(),
            "Base\n   theta = 0.10000000000000000555 rad\n * a = 0.2000000000000000111 m\n"
            "   d = 0.2999999999999999889 m\n   alpha = 0.4000000000000000222 rad\n");
  // One entry for the group name and two for each of the four parameters: 1 + 4 * 2 = 9.
  EXPECT_EQ(log.entries(), 9);
  EXPECT_EQ(out.find("Base"), std::string::npos);
  EXPECT_EQ(out.find("theta"), std::string::npos);
  // Nine prefixes of 13 characters each, and nothing else.
  EXPECT_EQ(out.size(), 9u * 13u);
}

}  // namespace
