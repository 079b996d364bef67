// The shared-variable table: chunks of 100 names, positions in its value
// stack, printing, removal and clearing, and concurrent additions.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vkcontrol/runtime/SharedVariables.h"

namespace {

using runtime::SharedVariables;

// Exercises a table in which a variable has an index among the names and, separately, a position
// in a value stack, which is -1 until one is set. indexOf finds or adds a name, a push on values()
// stores a value, and setValuePosition links the two; print follows that link. Removal therefore
// has to keep two numberings consistent, which the tests check through positions and printed text.
std::string printed(const SharedVariables& v) {
  std::ostringstream out;
  v.print(out);
  return out.str();
}

TEST(SharedVariablesTest, ChunkBoundary) {
  SharedVariables v;
  for (int i = 0; i < 101; ++i) EXPECT_EQ(v.indexOf("v" + std::to_string(i)), i);
  EXPECT_EQ(v.chunkCount(), 2u);
  EXPECT_EQ(v.nameAt(99), "v99");
  EXPECT_EQ(v.nameAt(100), "v100");
  // No value has been pushed here, so 7 is merely a recognisable number that can be followed
  // through the removal.
  v.setValuePosition(100, 7);
  EXPECT_EQ(v.valuePosition(100), 7);
  EXPECT_EQ(v.valuePosition(99), -1);
  EXPECT_EQ(v.find("v100"), std::make_pair(100, true));
  // Removing one name shifts the names after it across the boundary and
  // releases the chunk that became empty; a new name takes its place.
  v.remove("v5");
  EXPECT_EQ(v.count(), 100u);
  EXPECT_EQ(v.chunkCount(), 1u);
  EXPECT_EQ(v.nameAt(99), "v100");
  // v100 moved from index 100 to 99 and took its position along; v5 had no value, so 7 is not
  // lowered.
  EXPECT_EQ(v.valuePosition(99), 7);
  EXPECT_EQ(v.indexOf("new"), 100);
  EXPECT_EQ(v.chunkCount(), 2u);
  EXPECT_EQ(v.nameAt(100), "new");
}

TEST(SharedVariablesTest, LookUpsAndRangeChecks) {
  SharedVariables v;
  EXPECT_EQ(v.indexOf("a"), 0);
  EXPECT_EQ(v.indexOf("b"), 1);
  EXPECT_EQ(v.indexOf("a"), 0);  // present: not added again
  EXPECT_EQ(v.count(), 2u);
  EXPECT_EQ(v.find("c"), std::make_pair(-1, false));
  // "a" is present, but a name that merely begins with it is no match.
  EXPECT_EQ(v.find("ab").second, false);
  EXPECT_TRUE(v.isValidIndex(1));
  EXPECT_FALSE(v.isValidIndex(2));
  EXPECT_FALSE(v.isValidIndex(-1));
  // For the same bad index nameAt answers with a placeholder, whereas valuePosition and
  // setValuePosition throw.
  EXPECT_EQ(v.nameAt(2), "unknown");
  for (std::int32_t bad : {2, -1}) {
    try {
      v.valuePosition(bad);
      FAIL() << bad;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "Out of range index in identifier list");
    }
    EXPECT_THROW(v.setValuePosition(bad, 0), std::length_error);
  }
}

TEST(SharedVariablesTest, PrintsUndefinedUntilAValueIsSet) {
  SharedVariables v;
  v.indexOf("speed");
  v.indexOf("count");
  v.values().pushInt(42);
  v.setValuePosition(1, 0);
  EXPECT_EQ(printed(v), "Shared Variables:\nspeed:\tundefined\ncount:\t42\n");
}

TEST(SharedVariablesTest, RemovingAValueLowersTheLaterPositions) {
  SharedVariables v;
  for (int i = 0; i < 3; ++i) {
    v.indexOf("x" + std::to_string(i));
    v.values().pushInt(10 + i);
    v.setValuePosition(i, i);
  }
  v.remove("x1");  // its value sits in the middle of the stack
  EXPECT_EQ(v.values().size(), 2u);
  // x2 went from index 2 to 1 and its value from position 2 to 1, so it still prints 12.
  EXPECT_EQ(printed(v), "Shared Variables:\nx0:\t10\nx2:\t12\n");
  EXPECT_EQ(v.valuePosition(0), 0);
  EXPECT_EQ(v.valuePosition(1), 1);
  v.remove("absent");
  EXPECT_EQ(v.count(), 2u);
  v.remove("x0");
  v.remove("x2");
  EXPECT_EQ(v.count(), 0u);
  EXPECT_EQ(v.values().size(), 0u);
  EXPECT_EQ(printed(v), "Shared Variables:\n");
  EXPECT_EQ(v.indexOf("again"), 0);
}

TEST(SharedVariablesTest, RemovingAnUndefinedVariableKeepsTheOtherPositions) {
  SharedVariables v;
  v.indexOf("undefined");
  v.indexOf("a");
  v.indexOf("b");
  v.values().pushInt(1);
  v.values().pushInt(2);
  v.setValuePosition(1, 0);
  v.setValuePosition(2, 1);
  // Only the indices shift here: a goes from 1 to 0 but keeps position 0, as no value left the
  // stack.
  v.remove("undefined");
  EXPECT_EQ(v.valuePosition(0), 0);
  EXPECT_EQ(v.valuePosition(1), 1);
  EXPECT_EQ(printed(v), "Shared Variables:\na:\t1\nb:\t2\n");
}

TEST(SharedVariablesTest, ClearEmptiesNamesAndValues) {
  SharedVariables v;
  for (int i = 0; i < 150; ++i) v.indexOf("n" + std::to_string(i));
  v.values().pushInt(1);
  v.clear();
  EXPECT_EQ(v.count(), 0u);
  // The 150 names needed two chunks; one stays allocated after clearing.
  EXPECT_EQ(v.chunkCount(), 1u);
  EXPECT_EQ(v.values().size(), 0u);
  EXPECT_EQ(v.find("n3").second, false);
}

TEST(SharedVariablesTest, ConcurrentAdditionsOfTheSameNamesAgree) {
  SharedVariables v;
  std::vector<std::vector<std::int32_t>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread appends only to its own inner vector, and the outer one is sized beforehand, so
    // seen needs no lock.
    threads.emplace_back([&v, &seen, t] {
      for (int i = 0; i < 250; ++i) seen[t].push_back(v.indexOf("name" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(v.count(), 250u);
  // Which index a name gets depends on the interleaving, so the threads' answers are compared with
  // each other, not with i.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(v.nameAt(seen[0][i]), "name" + std::to_string(i));
}

}  // namespace
