/*
 * Drives the protocol with framed bytes over a socketpair and checks what arrives at the scripted
 * robot proxies, the calibration state, the log and the files. Most tests build a Fixture without
 * a control thread, bring it to idle, send one request and look at the result, ticking by hand
 * where the state has to move on. Bytes left unread on the protocol's socket show whether a
 * request took exactly its own fields. The remaining tests cover the start and stop lines, refused
 * or cut requests, and messages going back to the front end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "calibserver/dual_robot_link/protocol/tests/ProtocolFixture.h"
#include "testsupport/TestEnvironment.h"

namespace {

using protocoltest::Fixture;
using protocoltest::putString;
using protocoltest::request;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The front end's own bytes, written out by hand rather than by the test's
// encoder, reach the server's operations: the automatic measurement with
// its int 1, and a dialog response (id, then the answer).
TEST(DualRobotProtocol, RequestsAsTheFrontEndFramesThemReachTheServer) {
  Fixture f;
  f.protocol->start();
  // The length 16 is needed because the literal holds zero bytes; without it the string would end
  // at the first one and be empty. The bytes are two framed ints, each a length of 4 and a value:
  // 0x504 is group 5 with sub-type 4, then the field 1.
  f.write(std::string("\x00\x00\x00\x04\x00\x00\x05\x04\x00\x00\x00\x04\x00\x00\x00\x01", 16));
  ASSERT_TRUE(f.dispatch());
  EXPECT_EQ(f.state().job, 4);
  EXPECT_TRUE(f.unread().empty());

  dualRobot::popupDialog* d = f.protocol->getPopups()->showDialog("Question", "Proceed?");
  // Only one byte of the id is patched below, so a larger id would be sent wrongly.
  ASSERT_LT(d->id, 256);
  std::string response("\x00\x00\x00\x04\x00\x00\x05\x13\x00\x00\x00\x04\x00\x00\x00\x00"
                       "\x00\x00\x00\x04\x00\x00\x00\x01",
                       24);
  // Byte 15 is the low byte of the second framed int: bytes 0 to 7 hold the packet type, 8 to 11
  // the length, 12 to 15 the id.
  response[15] = static_cast<char>(d->id);
  f.write(response);
  ASSERT_TRUE(f.dispatch());
  EXPECT_EQ(d->response.load(), 1);
  EXPECT_TRUE(f.unread().empty());
}

// Every known request reaches its operation, logged by name first.
TEST(DualRobotProtocol, EachRequestReachesItsOperation) {
  // The fields are built by a function, not stored as bytes, because the dialog case needs an id
  // that exists only once its fixture runs.
  struct Case {
    int subType;
    const char* name;
    std::function<std::string(Fixture&)> fields;
    std::function<void(Fixture&)> check;
  };
  const auto none = [](Fixture&) { return std::string(); };
  const auto jobIs = [](int job) { return [job](Fixture& f) { EXPECT_EQ(f.state().job, job); }; };
  const std::vector<Case> cases = {
      {1, "HostnamePacket",
       [](Fixture&) {
         std::string s;
         putString(s, "10.0.0.5");
         putString(s, "10.0.0.6");
         return s;
       },
       [](Fixture& f) {
         EXPECT_EQ(f.r1->log.back(), "connect 10.0.0.5");
         EXPECT_EQ(f.r2->log.back(), "connect 10.0.0.6");
       }},
      {2, "StopRequest", none,
       [](Fixture& f) {
         // No thread runs in this fixture, so the state moves on only through these ticks.
         f.control().tick();
         f.control().tick();
         EXPECT_EQ(f.state().getState(), calibUtil::stopping);
       }},
      {3, "StartManualRequest", none, jobIs(3)},
      {4, "StartAutoMeasRequest", [](Fixture&) { return request(0, {1}).substr(8); }, jobIs(4)},
      {5, "StartCalibration", [](Fixture&) { return request(0, {0}).substr(8); },
       [](Fixture&) { EXPECT_TRUE(exists(vktest::confDir() + "/chainMeasurement0.dat")); }},
      {6, "SaveAndApplyCalibration", none,
       [](Fixture& f) {
         // Saving leaves this file behind and then requests job 8, the same job that
         // ApplyCalibration requests on its own.
         EXPECT_TRUE(exists(vktest::confDir() + "/chainMeasurement.dat"));
         EXPECT_EQ(f.state().job, 8);
       }},
      {7, "ApplyCalibration", none, jobIs(8)},
      {8, "StartConnectRobotRequest", none, jobIs(1)},
      {9, "ZeroAllJoints", none, jobIs(7)},
      {10, "StartDisconnectRobotRequest", none, jobIs(2)},
      {11, "StartVerificationRequest", [](Fixture&) { return request(0, {2}).substr(8); }, jobIs(5)},
      {12, "SaveAndZeroParameters", [](Fixture&) { return request(0, {5}).substr(8); },
       [](Fixture& f) {
         EXPECT_TRUE(f.r1->zeroJointsEnabled.load());
         EXPECT_FALSE(f.r1->saveCalibrationEnabled.load());
         EXPECT_TRUE(f.r2->zeroJointsEnabled.load());
         EXPECT_FALSE(f.r2->saveCalibrationEnabled.load());
         EXPECT_EQ(f.state().job, 0);
       }},
      {13, "ResetAndFlush", none,
       [](Fixture& f) {
         EXPECT_NE(f.log.text().find(" dualRobotControl::resetAndFlush() called\n"), std::string::npos);
         f.control().tick();
         f.control().tick();
         EXPECT_EQ(f.state().getState(), calibUtil::aborting);
       }},
      {14, "SaveCalibrationToFile", none, jobIs(9)},
      {19, "ReceiveDialogResponse",
       [](Fixture& f) {
         dualRobot::popupDialog* d = f.protocol->getPopups()->showDialog("Question", "Proceed?");
         // request() begins with the eight bytes of a packet type. Cutting them off leaves the two
         // framed ints, 16 bytes, which the loop appends to the real type.
         return request(0, {d->id, 1}).substr(8);
       },
       [](Fixture& f) {
         auto* popups = dynamic_cast<dualRobot::PopupHandler*>(f.protocol->getPopups());
         // A failed assertion leaves only this lambda; the loop then goes on with the next case.
         ASSERT_NE(popups, nullptr);
         // The record is found again by showing the same question.
         dualRobot::popupDialog* d = popups->showDialog("Question", "Proceed?");
         EXPECT_EQ(d->response.load(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated for each case, since some checks look for files that an earlier case could have
    // written.
    vktest::setUpIsolatedEnvironment();
    Fixture f;
    f.protocol->start();
    // Idle with job 0 is the common starting point, so a job number seen afterwards comes from the
    // request.
    ASSERT_TRUE(f.reachIdle());
    const std::string fields = c.fields(f);
    // Taken after the fields are built, so that log lines from showing the dialog do not count.
    // The name must then be found exactly at this offset, which makes it the first line the
    // request logs.
    const size_t before = f.log.text().size();
    ASSERT_TRUE(f.send(request(c.subType) + fields));
    EXPECT_EQ(f.log.text().find(std::string("DualRobotProtocol - ") + c.name + "\n", before), before)
        << f.log.text().substr(before);
    c.check(f);
    EXPECT_EQ(f.unread(), "") << "nothing of the request may be left unread";
  }
}

TEST(DualRobotProtocol, TheFirstPacketStartsTheCalibrationOnce) {
  Fixture f;
  EXPECT_EQ(f.protocol->getControl(), nullptr);
  EXPECT_EQ(f.protocol->getPopups(), nullptr);
  ASSERT_TRUE(f.send(request(2)));
  EXPECT_NE(f.protocol->getControl(), nullptr);
  EXPECT_NE(f.protocol->getPopups(), nullptr);
  ASSERT_TRUE(f.send(request(2)));
  const std::string text = f.log.text();
  // Equal first and last positions mean one occurrence at most; the next check rules out that both
  // are npos.
  EXPECT_EQ(text.find("Dual robot calibration - Start\n"), text.rfind("Dual robot calibration - Start\n"));
  EXPECT_NE(text.find("Dual robot calibration - Start\n"), std::string::npos);
  f.protocol.reset();
  EXPECT_NE(f.log.text().find("Dual robot calibration - Stop\n"), std::string::npos);
}

TEST(DualRobotProtocol, AProtocolWithoutPacketsOnlyLogsItsStop) {
  Fixture f;
  f.protocol.reset();
  EXPECT_EQ(f.log.text(), "Dual robot calibration - Stop\n");
}

TEST(DualRobotProtocol, UnknownSubTypesReadNothingAndAnswerFalse) {
  // These are 0, the gap from 15 to 18, the number after the last request, and the largest byte.
  for (int subType : {0, 15, 16, 17, 18, 20, 255}) {
    SCOPED_TRACE(subType);
    Fixture f;
    const size_t before = f.log.text().size();
    f.write(request(subType) + "rest");
    EXPECT_FALSE(f.dispatch());
    // The start line appears although handlePacket() returns before its own start():
    // acceptPacket() has started the protocol by then.
    EXPECT_NE(f.log.text().find("Dual robot calibration - Start\n", before), std::string::npos);
    EXPECT_NE(f.log.text().find("Dual robot calibration - unknown packet type received\n", before), std::string::npos);
    EXPECT_EQ(f.log.text().find("DualRobotProtocol - ", before), std::string::npos);
    EXPECT_EQ(f.unread(), "rest");
  }
}

TEST(DualRobotProtocol, AnIntThatCannotBeReadStartsNothing) {
  for (int subType : {4, 5, 11, 12, 19}) {
    SCOPED_TRACE(subType);
    vktest::setUpIsolatedEnvironment();
    Fixture f;
    f.protocol->start();
    ASSERT_TRUE(f.reachIdle());
    // The packet type is still delivered after the close. The read of the field then meets the end
    // of the stream and fails instead of waiting.
    f.write(request(subType));
    f.closePeer();
    EXPECT_FALSE(f.dispatch());
    const std::string name = dualRobot::dualRobotProtocol::requestName(subType);
    EXPECT_NE(f.log.text().find("DualRobotProtocol - " + name + "\n"), std::string::npos);
    EXPECT_EQ(f.state().job, 0);
    EXPECT_FALSE(exists(vktest::confDir() + "/chainMeasurement0.dat"));
    EXPECT_TRUE(f.r1->saveCalibrationEnabled.load());
  }
}

TEST(DualRobotProtocol, EmptyHostsAbortAndReset) {
  {
    Fixture f;
    f.protocol->start();
    ASSERT_TRUE(f.reachIdle());
    // Cleared so that the checks see only the calls made by this request.
    f.r1->log.clear();
    f.r2->log.clear();
    std::string fields;
    putString(fields, "");
    putString(fields, "10.0.0.8");
    ASSERT_TRUE(f.send(request(1) + fields));
    EXPECT_EQ(f.r1->calls("connect 10.0.0.8"), 0);
    EXPECT_EQ(f.r1->log.back(), "connect ");
    EXPECT_EQ(f.r2->log.back(), "connect 10.0.0.8");
    f.control().tick();
    f.control().tick();
    EXPECT_EQ(f.state().getState(), calibUtil::aborting);
  }
  {
    Fixture f;
    f.protocol->start();
    ASSERT_TRUE(f.reachIdle());
    f.r2->log.clear();
    std::string fields;
    putString(fields, "");
    putString(fields, "");
    ASSERT_TRUE(f.send(request(1) + fields));
    // Its own empty host, then one reset after each empty host.
    EXPECT_EQ(f.r2->calls("connect "), 3);
  }
  {
    // A second string that cannot be read (its length is out of range): the
    // first host is applied, the second counts as empty, the answer is false.
    Fixture f;
    f.protocol->start();
    ASSERT_TRUE(f.reachIdle());
    std::string fields;
    putString(fields, "10.0.0.5");
    // A length of 2147483647 with no text behind it. The peer stays open, so a reader that
    // accepted the length would wait here for bytes that do not come.
    fields += std::string("\x7f\xff\xff\xff", 4);
    f.write(request(1) + fields);
    EXPECT_FALSE(f.dispatch());
    EXPECT_EQ(f.r1->calls("connect 10.0.0.5"), 1);
    EXPECT_EQ(f.r2->log.back(), "connect ");
  }
}

TEST(DualRobotProtocol, AResponseForADialogThatIsNotOpenChangesNothing) {
  Fixture f;
  f.protocol->start();
  dualRobot::popupDialog* d = f.protocol->getPopups()->showDialog("Question", "Proceed?");
  ASSERT_TRUE(f.send(request(19, {d->id + 1000, 1})));
  // -1 is the value of a dialog not yet answered.
  EXPECT_EQ(d->response.load(), -1);
}

TEST(DualRobotProtocol, QueuedMessagesReachTheFrontEndWhenPolled) {
  Fixture f;
  ASSERT_TRUE(f.send(request(2)));
  f.protocol->getMessages().addMessage(new dualRobot::dualCalibMessageCode(0x1202, "MainState"));
  EXPECT_TRUE(f.protocol->sendPendingIfActive(MSG_DONTWAIT));
  std::string expected;
  protocoltest::putInt(expected, 0x511);
  protocoltest::putInt(expected, 0x1202);
  putString(expected, "MainState");
  const std::string got = f.pendingAtPeer();
  // Guards the subtraction below, which would wrap around if fewer than the expected 29 bytes had
  // arrived.
  ASSERT_GE(got.size(), expected.size());
  // Only the tail is compared, because the start and the stop request may have queued messages of
  // their own before this one.
  EXPECT_EQ(got.substr(got.size() - expected.size()), expected);
}

}  // namespace
