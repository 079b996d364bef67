// The robot-state reader and the package framing on a byte stream (through
// the connection's stream seam, without a socket): one table of packages,
// the values they leave in the state record and the log lines they write.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/client/tests/FakeController.h"
#include "calibserver/comm/tests/CalibTestSupport.h"

namespace {

using namespace fakecontroller;
using client::controllerState;

// The configuration information that makes a connection generation 3 or 2.
Bytes generation3() { return robotState({kind6(6, 3, 2, false)}); }
// Version 5 goes with the tail of six integers (200 to 205). A generation 2 reader takes 469 bytes
// for kind 6, and the table's case of version 3 without the tail loses its link for that reason.
Bytes generation2() { return robotState({kind6(5, 2, 1, true)}); }

// One scenario, run on a connection of its own. The cases are filled by position, so the order of
// these fields has to match the initializers in the table.
struct Case {
  const char* name;
  // Each element is one call to processStreamForTest, and each call but the last must succeed even
  // in a case that ends in a drop.
  std::vector<Bytes> packages;  // fed one at a time
  bool dropped;                 // the last one drops the connection
  // Runs on the connection's state after the last package; nullptr where only the drop and the log
  // matter.
  std::function<void(controllerState&)> check;
  // Each must be counted exactly once, so a line logged twice fails the case as well.
  std::vector<std::string> lines;   // log lines (without stamps) that must be there
  // Most cases put "type: " here: with its colon it is how a length-check line starts, so its
  // absence means each sub-package was parsed to its stated length. "Sub-package of type 8 length
  // 100" has no colon and does not match.
  std::vector<std::string> absent;  // texts that no line may contain
};

// Puts the whole log into a failure message, one entry per line.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

TEST(RobotStateReader, SubPackageTable) {
  // The cases below rely on these exact lengths, so a builder that drifts stops the test here
  // instead of failing in the reader's checks. The five-byte header is included: 5 + 8 time stamp
  // + 7 flags + 2 mode bytes + 3 * 8 reals + 1 last byte = 47.
  ASSERT_EQ(kind0(3, 1, 2).size(), 47u);
  ASSERT_EQ(kind0(3, 1, 1).size(), 46u);
  ASSERT_EQ(kind0(3, 1, 0).size(), 38u);
  ASSERT_EQ(kind0(2, 1).size(), 29u);
  // 5 + 6 * (3 * 8 + 4 * 4 + 1) = 251.
  ASSERT_EQ(kind1(0).size(), 251u);
  ASSERT_EQ(kind2().size(), 37u);
  ASSERT_EQ(kind3(3, 0, 0, false).size(), 75u);
  ASSERT_EQ(kind3(3, 0, 0, false, false).size(), 72u);
  // The extension adds two integers and two floats, 16 bytes, to the 75. In generation 2 its last
  // two values are 16-bit, so there it adds 12 to the 64.
  ASSERT_EQ(kind3(3, 0, 0, true).size(), 91u);
  ASSERT_EQ(kind3(2, 0, 0, false).size(), 64u);
  ASSERT_EQ(kind3(2, 0, 0, true).size(), 76u);
  ASSERT_EQ(kind5().size(), 225u);
  ASSERT_EQ(kind6(6, 0, 0, false).size(), 445u);
  // The tail's six 32-bit integers are the 24 bytes between 445 and 469.
  ASSERT_EQ(kind6(5, 0, 0, true).size(), 469u);

  // Kept in a variable because the cut-off package below takes two iterators into it, and both
  // must come from the same vector.
  const Bytes joints = kind1(0);
  const std::vector<Case> cases = {
      {"first package on a fresh connection",
       {robotState({kind0(3, 1234), kind1(0.5), kind3(3, ~0u, ~0u, false), kind5(), kind6(6, 3, 2, false)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.stateTimestamp.get(), 0u);  // kinds 0 and 3 came before the generation was known
         EXPECT_EQ(s.modeFlag1.get(), 0);
         // 255 is the value before any kind 0 has been read; the builder sent 7.
         EXPECT_EQ(s.modeByte2.get(), 255);
         EXPECT_EQ(s.bitsA[0].get(), 0);
         EXPECT_EQ(s.boardByte10.get(), 0);
         // Kind 1 is read although the generation is still unknown: base 0.5 + joint 5.
         EXPECT_EQ(s.actualJointPositions.get().data[5], 5.5);
         EXPECT_EQ(s.jointVector3.get().data[1], 21.0);
         EXPECT_EQ(s.jointFloat4[2].get(), 4.0f);
         EXPECT_EQ(s.jointBytes[3].get(), 3);
         EXPECT_EQ(s.jointChecksums[5].get(), 105u);
         EXPECT_EQ(s.calibratedTheta[2].get(), 2.0);
         EXPECT_EQ(s.calibratedAlpha[4].get(), 34.0);
         EXPECT_EQ(s.calibrationStatus.get(), 2);
         // The id is the state's time stamp, still 0 here because kind 0 was passed over.
         EXPECT_EQ(s.kinematicsId.get(), 0u);
         EXPECT_EQ(s.controllerVersion.get(), 6);
         EXPECT_EQ(s.robotType.get(), 3);
         EXPECT_EQ(s.robotSubType.get(), 2);
         // The builder writes twelve pairs (i, -i). The second group starts at i = 6, so its index
         // 1 holds 7 and -7.
         EXPECT_EQ(s.configPairs2.second[1].get(), -7.0);
         // 100 + 3 * 10 + 5: in kind 6 theta comes from the fourth set of six, whereas in kind 5
         // it is the first.
         EXPECT_EQ(s.nominalTheta[5].get(), 135.0);
         EXPECT_EQ(s.configurationTail[0].get(), 0);  // generation 3 sends no tail
       },
       {"received kinematics information id: 0 from 127.0.0.1",
        "received configuration information id: 0 with robot type 3 from 127.0.0.1"},
       {"type: "}},
      {"the next package reads kind 0 and the kinematics id follows its time stamp",
       {generation3(), robotState({kind0(3, 5678, 2, 1), kind2(), kind5()})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.stateTimestamp.get(), 5678u);
         // Kind 0 stands before kind 5 in the same package, so its time stamp is already stored
         // when the id is taken.
         EXPECT_EQ(s.kinematicsId.get(), 5678u);
         EXPECT_EQ(s.modeFlag1.get(), 1);
         // The flags start at 1 and count up, so the seventh is 1 + 6.
         EXPECT_EQ(s.modeFlag7.get(), 7);
         EXPECT_EQ(s.modeByte1.get(), 4);
         EXPECT_EQ(s.modeByte2.get(), 7);
         EXPECT_EQ(s.modeReal2.get(), 0.25);
         EXPECT_EQ(s.modeByte3.get(), 9);
         EXPECT_EQ(s.toolByte2.get(), 2);
         EXPECT_EQ(s.toolReal1.get(), 3.5);
         EXPECT_EQ(s.boardAndToolReals[3].get(), 4.5);  // toolReal2
         EXPECT_EQ(s.toolFloat3.get(), 8.5f);
         EXPECT_EQ(s.toolByte4.get(), 9);
       },
       {"received kinematics information id: 5678 from 127.0.0.1"},
       {"type: "}},
      {"generation 3 kind 0 of 46 bytes leaves the last byte",
       {generation3(), robotState({kind0(3, 1, 1)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.modeReal3.get(), 0.125);
         // Untouched, not the builder's 9, since that byte was not sent.
         EXPECT_EQ(s.modeByte3.get(), 0);
       },
       {},
       {"type: "}},
      {"generation 3 kind 0 of 38 bytes leaves the third real",
       {generation3(), robotState({kind0(3, 1, 0)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.modeReal2.get(), 0.25);
         EXPECT_EQ(s.modeReal3.get(), 0.0);
       },
       {},
       {"type: "}},
      {"generation 2 kind 0 of 29 bytes",
       {generation2(), robotState({kind0(2, 42)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.stateTimestamp.get(), 42u);
         EXPECT_EQ(s.modeReal1.get(), 0.5);
         EXPECT_EQ(s.modeByte2.get(), 255);
         EXPECT_EQ(s.configurationTail[5].get(), 205);
       },
       {},
       {"type: "}},
      {"generation 2 kind 0 of 47 bytes: length check, surplus skipped",
       {generation2(), robotState({kind0(3, 43), kind9(2.0)})},
       false,
       [](controllerState& s) {
         // Both generations begin kind 0 with the time stamp, so it is right even when the rest
         // has the other layout.
         EXPECT_EQ(s.stateTimestamp.get(), 43u);
         // Shows that the reader moves on by the stated 47 bytes, not the 29 it parsed; otherwise
         // kind 9 would be looked for 18 bytes too early.
         EXPECT_EQ(s.kind9Values.get().data[0], 2.0);
       },
       {"type: 0 length: 47, parse length: 29 , QX: 2"},
       {}},
      {"generation 3 kind 3 of 75, 72 and 91 bytes",
       {generation3(), robotState({kind3(3, 0xFFFFFFFFu, 0x1u, false)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.bitsA[31].get(), 1);
         // The word is 0x1, so index 0 is the lowest bit.
         EXPECT_EQ(s.bitsB[0].get(), 1);
         EXPECT_EQ(s.bitsB[1].get(), 0);
         EXPECT_EQ(s.boardByte2.get(), 12);
         EXPECT_EQ(s.boardReal4.get(), 4.25);
         EXPECT_EQ(s.boardFloat4.get(), 3.5f);
         EXPECT_EQ(s.boardWord.get(), 31);
         EXPECT_EQ(s.boardByte10.get(), 34);
       },
       {},
       {"type: "}},
      {"generation 3 kind 3 of 72 bytes ends after the closing integer",
       {generation3(), robotState({kind3(3, 0, 0, false, false), kind9(1.0)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.boardWord.get(), 31);
         EXPECT_EQ(s.boardByte10.get(), 0);
         // Kind 9 is found only if the reader did not take the three absent bytes from it.
         EXPECT_EQ(s.kind9Values.get().data[0], 1.0);
       },
       {},
       {"type: "}},
      {"generation 3 kind 3 with the extension",
       {generation3(), robotState({kind3(3, 0, 0, true)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.extensionPresent.get(), 1);
         EXPECT_EQ(s.extensionWord2.get(), 22);
         EXPECT_EQ(s.extensionFloat2.get(), 24.5f);
         // The last byte after the extension; it is 34 only if all 16 extension bytes were
         // consumed.
         EXPECT_EQ(s.boardByte10.get(), 34);
       },
       {},
       {"type: "}},
      {"generation 2 kind 3 of 64 and 76 bytes: ten flags per word, 16-bit extension values",
       {generation2(), robotState({kind3(2, 0xFFFF, 0x3FF, false), kind3(2, 0xFFFF, 0, true)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.bitsA[9].get(), 1);
         EXPECT_EQ(s.bitsA[10].get(), 0);  // only bits 0 to 9 are taken
         // The first kind 3 set this flag through 0x3FF; the second, with 0, cleared it again. The
         // later sub-package wins.
         EXPECT_EQ(s.bitsB[0].get(), 0);
         // Sent as a 16-bit integer and kept in the same float field that generation 3 fills with
         // a real.
         EXPECT_EQ(s.extensionFloat1.get(), 1000.0f);
         EXPECT_EQ(s.boardWord.get(), 0);
       },
       {},
       {"type: "}},
      {"kind 8 of 20 bytes and kind 4 of 101 bytes are passed over silently",
       {generation3(), robotState({opaque(8, 20), kind4(48), kind9(7.0)})},
       false,
       [](controllerState& s) {
         EXPECT_EQ(s.kind4Triple1.get()[2], 3.0);
         EXPECT_EQ(s.kind4Triple2.get()[0], 4.0);
         // 7 + 5, reached only if the 20 and 101 bytes before it were skipped exactly.
         EXPECT_EQ(s.kind9Values.get().data[5], 12.0);
       },
       {},
       {"type: "}},
      {"kind 6 of 445 bytes from an older controller: length check, then the link is dropped",
       {robotState({kind6(3, 2, 1, false), kind9(1.0)})},
       true,
       [](controllerState& s) { EXPECT_EQ(s.controllerVersion.get(), 3); },
       {"received configuration information id: 18446744073709551615 with robot type 2 from 127.0.0.1",
        "type: 6 length: 445, parse length: 469 , QX: 2"},
       {}},
      {"a sub-package reaching past its package is cut at the package end",
       {generation3(), robotState({subPackage(8, Bytes(15, 0), 100)}), robotState({kind9(4.0)})},
       false,
       [](controllerState& s) { EXPECT_EQ(s.kind9Values.get().data[0], 4.0); },
       {"Sub-package of type 8 length 100 reaches past the end of its package; skipped to the package end"},
       {"type: "}},
      {"a sub-package shorter than its header drops the link",
       {generation3(), robotState({subPackage(8, Bytes(15, 0), 3)})},
       true,
       nullptr,
       {"type: 8 length: 3, parse length: 5 , QX: 3",
        "parseRobotState: sub-package of type 8 from 127.0.0.1 is shorter than its fields"},
       {}},
      {"known fields beyond the package end drop the link",
       {generation3(), package(16, Bytes(joints.begin(), joints.begin() + 100))},
       true,
       nullptr,
       {"parseRobotState: a sub-package from 127.0.0.1 reaches past the end of its package"},
       {}},
      {"other package types: 20 and 22 silently, 7 with a line, a bare length alone",
       {package(20, Bytes(30, 1)), package(22, Bytes(3, 1)), package(7, Bytes(10, 1)), {0, 0, 0, 4},
        robotState({kind9(8.0)})},
       false,
       [](controllerState& s) { EXPECT_EQ(s.kind9Values.get().data[0], 8.0); },
       {"Ignore unknown message with type 7"},
       {"type 20", "type 22"}},
      {"a package of 3000 bytes is read whole",
       {generation3(), robotState({opaque(8, 2900), kind9(9.0)})},
       false,
       [](controllerState& s) { EXPECT_EQ(s.kind9Values.get().data[0], 9.0); },
       {},
       {"type: "}},
      {"a package above the buffer's 1 MiB drops the link",
       {package(16, Bytes(), (1 << 20) + 1)},
       true,
       nullptr,
       {"readPacket: package of 1048577 bytes from 127.0.0.1 is larger than the 1048576-byte buffer"},
       {}},
  };

  for (const Case& c : cases) {
    // Starts each case with an empty log, as the counts below must not include lines of the case
    // before.
    calibtest::restartLog();
    calibtest::CoutCapture out;
    // A new connection per case, so neither the generation nor stored values carry over.
    client::controllerConnection connection("");
    for (size_t i = 0; i < c.packages.size(); ++i) {
      const bool last = i + 1 == c.packages.size();
      // False is expected only for the last package of a dropped case: with two packages and
      // dropped set, the first must give true and the second false.
      EXPECT_EQ(connection.processStreamForTest(c.packages[i].data(), c.packages[i].size()), !(last && c.dropped))
          << c.name << ", package " << i;
    }
    if (c.check) c.check(connection.state);
    const std::vector<std::string> lines = calibtest::logLines();
    for (const std::string& line : c.lines) {
      EXPECT_EQ(calibtest::countLines(line), 1u) << c.name << ": " << line << "\n" << joined(lines);
    }
    for (const std::string& text : c.absent) {
      for (const std::string& line : lines) EXPECT_EQ(line.find(text), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST(RobotStateReader, GenerationFollowsTheControllerVersion) {
  client::controllerConnection connection("");
  calibtest::CoutCapture out;
  EXPECT_EQ(connection.getControllerGeneration(), -1);
  // All five run on one connection, so each package has to replace the generation before it. The
  // last pair shows that version 0 takes it from 3 back to -1, unknown.
  const std::pair<int32_t, int> cases[] = {{5, 2}, {1, 2}, {6, 3}, {-1, 3}, {0, -1}};
  for (const auto& [version, generation] : cases) {
    // Versions 0 to 5 are sent with the tail, -1 and 6 without, so that the length fits what the
    // reader takes and the link stays up.
    const Bytes p = robotState({kind6(version, 1, 1, version >= 0 && version <= 5)});
    EXPECT_TRUE(connection.processStreamForTest(p.data(), p.size())) << version;
    EXPECT_EQ(connection.getControllerGeneration(), generation) << version;
  }
}

// A package handed over in pieces is processed once its last byte is there.
TEST(RobotStateReader, PackageInPiecesIsProcessedOnceComplete) {
  client::controllerConnection connection("");
  calibtest::CoutCapture out;
  const Bytes p = robotState({kind9(6.0)});
  // Three bytes do not even complete the four-byte length field; waiting for more is not an error,
  // so the call still gives true.
  EXPECT_TRUE(connection.processStreamForTest(p.data(), 3));
  // 3 + (size - 4) leaves exactly one byte outstanding.
  EXPECT_TRUE(connection.processStreamForTest(p.data() + 3, p.size() - 4));
  // No value may reach the state from an incomplete package, although all but the last real is
  // already there.
  EXPECT_EQ(connection.state.kind9Values.get().data[0], 0.0);
  EXPECT_TRUE(connection.processStreamForTest(p.data() + p.size() - 1, 1));
  EXPECT_EQ(connection.state.kind9Values.get().data[0], 6.0);
}

}  // namespace
