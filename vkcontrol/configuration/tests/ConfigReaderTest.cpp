/*
 * Feeds small configuration texts to the reader and compares what comes back: typed values, exact
 * error texts, warnings and the success flag. A text is written to a file and parsed while the
 * reader is constructed, so syntax errors show up there, while conversion, size and missing-key
 * errors show up at the later typed reads. Reads that are given a default fall back to it and
 * clear the flag, unless the key was marked optional. Strict reads throw instead. A failed read
 * leaves the flag cleared for the reads that follow, so cases that need a clean start call
 * resetSuccess first.
 */
#include "vkcontrol/configuration/ConfigReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

// One fixed file name: a second call in the same test replaces the earlier content, so a reader
// has to be constructed before the next text is written. The returned path goes straight into the
// reader.
std::string write(const std::string& content) { return vktest::writeFile("test.conf", content); }

// Turns the outcome of a load into a text, so that a table can hold good and bad inputs alike. The
// placeholder "<no error>" stands for a load that went through. An exception that is not a
// runtime_error is not caught and fails the test.
std::string loadError(const std::string& content) {
  try {
    ConfigReader reader(write(content), true);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

// A comment is cut off before the line is judged, but the blank in front of it stays: "[T] #
// comment" becomes "[T] ", which no longer ends in a bracket and so is no header. Inside a section
// it is then taken for a key line without "=". As the first line of a file it fails earlier, since
// no section is open yet.
TEST(ConfigReaderLoad, MalformedLinesThrowTheirTexts) {
  struct Case {
    const char* content;
    const char* error;
  };
  // The bracket cases differ by where the brackets stand. "[name" has no closing one and is read
  // as a key line, "[a]b]" and "[a[b]" are headers with a stray bracket inside, and "[  ]" counts
  // as empty just like "[]" because the name is trimmed.
  const Case cases[] = {
      {"[S]\n[T] # comment\n", "No \"=\" found in key=value pair in line: \"[T] \""},
      {"[S] # comment\nk = 1\n", "Section unknown but key-value pair found, or empty line"},
      {"k = 1\n", "Section unknown but key-value pair found, or empty line"},
      {"[  ]\n", "Empty section name"},
      {"[]\n", "Empty section name"},
      {"[a]b]\n", "Found brackets in mid-line"},
      {"[a[b]\n", "Found brackets in mid-line"},
      {"[S]\n[name\n", "No \"=\" found in key=value pair in line: \"[name\""},
      {"[S]\na = b = c\n", "Found more than one = in key=value pair in line: \"a = b = c\""},
      {"[S]\n= 3\n", "Key in section \"S\" line \"= 3\" cannot be empty."},
  };
  for (const Case& c : cases) EXPECT_EQ(loadError(c.content), c.error) << c.content;
}

TEST(ConfigReaderLoad, CrLfCommentsAndFirstOccurrence) {
  ConfigReader reader(write("# head\r\n  [ Sec ]  \r\n"
                            "a = 1 # trailing\r\n"
                            "q = \"x#y\"\r\n"
                            "e =\r\n"
                            "a = 2\r\n"
                            "[Other]\r\n"
                            "[Sec]\r\n"
                            "a = 3\r\n"
                            "b = last line without newline"),
                      true);
  EXPECT_TRUE(reader.succeeded());
  // The key stands three times: 1, then 2 in the same block, then 3 where [Sec] is opened again.
  // The first occurrence wins, also across repeated sections. Other tests rely on this to override
  // keys by placing theirs earlier in the file.
  EXPECT_EQ(reader.sections["Sec"]["a"], "1");
  // The comment sign is not protected by quotes: "x#y" is cut at the #, which leaves the opening
  // quote and the x as the stored text.
  EXPECT_EQ(reader.sections["Sec"]["q"], "\"x");
  EXPECT_EQ(reader.sections["Sec"]["e"], "");
  // A section that is opened again adds to the earlier one, so b joins a, q and e. The final line
  // is stored although the file ends without a newline.
  EXPECT_EQ(reader.sections["Sec"]["b"], "last line without newline");
  // A header with no key below it leaves no section behind: [Other] is followed directly by the
  // next header.
  EXPECT_FALSE(reader.hasSection("Other"));
  EXPECT_FALSE(reader.hasKey("sec", "a"));  // names are case-sensitive
}

// The second constructor argument decides what an unreadable file means: true throws, false logs a
// warning and gives a reader in which every lookup below behaves as if the key were missing.
TEST(ConfigReaderLoad, MissingFileFollowsTheReaderKind) {
  const std::string path = vktest::testDir() + "/absent.conf";
  try {
    ConfigReader reader(path, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Cannot open configuration file '" + path + "'. The file is corrupt or missing.");
  }

  // The capture has to exist before the reader, because the warning is logged during construction.
  utility::LogCapture capture;
  ConfigReader reader(path, false);
  EXPECT_TRUE(capture.contains("Configuration file '" + path +
                               "' was not found. Default values will be applied."));
  // The flag is already cleared by the failed open, before any value is asked for, so a caller can
  // tell defaults from a file that was read.
  EXPECT_FALSE(reader.succeeded());
  EXPECT_FALSE(reader.hasKey("S", "k"));
  EXPECT_EQ(reader.getInt("S", "k", 7, true), 7);
  EXPECT_EQ(reader.getDoubleArray("S", "k", {1.0, 2.0}, true), (std::vector<double>{1.0, 2.0}));

  // A directory is as unreadable as a missing file.
  EXPECT_THROW(ConfigReader(vktest::testDir(), true), std::runtime_error);
}

// Numbers are read from the front of the text and the rest is ignored: 12abc gives 12, and 1e3
// read as an integer gives 1. With a "0x" the reading starts after the prefix, so the minus in
// -0x10 is lost and the result is 16. Text without leading digits, an empty value and a quoted
// number give the default.
TEST(ConfigReaderScalars, ConversionTable) {
  ConfigReader reader(write("[S]\nhex = 0x1F\nletters = 12abc\nneg = -0x10\nword = abc\n"
                            "empty =\nquoted = \"5\"\nexp = 1e3\nminus = -1\nbig = 4294967296\n"
                            "dhex = 0x10\ndhex2 = 0x1A\n"),
                      true);
  struct Case {
    const char* key;
    int32_t expected;
    bool ok;
  };
  const Case ints[] = {{"hex", 31, true},  {"letters", 12, true}, {"neg", 16, true},
                       {"word", -5, false}, {"empty", -5, false},  {"quoted", -5, false},
                       {"exp", 1, true}};
  utility::LogCapture capture;
  for (const Case& c : ints) {
    // Without the reset the failure of "word" would still be recorded when "exp" is checked, and
    // the last case would look failed.
    reader.resetSuccess();
    EXPECT_EQ(reader.getInt("S", c.key, -5), c.expected) << c.key;
    EXPECT_EQ(reader.succeeded(), c.ok) << c.key;
  }
  EXPECT_TRUE(capture.lines().empty());  // failed conversions are silent

  reader.resetSuccess();
  // A minus sign is accepted for an unsigned value and wraps: -1 becomes 4294967295. The next
  // value, 4294967296, is one above the 32-bit range, so the default 9 is returned and the flag
  // cleared.
  EXPECT_EQ(reader.getUnsigned("S", "minus", 0u), 4294967295u);
  EXPECT_EQ(reader.getUnsigned("S", "big", 9u), 9u);
  EXPECT_FALSE(reader.succeeded());
  // For real numbers the prefix is skipped too, but the digits after it are read as decimal: 0x10
  // gives 10.0, not 16.0, and 0x1A stops at the A and gives 1.0.
  EXPECT_EQ(reader.getDouble("S", "dhex", 0.0), 10.0);
  EXPECT_EQ(reader.getDouble("S", "dhex2", 0.0), 1.0);
}

// "0x" and "0X" select hexadecimal for numbers only; a text value is kept as
// it stands. A byte-order mark before the first line is skipped.
TEST(ConfigReaderScalars, HexadecimalForNumbersOnlyAndByteOrderMark) {
  // If the mark were kept, the first line would not start with a bracket and the load would throw
  // because no section is open.
  ConfigReader reader(write("\xEF\xBB\xBF[S]\nupper = 0X1A\nlower = 0x1a\nmixed = 0Xff\n"
                            "file = joint_0x01.conf\nfiles = [joint_0x01.conf, j_0X2.conf]\n"
                            "crc = 0X5FEE7553\nlist = [0X10, 0x10, 16]\n"),
                      true);
  EXPECT_TRUE(reader.hasSection("S"));
  EXPECT_EQ(reader.getInt("S", "upper", 0), 26);
  EXPECT_EQ(reader.getInt("S", "lower", 0), 26);
  EXPECT_EQ(reader.getUnsigned("S", "mixed", 0u), 255u);
  EXPECT_EQ(reader.getUnsigned("S", "crc"), 0x5FEE7553u);
  // Each element is examined for its own prefix, so hexadecimal and decimal elements can be mixed
  // in one list: 0X10, 0x10 and 16 all give 16.
  EXPECT_EQ(reader.getIntArray("S", "list", {0, 0, 0}), (std::vector<int32_t>{16, 16, 16}));
  EXPECT_EQ(reader.getValue<std::string>("S", "file", ""), "joint_0x01.conf");
  // The two empty defaults set the expected length. The file has two elements, so they are
  // returned and the defaults are not used.
  EXPECT_EQ(reader.getStringArray("S", "files", {"", ""}),
            (std::vector<std::string>{"joint_0x01.conf", "j_0X2.conf"}));
  EXPECT_TRUE(reader.succeeded());
  // The result is the position of the first prefix in either case: in "a0Xb0x" the "0X" at index 1
  // is found before the "0x" at index 4.
  EXPECT_EQ(ConfigReader::findHexPrefix("a0Xb0x"), 1u);

  // Only at the very start of the file.
  EXPECT_EQ(loadError("[S]\n\xEF\xBB\xBFk = 1\n"), "<no error>");
  // Inside the file the three bytes become part of the key name. The line still loads, but it is
  // stored under a name that starts with the mark, so a lookup of plain "k" finds nothing.
  ConfigReader inner(write("[S]\n\xEF\xBB\xBFk = 1\n"), true);
  EXPECT_FALSE(inner.hasKey("S", "k"));
}

// A missing key that is not optional does three things: it returns the default, clears the flag
// and logs the default in its short printed form. Marking the key optional leaves the default as
// the sole effect.
TEST(ConfigReaderScalars, MissingKeyWarnsUnlessOptional) {
  ConfigReader reader(write("[S]\nx = 1\n"), true);
  utility::LogCapture capture;
  EXPECT_EQ(reader.getDouble("S", "absent", 1e-05), 1e-05);
  EXPECT_FALSE(reader.succeeded());
  EXPECT_TRUE(capture.contains("Configuration property \"absent\" not found in section \"S\"; "
                               "setting to default value: \"1e-05\""));
  // Both the flag and the captured lines are cleared, so that the optional read can be shown to
  // touch neither.
  reader.resetSuccess();
  capture.clear();
  EXPECT_EQ(reader.getFloat("S", "absent", 0.5f, true), 0.5f);
  EXPECT_TRUE(reader.succeeded());
  EXPECT_TRUE(capture.lines().empty());

  // getValue: the same read for any value type, a text giving its first word.
  EXPECT_EQ(reader.getValue<std::string>("S", "x", "d"), "1");
  EXPECT_EQ(reader.getValue<uint32_t>("S", "x", 5u), 1u);
  EXPECT_TRUE(reader.succeeded());
  EXPECT_EQ(reader.getValue<std::string>("S", "absent", "dflt"), "dflt");
  EXPECT_FALSE(reader.succeeded());
  EXPECT_TRUE(capture.contains("Configuration property \"absent\" not found in section \"S\"; "
                               "setting to default value: \"dflt\""));
}

// The length of the default is also the length demanded of the list. Empty and blank elements are
// dropped before counting, so [1,,2, ,3] has three elements, and quotes of either kind around a
// number are removed.
TEST(ConfigReaderLists, ElementsSizesAndWarnings) {
  ConfigReader reader(write("[S]\nl = [1, 2, 3]\nq = ['1', \"2\", 3]\ngap = [1,,2, ,3]\n"
                            "bad = [1, x, 3]\nflat = 1, 2, 3\nw = [ \"a b\", c ]\njunk = [1,2,3,4,5,6,junk]\n"),
                      true);
  EXPECT_EQ(reader.getDoubleArray("S", "l", {0, 0, 0}), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(reader.getDoubleArray("S", "q", {0, 0, 0}), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(reader.getDoubleArray("S", "gap", {0, 0, 0}), (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(reader.succeeded());

  // The wrong-size warning goes to standard error and not to the log, so it has to be caught with
  // the test framework's stream capture, while missing keys are checked through LogCapture further
  // down.
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader.getDoubleArray("S", "l", {7, 8}), (std::vector<double>{7, 8}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning! Configuration property \"l\" have a wrong size of 3 but expect a size of 2, "
            "setting to default value: \"[ 7 8 ]\"\n");
  EXPECT_FALSE(reader.succeeded());

  // A bad element spoils the list, also when the elements before it would
  // make up the expected length.
  reader.resetSuccess();
  EXPECT_EQ(reader.getDoubleArray("S", "bad", {5}), (std::vector<double>{5}));
  EXPECT_FALSE(reader.succeeded());
  reader.resetSuccess();
  EXPECT_EQ(reader.getDoubleArray("S", "junk", {0, 0, 0, 0, 0, 0}), (std::vector<double>(6, 0.0)));
  EXPECT_FALSE(reader.succeeded());
  reader.resetSuccess();
  // Nines as default tell the fallback apart from a list of zeros.
  EXPECT_EQ(reader.getIntArray("S", "junk", {9, 9, 9, 9, 9, 9}), (std::vector<int32_t>(6, 9)));
  EXPECT_FALSE(reader.succeeded());

  testing::internal::CaptureStderr();
  reader.resetSuccess();
  // Without brackets the value is no list and counts as having zero elements, so it is reported as
  // a wrong size.
  EXPECT_EQ(reader.getIntArray("S", "flat", {4, 5, 6}), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("wrong size of 0"));
  EXPECT_FALSE(reader.succeeded());

  // A text element gives its first word, as a single text does: "a b" yields a.
  EXPECT_EQ(reader.getStringArray("S", "w", {"", ""}), (std::vector<std::string>{"a", "c"}));

  utility::LogCapture capture;
  reader.getStringArray("S", "none", {"x", "y"});
  EXPECT_TRUE(capture.contains("setting to default value: \"[ x y ]\""));
  // The vector type is spelled out because a bare {} could also be taken for the expected size
  // that the strict form of getIntArray receives.
  reader.getIntArray("S", "none", std::vector<int32_t>{});
  EXPECT_TRUE(capture.contains("setting to default value: \"[ ]\""));
}

// A nested list gives one row per inner list, and a flat list counts as a single row. Bad elements
// and values that are no list throw; an absent key gives an empty matrix when it is marked
// optional.
TEST(ConfigReaderMatrices, RowsAndErrors) {
  ConfigReader reader(write("[S]\nm = [[1, 2], [3, 4]]\nflat = [1, 2, 3]\n"
                            "bad = [[1, 2], [3, y]]\nragged = [[1, 2], [3]]\nnot = 1\n"),
                      true);
  EXPECT_EQ(reader.getDoubleMatrix("S", "m"), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(reader.getDoubleMatrix("S", "flat"), (std::vector<std::vector<double>>{{1, 2, 3}}));
  // The inner catch checks the text and throws again, so that the outer macro can still see the
  // exception and check its type.
  EXPECT_THROW(
      {
        try {
          reader.getDoubleMatrix("S", "bad");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(),
                       "Matrix for field \"bad\" in section \"S\" was not properly specified in "
                       "config file.");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(reader.getDoubleMatrix("S", "not"), std::runtime_error);
  EXPECT_TRUE(reader.getDoubleMatrix("S", "absent", true).empty());

  std::vector<std::vector<double>> rows;
  // A bare number among the rows becomes a row of its own, so [5, [1, 2]] gives rows of one and
  // two elements.
  EXPECT_TRUE(ConfigReader::parseMatrix(std::string("[5, [1, 2]]"), rows));
  EXPECT_EQ(rows, (std::vector<std::vector<double>>{{5}, {1, 2}}));
  rows.clear();
  EXPECT_TRUE(ConfigReader::parseMatrix(std::string("[[]]"), rows));
  EXPECT_EQ(rows.size(), 1u);

  try {
    // Sizes of 0 ask for no particular shape, yet the rows must agree with each other. Rows are
    // counted from 0, and the message prints the size passed by the caller, hence "expected 0"
    // although the first row has two columns.
    reader.getMatrix<double>("S", "ragged", 0, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Matrix for field \"ragged\" in section \"S\" had inconsistent number of columns "
                 "in row1 expected 0 but actual was 1");
  }
  try {
    reader.getMatrix<float>("S", "m", 8, 8);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Matrix for field \"m\" in section \"S\" was not of expected size [8x8] but "
                 "actual size [2x2].");
  }
}

// The list and matrix reads of the force/torque files, case by case: each
// value as it stands in the file, the elements it gives or the exact error
// text, and the success flag cleared by every error.
TEST(ConfigReaderLists, GenericListAndMatrixReadsCaseByCase) {
  // Builds seven rows of eight numbers, one row short of the 8x8 asked for below, with a comma
  // before every row but the first.
  std::string seven = "[";
  for (int r = 0; r < 7; ++r) seven += std::string(r == 0 ? "" : ", ") + "[1, 2, 3, 4, 5, 6, 7, 8]";
  seven += "]";
  ConfigReader reader(write("[S]\nplain = [1, 2, 3]\nquoted = [ 1 , '2' , \"3\" ]\ngap = [1,,2]\n"
                            "blank = [1, ,2]\nbad = [1, x, 2]\nempty = []\nbare = 1, 2\nhex = [0x10, 16]\n"
                            "hexreal = [0x1.5]\ntail = [1.5abc]\nhexword = [0xFF]\nseven = " + seven + "\n"
                            "ragged = [[1, 2], [3]]\n"),
                      true);
  // Resets the flag before the call and checks in the catch that the error cleared it, so every
  // error case below also tests the flag.
  auto error = [&](auto call) -> std::string {
    reader.resetSuccess();
    try {
      call();
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(reader.isOk()) << e.what();
      return e.what();
    }
    return "<no error>";
  };
  const std::vector<uint32_t> oneTwoThree{1, 2, 3};
  EXPECT_EQ(reader.getArray<uint32_t>("S", "plain", 3), oneTwoThree);
  EXPECT_EQ(reader.getArray<uint32_t>("S", "quoted", 3), oneTwoThree);
  // An expected size of 0 accepts a list of any length. The empty element is dropped, which leaves
  // 1 and 2.
  EXPECT_EQ(reader.getArray<uint32_t>("S", "gap", 0), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(reader.getArray<uint32_t>("S", "blank", 2), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(reader.getArray<uint32_t>("S", "empty", 0).empty());
  EXPECT_EQ(reader.getArray<uint32_t>("S", "hex", 2), (std::vector<uint32_t>{16, 16}));
  EXPECT_EQ(reader.getArray<float>("S", "hexreal", 1), (std::vector<float>{1.5f}));
  EXPECT_EQ(reader.getArray<float>("S", "tail", 1), (std::vector<float>{1.5f}));
  EXPECT_TRUE(reader.isOk());

  const std::string notList = " was not properly specified in config file.";
  EXPECT_EQ(error([&] { reader.getArray<uint32_t>("S", "bad", 0); }),
            "Array for field \"bad\" in section \"S\"" + notList);
  EXPECT_EQ(error([&] { reader.getArray<uint32_t>("S", "bare", 0); }),
            "Array for field \"bare\" in section \"S\"" + notList);
  // A real written in hexadecimal digits reads nothing after "0x".
  EXPECT_EQ(error([&] { reader.getArray<float>("S", "hexword", 0); }),
            "Array for field \"hexword\" in section \"S\"" + notList);
  // An empty list is well formed, so it is reported as a wrong size and not as improperly
  // specified.
  EXPECT_EQ(error([&] { reader.getArray<uint32_t>("S", "empty", 4); }),
            "Array for field \"empty\" in section \"S\" was not of expected size 4 but actual size 0.");
  EXPECT_EQ(error([&] { reader.getArray<float>("S", "absent", 6); }),
            "Field \"absent\" section \"S\" was not found in config file.");
  EXPECT_EQ(error([&] { reader.getMatrix<float>("S", "empty", 8, 8); }),
            "Matrix for field \"empty\" in section \"S\" was not of expected size [8x8] but actual size [0x0].");
  EXPECT_EQ(error([&] { reader.getMatrix<float>("S", "seven", 8, 8); }),
            "Matrix for field \"seven\" in section \"S\" was not of expected size [8x8] but actual size [7x8].");
  EXPECT_EQ(error([&] { reader.getMatrix<double>("S", "ragged", 0, 0); }),
            "Matrix for field \"ragged\" in section \"S\" had inconsistent number of columns in row1 expected 0 "
            "but actual was 1");
  EXPECT_EQ(error([&] { reader.getMatrix<double>("S", "bad", 0, 0); }),
            "Matrix for field \"bad\" in section \"S\" was not properly specified in config file.");
  EXPECT_EQ(reader.getMatrix<float>("S", "seven", 7, 8).size(), 7u);

  // parseMatrix of 64-bit reals: rows may differ; no shape check.
  using Rows = std::vector<std::vector<double>>;
  const struct {
    const char* text;
    bool ok;
    Rows rows;
  } matrices[] = {
      {"[[1, 2], [3, 4]]", true, {{1, 2}, {3, 4}}},
      {"[1, 2, 3]", true, {{1, 2, 3}}},
      {"[5, [1, 2]]", true, {{5}, {1, 2}}},
      {"[]", true, {}},
      {"[[]]", true, {{}}},
      {"[[1, 2], [3, y]]", false, {}},
      {"1, 2", false, {}},
  };
  for (const auto& m : matrices) {
    Rows rows;
    EXPECT_EQ(ConfigReader::parseMatrix(std::string(m.text), rows), m.ok) << m.text;
    // Rows are compared for successful parses alone; what a failed one leaves in the vector is not
    // tested.
    if (m.ok) {
      EXPECT_EQ(rows, m.rows) << m.text;
    }
  }
}

// Getters called without a default throw when the value cannot be used. A key that is present but
// does not convert gives the same "was not found" text as a missing setting, as "w = word" shows.
TEST(ConfigReaderStrict, StrictGettersThrowTheirBuilders) {
  ConfigReader reader(write("[S]\nu = 0x10\nf = 1.5 mm\nw = word\nb = 0x1\nt = true\n"
                            "s = 70000\nl = []\nsix = [1, 2, 3, 4, 5]\nbr = 1, 2\n"
                            "[T]\nk = 1\n"),
                      true);
  EXPECT_EQ(reader.getUnsigned("S", "u"), 16u);
  EXPECT_EQ(reader.getFloat("S", "f"), 1.5f);
  EXPECT_TRUE(reader.getBool("S", "b"));
  EXPECT_TRUE(reader.getFloatArray("S", "l").empty());
  // The first section and key are tried first. "absent" is not in [S], so the value comes from k
  // in [T].
  EXPECT_EQ(reader.getUnsignedAlternative("S", "absent", "T", "k"), 1u);
  EXPECT_TRUE(reader.succeeded());

  // Unlike the helper in the list test, this one does not reset the flag, so the check at the end
  // covers the whole series of errors.
  auto text = [&](auto call) -> std::string {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no error>";
  };
  EXPECT_EQ(text([&] { reader.requireDouble("S", "w"); }),
            "Settings for \"w\" was not found in config file section \"S\".");
  EXPECT_EQ(text([&] { reader.getBool("S", "t"); }),
            "Settings for \"t\" was not found in config file section \"S\".");
  // 70000 does not fit into 16 bits, whose largest value is 65535, and is refused instead of being
  // cut down.
  EXPECT_EQ(text([&] { reader.getUnsignedShort("S", "s"); }),
            "Settings for \"s\" was not found in config file section \"S\".");
  EXPECT_EQ(text([&] { reader.checkKey("X", "k"); }),
            "Field \"k\" section \"X\" was not found in config file.");
  EXPECT_EQ(text([&] { reader.getIntArray("S", "six", 6); }),
            "Array for field \"six\" in section \"S\" was not of expected size 6 but actual size 5.");
  EXPECT_EQ(text([&] { reader.getArray<uint32_t>("S", "br", 0); }),
            "Array for field \"br\" in section \"S\" was not properly specified in config file.");
  // [S] exists here, so a missing alternative section is enough for this error. The next case has
  // both sections and lacks both keys, which gives the other text.
  EXPECT_EQ(text([&] { reader.getUnsignedAlternative("S", "x", "U", "y"); }),
            "Prime Section \"S\" and Alternative Section \"U\" is missing.");
  EXPECT_EQ(text([&] { reader.getUnsignedAlternative("S", "x", "T", "y"); }),
            "Prime Field \"x\" section \"S\" andAlternative Field \"y\" section \"T\" were not "
            "found in config file.");
  EXPECT_FALSE(reader.succeeded());
}

// Splitting drops empty parts, including the one after a trailing separator, and an empty
// separator returns the text in one piece.
TEST(ConfigReaderText, Utilities) {
  std::vector<std::string> parts;
  ConfigReader::split("a,,b,", parts, ",");
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b"}));
  parts.clear();
  ConfigReader::split("a b", parts, "");
  EXPECT_EQ(parts, (std::vector<std::string>{"a b"}));
  EXPECT_TRUE(ConfigReader::split("", ",").empty());

  std::string t = "\t x\r\n";
  ConfigReader::trim(t);
  EXPECT_EQ(t, "x");
  // Vertical tab and form feed are not in the set that trim removes, so they also shield the
  // blanks next to them.
  t = "\v x \f";
  ConfigReader::trim(t);
  EXPECT_EQ(t, "\v x \f");

  // The two quotes need not match. A text that is one lone quote is its own first and last
  // character and has to end up empty without a second removal.
  std::string q = "\"abc'";
  ConfigReader::stripQuotes(q);
  EXPECT_EQ(q, "abc");
  q = "\"";
  ConfigReader::stripQuotes(q);
  EXPECT_EQ(q, "");

  EXPECT_TRUE(ConfigReader::isArray("[]"));
  // One bracket cannot serve as both the opening and the closing one.
  EXPECT_FALSE(ConfigReader::isArray("["));
  EXPECT_FALSE(ConfigReader::isArray(""));
}

}  // namespace
