/*
 * Checks the place and key pair store through its public calls: entries are added in memory,
 * written as two text sections, read back and looked up again, with the text compared byte for
 * byte where the format matters. The tests that use the cache file share cachePath(), so a
 * prepared file has to be written before the store that loads it is constructed; others go through
 * string streams. Further tests cover loader errors, sort order, reversed look-ups, the
 * process-wide instance, and a reader running beside a writer thread.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/plate_and_program_correction/RobotPlaceHandler.h"
#include "testsupport/TestEnvironment.h"

namespace {

calibUtil::vector<double> values(std::initializer_list<double> list) {
  calibUtil::vector<double> v(static_cast<uint32_t>(list.size()));
  uint32_t i = 0;
  for (double x : list) v.data[i++] = x;
  return v;
}

// 0.1, -0.2, 0.3 and -0.4 have no exact binary form, so these values show whether the written
// digits bring back the same doubles; 0.5 and 0.25 are exact and print short.
const calibUtil::vector<double> kQ1 = values({0.1, -0.2, 0.3, -0.4, 0.5, 0.25});
const calibUtil::vector<double> kQ2 = values({1, 2, 3, 4, 5, 6});
const calibUtil::vector<double> kTool = values({0.5, 0.25, 0.125, 0, 0, 1});

// This is the text without the closing blank line: save() puts one more newline after what write()
// produces.
std::string text(const robotPlaceHandler& store) {
  std::ostringstream s;
  store.write(s);
  return s.str();
}

std::string cachePath() { return vktest::confDir() + "/keypairCache.dat"; }

// A folder that cannot be opened gives an empty list. The names come in readdir order, which is
// unspecified, so comparing with a fixed list is reliable for a single entry only.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// The id column is the place's position in the written file. The key pair lines refer to places by
// these numbers, so they have no meaning outside one file.
const char* const kHeader =
    "[RobotsPlaces]\n"
    "# id checksum placeName\n";
const char* const kPairsHeader =
    "[KeyPairs]\n"
    "# RobotPlaces1 RobotPlaces2 q1 q2 WaypointName CorrespondingToolPosition\n";

TEST(RobotPlaceCache, GoldenSaveAndReload) {
  calibtest::CoutCapture out;
  {
    robotPlaceHandler store(cachePath());
    // 6699 is written as 0x1a2b. The blank and the quote in the names become \space and \citat,
    // because a plain blank separates the fields of a line and a quote encloses the waypoint name.
    ASSERT_TRUE(store.addKeyPair({6699, "a b", "it's"}, kQ1, {7, "c", "second"}, kQ2, "wp 1", kTool));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(vktest::readFile(cachePath()),
              std::string(kHeader) + "0 0x1a2b a\\spaceb it\\citats\n1 0x7 c second\n" + kPairsHeader +
                  "0 1 [0.10000000000000000555,-0.2000000000000000111,0.2999999999999999889,"
                  "-0.4000000000000000222,0.5,0.25] [1,2,3,4,5,6] 'wp\\space1' [0.5,0.25,0.125,0,0,1]\n\n");
    // Nothing is left beside the cache (the temporary file was renamed).
    EXPECT_EQ(folderEntries(vktest::confDir()), std::vector<std::string>{"keypairCache.dat"});
  }
  robotPlaceHandler reloaded(cachePath());
  EXPECT_FALSE(reloaded.loadFailed());
  ASSERT_EQ(reloaded.placesOf(6699, "a b").size(), 1u);
  EXPECT_EQ(reloaded.placesOf(6699, "a b")[0].placeName, "it's");
  // Asked with the places swapped relative to how the pair was added: the record comes back turned
  // to match the question, so its q2 holds what was added as q1.
  const auto pair = reloaded.findKeyPair({7, "c", "second"}, kQ2, {6699, "a b", "it's"});
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->waypointName, "wp 1");
  // Exact equality is intended: the file carries enough digits (0.1 is written as
  // 0.10000000000000000555) for each double to be read back unchanged.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(pair->q2.data[i], kQ1.data[i]);
  // Saved again, the file is byte for byte the same.
  std::ostringstream again;
  reloaded.write(again);
  EXPECT_EQ(again.str() + "\n", vktest::readFile(cachePath()));
}

TEST(RobotPlaceCache, EmptyStoreSavesHeadersAndLoadsBackEmpty) {
  calibtest::CoutCapture out;
  robotPlaceHandler store(cachePath());
  ASSERT_TRUE(store.save());
  EXPECT_EQ(vktest::readFile(cachePath()), std::string(kHeader) + kPairsHeader + "\n");
  robotPlaceHandler reloaded(cachePath());
  EXPECT_FALSE(reloaded.loadFailed());
  EXPECT_EQ(reloaded.placeCount(), 0u);
  EXPECT_EQ(reloaded.listCount(), 0u);
  EXPECT_EQ(out.text().find("cleanup!"), std::string::npos);  // nothing destroyed yet
}

TEST(RobotPlaceCache, NamesWithEveryEscapedCharacterRoundTrip) {
  calibtest::CoutCapture out;
  // Several names already look like escapes, such as a literal \hash or \empty. They come back
  // unchanged only if the backslash itself is escaped; otherwise the name \hash would be read back
  // as #.
  const std::vector<std::string> names = {"#hash",    "line\nfeed", "carriage\rreturn", "tab\there", "  leading",
                                          "",         "\\hash",     "\\space \\citat'",  "a\\",       "\\empty",
                                          "trailing ", "x\\bslash", "'quoted'",           "\\newline#\\"};
  {
    robotPlaceHandler store(cachePath());
    for (size_t i = 0; i < names.size(); ++i) {
      calibUtil::vector<double> q = kQ1;
      // The index goes into the checksum and the first joint value, so each name gets its own
      // place and configuration, and a mix-up between two names shows up in the look-ups below.
      q.data[0] = static_cast<double>(i);
      ASSERT_TRUE(store.addKeyPair({static_cast<uint32_t>(i), names[i], names[i]}, q,
                                   {1000u + static_cast<uint32_t>(i), "other", names[i] + "2"}, kQ2, names[i], kTool));
    }
    ASSERT_TRUE(store.save());
  }
  robotPlaceHandler reloaded(cachePath());
  ASSERT_FALSE(reloaded.loadFailed()) << reloaded.loadError();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<robotPlace> found = reloaded.placesOf(static_cast<uint32_t>(i), names[i]);
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0].placeName, names[i]) << i;
    calibUtil::vector<double> q = kQ1;
    q.data[0] = static_cast<double>(i);
    const auto pair = reloaded.findKeyPair(found[0], q, {1000u + static_cast<uint32_t>(i), "other", names[i] + "2"});
    ASSERT_TRUE(pair.has_value()) << i;
    // This includes the empty waypoint name, which has to come back empty. A plain '' in a file is
    // read as "noname" (see OldFormsStayReadable), so the saved form of an empty name must differ
    // from ''.
    EXPECT_EQ(pair->waypointName, names[i]) << i;
  }
}

TEST(RobotPlaceCache, OldFormsStayReadable) {
  calibtest::CoutCapture out;
  // Ids 0 and 1 name the same place, so three place lines give two places, and the pairs 1-2 and
  // 0-2 end up in one list. The second checksum is decimal, the section name has blanks inside its
  // brackets, and one waypoint name is unquoted.
  vktest::writeFile(cachePath(), std::string(kHeader) +
                                     "0 0x1a2b a\\spaceb it\\citats\n"
                                     "1 0x1a2b a\\spaceb it\\citats\n"  // the same place again
                                     "2 12 c d#comment\n" +
                                     "[ KeyPairs ]\n"
                                     "1 2 [1,2,3,4,5,6] [0x1,2,3,4,5,6] '' [0,0,0,0,0,0]\n"
                                     "0 2 [6,5,4,3,2,1] [1,1,1,1,1,1] unquoted [0,0,0,0,0,0]\n");
  robotPlaceHandler store(cachePath());
  ASSERT_FALSE(store.loadFailed()) << store.loadError();
  EXPECT_EQ(store.placeCount(), 2u);
  // Starts with the opposite of the expected answer, so the check below fails if the call leaves
  // the flag untouched.
  bool reversed = true;
  const auto list = store.findKeyPairList({6699, "a b", "it's"}, {12, "c", "d"}, reversed);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(reversed);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].waypointName, "noname");
  EXPECT_EQ((*list)[1].waypointName, "noname");
  // Both pairs begin q2 with 1, one of them written as 0x1, so this holds whichever comes first in
  // the list.
  EXPECT_EQ((*list)[0].q2.data[0], 1.0);
}

TEST(RobotPlaceCache, EveryLoaderErrorIsReported) {
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"[Robots]Places]\n", "robotPlaceHandler:Found brackets in mid-line"},
      {"[   ]\n", "robotPlaceHandler:Empty section name"},
      {"[RobotsPlaces]\n0 0x1 a b #comment\n", "robotPlaceHandler:RobotsPlaces have not 4 variables"},
      {"[RobotsPlaces]\n0 0x1 a\n", "robotPlaceHandler:RobotsPlaces have not 4 variables"},
      {"[RobotsPlaces]\n0 1 a b\n1 2 c d\n[KeyPairs]\n0 1 [1,2,3,4,5,6] [1,2,3,4,5,6] 'w'\n",
       "robotPlaceHandler:KeyPairs have not 6 variables"},
      {"[RobotsPlaces]\n0 1 a b\n1 2 c d\n[KeyPairs]\n0 1 [1,2,3,4,5] [1,2,3,4,5,6] 'w' [1,2,3,4,5,6]\n",
       "robotPlaceHandler:Key1 or key2 or ctp do not have length of 6"},
      {"[RobotsPlaces]\n0 1 a b\n[KeyPairs]\n0 5 [1,2,3,4,5,6] [1,2,3,4,5,6] 'w' [1,2,3,4,5,6]\n",
       "robotPlaceHandler: keypair robot index do not match robotplaces indexes"},
      {"0 1 a b\n", "robotPlaceHandler:Unknown section name"},
      {"[Other]\nx\n", "robotPlaceHandler:Unknown section name"},
      // A section line with a comment after a blank is a data line of the
      // current section.
      {"[RobotsPlaces]\n[KeyPairs] #c\n", "robotPlaceHandler:RobotsPlaces have not 4 variables"},
  };
  for (const auto& c : cases) {
    // loadFrom() throws to its caller, whereas the constructor that reads a file keeps the message
    // for loadError(), as the malformed file test shows.
    robotPlaceHandler store("");
    std::istringstream in(c.body);
    EXPECT_EQ(vktest::thrownText<std::runtime_error>([&] { store.loadFrom(in); }), c.error) << c.body;
    // Some bodies hold valid place lines before the bad line, for example two places followed by a
    // short key pair. The count of 0 shows that a failed load keeps none of them.
    EXPECT_EQ(store.placeCount(), 0u) << c.body;
  }
  robotPlaceHandler store("");
  // Here the comment follows the name directly and four fields remain. With a blank before the #,
  // as in a case above, the cut line ends in a blank, which counts as a fifth, empty field.
  std::istringstream ok("[RobotsPlaces]\n0 0x1 a b#comment\n");
  store.loadFrom(ok);
  EXPECT_EQ(store.placeCount(), 1u);
}

TEST(RobotPlaceCache, MalformedFileStartsEmptyAndIsKeptAsBadBeforeTheFirstSave) {
  calibtest::CoutCapture out;
  // The log is restarted before the store is constructed, because the constructor does the loading
  // and so writes the message looked for below.
  calibtest::restartLog();
  const std::string bad = "[RobotsPlaces]\n0 1 a\n";
  vktest::writeFile(cachePath(), bad);
  robotPlaceHandler store(cachePath());
  EXPECT_TRUE(store.loadFailed());
  EXPECT_EQ(store.loadError(), "robotPlaceHandler:RobotsPlaces have not 4 variables");
  EXPECT_EQ(store.placeCount(), 0u);
  EXPECT_NE(calibtest::logText().find("RobotsPlaces have not 4 variables"), std::string::npos);
  EXPECT_TRUE(store.addPlace(1, "c", "n"));
  ASSERT_TRUE(store.save());
  EXPECT_EQ(vktest::readFile(cachePath() + ".bad"), bad);
  robotPlaceHandler reloaded(cachePath());
  EXPECT_FALSE(reloaded.loadFailed());
  EXPECT_EQ(reloaded.placeCount(), 1u);
  // Later saves replace only the cache.
  ASSERT_TRUE(store.save());
  // Had the second save moved the cache aside again, .bad would now hold the good file and the
  // original content would be lost.
  EXPECT_EQ(vktest::readFile(cachePath() + ".bad"), bad);
}

TEST(RobotPlaceCache, WithoutAFolderTheStoreIsInMemoryOnly) {
  calibtest::CoutCapture out;
  ::setenv("VKCONTROL_CONFDIR", "", 1);
  // A variable that is set but empty counts as no folder, just as when both variables are absent.
  EXPECT_EQ(robotPlaceHandler::pathFromEnvironment(), "");
  ::unsetenv("VKCONTROL_CONFDIR");
  ::unsetenv("HOME");
  EXPECT_EQ(robotPlaceHandler::pathFromEnvironment(), "");
  robotPlaceHandler store;
  EXPECT_TRUE(store.addPlace(1, "c", "n"));
  EXPECT_FALSE(store.save());
  // The environment belongs to the whole process, so it is set up again here before the path is
  // checked and later tests run.
  vktest::setUpIsolatedEnvironment();
  EXPECT_EQ(robotPlaceHandler::pathFromEnvironment(), vktest::confDir() + "/keypairCache.dat");
}

TEST(RobotPlaceCache, SaveIntoAMissingFolderFailsAndKeepsTheStore) {
  calibtest::CoutCapture out;
  robotPlaceHandler store(vktest::confDir() + "/missing/keypairCache.dat");
  EXPECT_TRUE(store.addPlace(1, "c", "n"));
  EXPECT_FALSE(store.save());
  EXPECT_EQ(store.placeCount(), 1u);
}

TEST(RobotPlaceCache, OrderIsByValue) {
  calibtest::CoutCapture out;
  robotPlaceHandler store("");
  // Added in a scrambled order.
  store.addKeyPair({1, "b", "x"}, kQ1, {3, "a", "y"}, kQ2, "w1", kTool);
  store.addPlace(0xffffffffu, "a", "top");
  store.addKeyPair({2, "b", "ab"}, kQ1, {2, "b", "a"}, kQ2, "w2", kTool);
  store.addKeyPair({2, "b", "b"}, kQ1, {1, "b", "x"}, kQ2, "w3", kTool);
  std::ostringstream s;
  store.write(s);
  const std::string t = s.str();
  // The order is descending: first by checksum, compared as unsigned so that 0xffffffff leads,
  // then by name, where "b" comes before "ab" and "ab" before "a".
  EXPECT_NE(t.find("0 0xffffffff a top\n1 0x3 a y\n2 0x2 b b\n3 0x2 b ab\n4 0x2 b a\n5 0x1 b x\n"), std::string::npos)
      << t;
  // Lists by their first place, then their second.
  const size_t w3 = t.find("'w3'"), w2 = t.find("'w2'"), w1 = t.find("'w1'");
  EXPECT_LT(w3, w2);
  EXPECT_LT(w2, w1);
  const std::vector<robotPlace> names = store.placesOf(2, "b");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].placeName, "b");
  EXPECT_EQ(names[1].placeName, "ab");
  EXPECT_EQ(names[2].placeName, "a");
}

TEST(RobotPlaceCache, KeyPairsAreReplacedAndFoundInBothOrientations) {
  calibtest::CoutCapture out;
  robotPlaceHandler store("");
  const robotPlace a{1, "c", "A"}, b{2, "c", "B"};
  ASSERT_TRUE(store.addKeyPair(a, kQ1, b, kQ2, "first", kTool));
  // Added as (B, A): stored turned into the list's orientation; its
  // configuration for A equals the first pair's, which it replaces.
  calibUtil::vector<double> q2b = kQ2;
  q2b.data[5] = 9;
  ASSERT_TRUE(store.addKeyPair(b, q2b, a, kQ1, "second", kTool));
  bool reversed = true;
  auto list = store.findKeyPairList(a, b, reversed);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(reversed);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].waypointName, "second");
  EXPECT_EQ((*list)[0].q2.data[5], 9.0);
  // Found through B's configuration, the record is turned so that place1 is the place asked for
  // first and q2 is A's configuration.
  const auto byB = store.findKeyPair(b, q2b, a);
  ASSERT_TRUE(byB.has_value());
  EXPECT_EQ(byB->place1, b);
  EXPECT_EQ(byB->q2.data[0], kQ1.data[0]);
  // The same list answers for the swapped places; the flag tells the caller that its first place
  // is the list's second.
  store.findKeyPairList(b, a, reversed);
  EXPECT_TRUE(reversed);
  // A pair of a place with itself is refused.
  EXPECT_FALSE(store.addKeyPair(a, kQ1, a, kQ2, "self", kTool));
  // The last pair removed leaves an empty list, which is not written.
  EXPECT_TRUE(store.removeKeyPair(b, q2b, a, kQ1));
  EXPECT_EQ(store.listCount(), 1u);
  EXPECT_EQ(text(store).find("'second'"), std::string::npos);
  // The emptied list still counts and still has its entry in the listing, although it is left out
  // of the text.
  ASSERT_EQ(store.keyPairListing(1, "c").size(), 1u);
  // Removing a place removes its lists.
  EXPECT_TRUE(store.removePlace(2, "c", "B"));
  EXPECT_EQ(store.listCount(), 0u);
  EXPECT_EQ(store.placeCount(), 1u);
}

TEST(RobotPlaceCache, TokensAndNumbers) {
  // Blanks are not merged: each one ends a field, so a doubled or trailing blank yields an empty
  // field and changes the field count that the loader checks.
  EXPECT_EQ(robotPlaceHandler::splitTokens("a  b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(robotPlaceHandler::splitTokens("a b "), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(robotPlaceHandler::parseUnsigned("0x1a2b"), 0x1a2bu);
  EXPECT_EQ(robotPlaceHandler::parseUnsigned("120x10"), 16u);  // after the first "0x"
  EXPECT_EQ(robotPlaceHandler::parseUnsigned("0xffffffff"), 0xffffffffu);
  // Text without digits gives 0 rather than an error.
  EXPECT_EQ(robotPlaceHandler::parseUnsigned("abc"), 0u);
  EXPECT_EQ(robotPlaceHandler::parseValueList("[]").size, 0u);
  // Empty items are skipped rather than read as 0, so a list with a gap comes out short, which the
  // loader's length check of 6 can then notice.
  EXPECT_EQ(robotPlaceHandler::parseValueList("[1,,2]").size, 2u);
  EXPECT_EQ(robotPlaceHandler::parseValueList("1,2").size, 0u);
  // The backslash from the input becomes \bslash, while those introduced by \space and \citat are
  // not escaped a second time.
  EXPECT_EQ(robotPlaceHandler::escapeName("a\\ b'"), "a\\bslash\\spaceb\\citat");
  EXPECT_EQ(robotPlaceHandler::unescapeName("a\\bslash\\spaceb\\citat"), "a\\ b'");
}

TEST(RobotPlaceCache, ProcessStoreIsLoadedFromTheConfigurationFolder) {
  calibtest::CoutCapture out;
  // Drops any instance left from earlier, so that instance() below has to load the file written
  // here.
  robotPlaceHandler::destroyInstance();
  vktest::writeFile(cachePath(), std::string(kHeader) + "0 0x5 c n\n" + kPairsHeader);
  robotPlaceHandler* store = robotPlaceHandler::instance();
  EXPECT_EQ(store->getPath(), cachePath());
  EXPECT_EQ(store->placesOf(5, "c").size(), 1u);
  robotPlaceHandler::destroyInstance();  // the closing step empties it, without saving
  EXPECT_NE(out.text().find("cleanup!\n"), std::string::npos);
  // A save would have added a closing blank line, which the file written above lacks, so equal
  // text shows that nothing was saved.
  EXPECT_EQ(vktest::readFile(cachePath()), std::string(kHeader) + "0 0x5 c n\n" + kPairsHeader);
}

}  // namespace

namespace {

// Look-ups hand out copies taken under the store's lock: another connection
// removing and adding places at the same time never leaves a reader with
// freed data or a listing whose count differs from what it holds.
TEST(RobotPlaceCache, LookUpsAreSnapshotsWhileAnotherThreadChangesTheStore) {
  calibtest::CoutCapture out;
  robotPlaceHandler store("");
  const robotPlace a{1, "c", "A"}, b{2, "c", "B"};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      calibUtil::vector<double> q = kQ1;
      // Five pairs are added between removals, and five successive values of n % 7 differ, so the
      // list grows from one pair to five and then vanishes with place B.
      q.data[0] = n % 7;
      store.addKeyPair(a, q, b, kQ2, "w", kTool);
      if (n % 5 == 4) store.removePlace(2, "c", "B");
    }
  });
  for (int n = 0; n < 3000; ++n) {
    bool reversed = false;
    const auto list = store.findKeyPairList(a, b, reversed);
    // No list is a valid answer too: the writer may just have removed B.
    if (list) {
      // EXPECT rather than ASSERT matters here: ASSERT would return from the test with the writer
      // still joinable, and destroying such a std::thread ends the process.
      for (const keyPairRecord& k : *list) EXPECT_EQ(k.q1.size, 6u);
    }
    for (const keyPairListEntry& e : store.keyPairListing(1, "c")) {
      EXPECT_EQ(e.requested, a);
      for (const keyPairRecord& k : e.pairs) EXPECT_EQ(k.waypointName, "w");
    }
    (void)store.findKeyPair(b, kQ2, a);
  }
  // Must come before join(), since the writer loops until it sees the flag.
  stop = true;
  writer.join();
}

}  // namespace
