/*
 * Feeds hand-built board messages of types 224, 194, 198 and 192 to their receivers and checks the
 * joint records, the JointModel and the log lines that result. A message is built from type,
 * source device, node and payload, then handed to parse() directly or through a DataDataProvider.
 * Nodes count from 1 and joint records from 0, so node 3 ends up in index 2. The first three types
 * are checked right after parse(), while type 192 goes through a queue to a worker thread, so
 * those tests start the worker and poll with waitFor() before checking.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/HardwareConfigurationData.h"
#include "vkcontrol/configuration/HardwareConfigurationDataSubscriber.h"
#include "vkcontrol/configuration/JointCalibrationDataSubscriber.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/JointSerialNumberReceiver.h"
#include "vkcontrol/configuration/JointTorqueFrictionCoefficientsDataSubscriber.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using cfgtest::Bytes;
using cfgtest::MessageBuilder;

// ---- type 224: serial numbers ---------------------------------------------------

std::string serialAfter(dev::JointSerialNumberReceiver& receiver, const Bytes& payload) {
  // The payload starts with two single bytes, the second being the number of serial bytes that
  // follow.
  MessageBuilder m(224, 2, 1, payload);
  receiver.parse(m.package());
  return receiver.getSerialNumber();
}

TEST(JointSerialNumberReceiver, SerialTextFromMessages) {
  dev::JointSerialNumberReceiver receiver(1);
  // Before the first message the serial already reads as "0", so isReceived() is what tells
  // "nothing yet" from a real answer.
  EXPECT_EQ(receiver.getSerialNumber(), "0");
  EXPECT_FALSE(receiver.isReceived());

  EXPECT_EQ(serialAfter(receiver, Bytes().u8(9).u8(4).raw("SN12", 4)), "SN12");
  EXPECT_TRUE(receiver.isReceived());
  // A later message with count 0 clears the buffer.
  EXPECT_EQ(serialAfter(receiver, Bytes().u8(0).u8(0)), "0");

  // Sixteen serial bytes whose first eight are zero are expected as a decimal number taken from
  // the last eight, not as text.
  Bytes numeric;
  numeric.u8(0).u8(16);
  for (int i = 0; i < 8; ++i) numeric.u8(0);
  numeric.raw("\x2a\0\0\0\0\0\0\0", 8);  // 42, little-endian
  EXPECT_EQ(serialAfter(receiver, numeric), "42");

  // Eight 0xFF bytes make 2^64 - 1, which shows that the number is read as unsigned: a signed
  // reading would give -1.
  Bytes big;
  big.u8(0).u8(16);
  for (int i = 0; i < 8; ++i) big.u8(0);
  for (int i = 0; i < 8; ++i) big.u8(0xFF);
  EXPECT_EQ(serialAfter(receiver, big), "18446744073709551615");

  // reset() takes back the received flag but keeps the serial number, so the last value stays
  // readable.
  receiver.reset();
  EXPECT_FALSE(receiver.isReceived());
  EXPECT_EQ(receiver.getSerialNumber(), "18446744073709551615");
}

TEST(JointSerialNumberReceiver, ShortMessagesAreNeverReadPast) {
  dev::JointSerialNumberReceiver receiver(1);
  utility::LogCapture capture;
  // Count 200, but the payload holds two serial bytes (and 0xAA padding).
  EXPECT_EQ(serialAfter(receiver, Bytes().u8(0).u8(200).raw("XY", 2)), "XY");
  // The payload is 4 bytes long, and 2 remain for the serial after the two leading ones; the text
  // is cut to those and the mismatch logged once.
  EXPECT_EQ(capture.count("announces 200 bytes but holds 2"), 1u);

  // No payload at all: dropped, the serial number stays.
  dev::JointSerialNumberReceiver second(1);
  serialAfter(second, Bytes().u8(0).u8(2).raw("XY", 2));
  // Clears the flag set by the good message, so that a wrongly accepted empty message would show
  // up as received.
  second.reset();
  MessageBuilder empty(224, 2, 1, Bytes());
  second.parse(empty.package());
  EXPECT_FALSE(second.isReceived());
  EXPECT_EQ(second.getSerialNumber(), "XY");
  EXPECT_TRUE(capture.contains("Dropped serial number message from 21, 0 payload bytes"));

  // A header announcing more words than the buffer holds.
  MessageBuilder lying(224, 2, 1, Bytes().u8(0).u8(2).raw("QQ", 2));
  // Changes the announced length after the message is built, so header and real content disagree;
  // the old serial "XY" must survive this too.
  lying.overstateLength(200);
  second.parse(lying.package());
  EXPECT_FALSE(second.isReceived());
  EXPECT_EQ(second.getSerialNumber(), "XY");
}

TEST(JointSerialNumberReceiver, NodeProviderHandsEachJointItsSerial) {
  dev::datadatareader::DataDataProvider provider;
  cfgtest::FakeJointConf joints;
  configuration::JointModel model(&joints, nullptr);
  {
    // Lives in its own block because its destruction is part of the test: afterwards the provider
    // must have no subscriber left for type 224.
    dev::datadatareader::DataDataNodeProvider serials(provider, 224);
    model.subscribeSerialNumbers(serials);
    MessageBuilder fromNode3(224, 2, 3, Bytes().u8(0).u8(3).raw("J03", 3));
    MessageBuilder fromNode9(224, 2, 9, Bytes().u8(0).u8(3).raw("J09", 3));
    provider.dispatch(fromNode3.package());
    provider.dispatch(fromNode9.package());  // no subscriber: silently dropped
    // Node 3 belongs to index 2. The other five joints must still read "0", which also shows that
    // the serial from node 9 went to none of them.
    for (uint32_t i = 0; i < 6; ++i)
      EXPECT_EQ(model.getJointModel(i)->getSerialNumber(), i == 2 ? "J03" : "0") << i;
  }
  EXPECT_EQ(provider.getSubscriber(224), nullptr);
}

// ---- type 194: friction coefficients ----------------------------------------------

Bytes frictionPayload(std::initializer_list<float> values) {
  // Four bytes per value, so the six coefficients of a full message take 24 bytes.
  Bytes b;
  for (float v : values) b.f32(v);
  return b;
}

TEST(JointTorqueFrictionCoefficients, StoresTheSendersCoefficients) {
  cfgtest::FakeJointConf joints;
  // Set to 9.0 before the subscriber exists, to show that its constructor zeroes the coefficients.
  for (double& c : joints.joints[4].friction_coefficients) c = 9.0;
  configuration::JointTorqueFrictionCoefficientsDataSubscriber subscriber(&joints);
  for (double c : joints.joints[4].friction_coefficients) EXPECT_EQ(c, 0.0);

  // The values have exact binary forms, so the float to double conversion loses nothing and
  // EXPECT_EQ can compare them directly.
  MessageBuilder m(194, 4, 2, frictionPayload({0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f}));
  subscriber.parse(m.package());
  const double expected[6] = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(joints.joints[1].friction_coefficients[k], expected[k]);
}

TEST(JointTorqueFrictionCoefficients, UnknownNodesAndShortMessagesAreDropped) {
  cfgtest::FakeJointConf joints;
  configuration::JointTorqueFrictionCoefficientsDataSubscriber subscriber(&joints);
  // The logged id is the node minus 1 in unsigned arithmetic: 7 gives 6, and 0 wraps round to
  // 4294967295.
  const struct {
    uint8_t node;
    const char* line;
  } nodes[] = {{7, "JointTorqueFrictionCoefficientsDataSubscriber::setData - Unknown id 6"},
               {0, "JointTorqueFrictionCoefficientsDataSubscriber::setData - Unknown id 4294967295"}};
  for (const auto& c : nodes) {
    utility::LogCapture capture;
    MessageBuilder m(194, 2, c.node, frictionPayload({1, 1, 1, 1, 1, 1}));
    subscriber.parse(m.package());
    // One message carries six coefficients, and an unknown node is expected to log the line six
    // times for it.
    EXPECT_EQ(capture.count(c.line), 6u) << int(c.node);
  }

  utility::LogCapture capture;
  // Five floats make 20 bytes. The message must be dropped whole: the first five values may not be
  // stored either, so all coefficients stay 0.
  MessageBuilder shortMessage(194, 2, 1, frictionPayload({1, 2, 3, 4, 5}));  // 20 of 24 bytes
  subscriber.parse(shortMessage.package());
  EXPECT_TRUE(capture.contains("Dropped message from 21, 20 payload bytes, expected 24"));
  for (int j = 0; j < 6; ++j)
    for (double c : joints.joints[j].friction_coefficients) EXPECT_EQ(c, 0.0);
}

// ---- type 198: hardware configuration --------------------------------------------

struct Item {
  uint32_t id;
  uint32_t value;
};

// The header takes 4 + 2 + 2 + 1 = 9 bytes and an item 4 + 4 + 2 + 2 + 1 = 13. The total and the
// count are separate arguments so that tests can make them disagree with each other or with the
// items really present.
Bytes hardwarePayload(uint32_t revision, uint16_t total, uint8_t count, std::initializer_list<Item> items) {
  Bytes b;
  b.u32(revision).u16(0xBEEF).u16(total).u8(count);
  for (const Item& i : items) b.u32(i.id).u32(i.value).u16(1).u16(2).u8(3);
  return b;
}

int32_t hw(const cfgtest::FakeJointConf& joints, int joint, int id) { return joints.joints[joint].hardwareItem(id); }

TEST(HardwareConfiguration, StoresItemValuesById) {
  cfgtest::FakeJointConf joints;
  configuration::HardwareConfigurationDataSubscriber subscriber(&joints);
  // A non-zero start value shows that a message replaces the whole set: ids 1, 2 and 4 are not in
  // it and must become 0, not stay at 77. Id 9 has no place in the record and is ignored.
  for (int id = 0; id < 5; ++id) joints.joints[0].hardwareItem(id) = 77;

  MessageBuilder m(198, 2, 1, hardwarePayload(1, 3, 3, {{0, 11}, {3, 44}, {9, 99}}));
  subscriber.parse(m.package());
  const int32_t expected[5] = {11, 0, 0, 44, 0};
  for (int id = 0; id < 5; ++id) EXPECT_EQ(hw(joints, 0, id), expected[id]) << id;

  // Later items replace earlier ones; all bits set is stored as -1.
  MessageBuilder again(198, 2, 6, hardwarePayload(1, 3, 3, {{4, 1}, {4, 0xFFFFFFFFu}, {1, 5}}));
  subscriber.parse(again.package());
  EXPECT_EQ(hw(joints, 5, 4), -1);
  EXPECT_EQ(hw(joints, 5, 1), 5);

  // Total 0 zeroes the joint; the same from processor B changes nothing.
  for (int id = 0; id < 5; ++id) joints.joints[2].hardwareItem(id) = 8;
  // Device 4 is processor B and device 2 processor A. The message from B goes first, while the
  // record still holds 8, so a wrong reset by B would be seen.
  MessageBuilder fromB(198, 4, 3, hardwarePayload(1, 0, 0, {}));
  subscriber.parse(fromB.package());
  EXPECT_EQ(hw(joints, 2, 0), 8);
  MessageBuilder fromA(198, 2, 3, hardwarePayload(1, 0, 0, {}));
  subscriber.parse(fromA.package());
  for (int id = 0; id < 5; ++id) EXPECT_EQ(hw(joints, 2, id), 0);

  // The record itself answers by id whatever its slot order.
  MessageBuilder record(198, 2, 1, hardwarePayload(1, 5, 5, {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}}));
  // Reads the message directly, without a subscriber. Values are unsigned here, whereas the joint
  // record holds them as int32_t.
  configuration::HardwareConfigurationData data(record.message());
  EXPECT_EQ(data.getJointIndex(), 0u);
  EXPECT_EQ(data.getItemValue0(), 10u);
  EXPECT_EQ(data.getItemValue1(), 11u);
  EXPECT_EQ(data.getItemValue2(), 12u);
  EXPECT_EQ(data.getItemValue3(), 13u);
  EXPECT_EQ(data.getItemValue4(), 14u);
}

TEST(HardwareConfiguration, RejectedMessagesLeaveTheRecordAlone) {
  // Lengths in the expected lines count whole words: one item gives 9 + 13 = 22 bytes, sent as 24,
  // while three need 9 + 39 = 48. The six bytes of the fourth case are sent as 8, one less than
  // the header. The second case is also too short for its four items, but the line expected is the
  // one about count and total.
  const struct {
    uint8_t node;
    Bytes payload;
    std::string line;
  } cases[] = {
      {1, hardwarePayload(2, 0, 0, {}),
       "Could not parse HardwareConfiguration, reason=Unsupported msg revision 2, expected 1"},
      {1, hardwarePayload(1, 5, 4, {}),
       "Could not parse HardwareConfiguration, reason=Not all hardwareinfo receieved. Count in message: 4, total: 5"},
      // Three items announced, one present: nothing is read past the payload.
      {1, hardwarePayload(1, 3, 3, {{0, 1}}),
       "HardwareConfigurationDataSubscriber::parse - Dropped message from 21, 24 payload bytes, expected 48"},
      {1, Bytes().u32(1).u16(0),
       "HardwareConfigurationDataSubscriber::parse - Dropped message from 21, 8 payload bytes, expected 9"},
      {7, hardwarePayload(1, 1, 1, {{0, 1}}), "HardwareConfigurationDataSubscriber::parse - Unknown id 6"},
  };
  for (const auto& c : cases) {
    cfgtest::FakeJointConf joints;
    configuration::HardwareConfigurationDataSubscriber subscriber(&joints);
    // Filled after the subscriber is constructed, so that parse() is the only step that could
    // still change the fives.
    for (JointParameters& j : joints.joints)
      for (int32_t& v : j.hardware_information) v = 5;
    utility::LogCapture capture;
    MessageBuilder m(198, 2, c.node, c.payload);
    subscriber.parse(m.package());
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
    for (const JointParameters& j : joints.joints)
      for (int32_t v : j.hardware_information) EXPECT_EQ(v, 5);
  }
}

TEST(HardwareConfiguration, ShortMessagesAtBusRateGiveOneDropLine) {
  cfgtest::FakeJointConf joints;
  configuration::HardwareConfigurationDataSubscriber subscriber(&joints);
  utility::LogCapture capture;
  for (int i = 0; i < 50; ++i) {
    MessageBuilder m(198, 2, 1, hardwarePayload(1, 3, 3, {{0, 1}}));
    subscriber.parse(m.package());
  }
  // The 50 messages are identical, and the first uses up the one line allowed. The second count
  // uses a wider text, to show that no differently worded line about this type was logged.
  EXPECT_EQ(capture.count("Dropped message from 21"), 1u);
  EXPECT_EQ(capture.count("HardwareConfiguration"), 1u);
}

// ---- type 192: joint motor calibration data --------------------------------------

struct Sample192 {
  // Six floats, 24 bytes per sample. The fourth, sent as 99, must not turn up in any result.
  float velocity, u1, u2, unused, current, temperature;
};

// Builds 12 header bytes, 8 samples of 24 and 5 closing floats: 12 + 192 + 20 = 224 bytes, the
// length the receiver expects. Velocities run from -3.5 to +3.5 in steps of 1, the current is a
// quarter of the velocity, and the temperature rises from 25 to 32.
Bytes calibrationPayload(uint8_t revision, uint8_t status, uint16_t patch = 3, float kt = 0.125f,
                         float velocityOffset = 0.0f) {
  Bytes b;
  b.u8(revision).u8(status).u16(1).u16(2).u16(patch).u32(0xDEADBEEF);
  for (int i = 0; i < 8; ++i) {
    const float v = static_cast<float>(i) - 3.5f + velocityOffset;
    const Sample192 s{v, 3.0f, 4.0f, 99.0f, v / 4, 25.0f + static_cast<float>(i)};
    b.f32(s.velocity).f32(s.u1).f32(s.u2).f32(s.unused).f32(s.current).f32(s.temperature);
  }
  b.f32(1.0f).f32(2.0f).f32(3.0f).f32(kt).f32(5.0f);
  return b;
}

TEST(JointCalibrationData, ReadsTheLayout) {
  MessageBuilder m(192, 2, 3, calibrationPayload(5, 2));
  jointcalibration::JointCalibrationData data;
  data.readFrom(m.message());
  EXPECT_EQ(data.getJointId(), 3);
  EXPECT_EQ(data.getJointIndex(), 2u);
  EXPECT_EQ(data.getSourceDevice(), 2);
  EXPECT_EQ(data.getSelftestVersion(), "1.2.3");
  EXPECT_EQ(data.getMotorKt(), 0.125);
  // The position ends at 4 header bytes plus the 224 of the payload, so the reader has consumed
  // the record exactly.
  EXPECT_EQ(m.message().getPosition(), 4u + 224u);
  const configuration::JointModelCalibrationData d = data.toJointModelCalibrationData();
  ASSERT_EQ(d.samples.size(), 8u);
  // The two voltages 3 and 4 are merged into their magnitude, sqrt(9 + 16) = 5. The current is
  // -3.5 / 4 = -0.875.
  EXPECT_EQ(d.samples[0], (configuration::JointModelSample{-3.5, -0.875, 5.0, 25.0, 0.0}));
  // The converted record carries the zero-based index, although getJointId() above gives the node
  // number 3.
  EXPECT_EQ(d.jointId, 2u);
  EXPECT_EQ(d.selftestGitSHA, 0xDEADBEEFu);
  EXPECT_TRUE(d.calibrated);

  std::ostringstream text;
  text << data;
  EXPECT_EQ(text.str(),
            "JointCalibrationData{jointId=2, messageRevision=5, dataStatus=DATA_VALID_CALIBRATED, selftestMajor=1, "
            "selftestMinor=2, selftestPatch=3, selftestGitSHA=3735928559, calibrationDataSamples=, motorRpp=1, "
            "motorLpp=2, motorKb=3, motorKt=0.125, motorParmT0=5}");

  // A record that fails keeps what it read up to the failing field.
  for (uint32_t size : {0u, 220u}) {  // whole words: 220 is the longest short payload
    Bytes cut = calibrationPayload(5, 2);
    cut.data.resize(size);
    MessageBuilder shortMessage(192, 2, 3, cut);
    jointcalibration::JointCalibrationData partial;
    EXPECT_THROW(partial.readFrom(shortMessage.message()), std::runtime_error) << size;
    // At 220 bytes the revision byte 5 is present in the payload, yet the field must still be 0
    // after the throw.
    EXPECT_EQ(partial.messageRevision, 0);
  }
}

// Shared setup for the type 192 tests. The subscriber is created but not started, so a test can
// queue messages before the worker runs. It is declared last and therefore destroyed first, while
// the joints, the model and the provider it may still use are alive.
struct CalibrationSubscriberFixture : ::testing::Test {
  std::string reportPath(int index) const {
    return vktest::confDir() + "/joint_motor_calibration_id" + std::to_string(index) + ".txt";
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  cfgtest::FakeJointConf joints;
  configuration::JointModel model{&joints, nullptr};
  dev::datadatareader::DataDataProvider provider;
  std::unique_ptr<jointcalibration::JointCalibrationDataSubscriber> subscriber =
      std::make_unique<jointcalibration::JointCalibrationDataSubscriber>(&joints, vktest::confDir(), &model);
};

TEST_F(CalibrationSubscriberFixture, ProcessorAWritesReportTorqueConstantAndFrictionModel) {
  provider.subscribe(subscriber.get());
  subscriber->start();
  MessageBuilder fromA(192, 2, 3, calibrationPayload(5, 1));
  provider.dispatch(fromA.package());
  // Eight samples are sent but nine expected on the processor A side; B keeps its eight. The
  // checks below do not wait again, so the torque constant, the calibrated flag and the report
  // must be in place once the ninth sample is visible.
  ASSERT_TRUE(vktest::waitFor([&] { return model.getJointModel(2)->getSamplesA().samples.size() == 9; }));

  EXPECT_EQ(joints.joints[2].torque_constant, 0.125);
  EXPECT_TRUE(model.getJointModel(2)->isCalibratedA());
  // The report uses the zero-based index both in its name and in its first line, and lists the
  // eight samples that were sent.
  EXPECT_EQ(vktest::readFile(reportPath(2)),
            "**** Joint id: 0x02\n"
            "\n"
            "  Ang. vel.    U        I      Temp\n"
            "    -3.50    +5.000   -0.875  +25.00\n"
            "    -2.50    +5.000   -0.625  +26.00\n"
            "    -1.50    +5.000   -0.375  +27.00\n"
            "    -0.50    +5.000   -0.125  +28.00\n"
            "    +0.50    +5.000   +0.125  +29.00\n"
            "    +1.50    +5.000   +0.375  +30.00\n"
            "    +2.50    +5.000   +0.625  +31.00\n"
            "    +3.50    +5.000   +0.875  +32.00\n"
            "valid 1\n"
            "------------------------------------------------------------------\n"
            "\n");

  // Processor B of the same joint: B data only.
  MessageBuilder fromB(192, 4, 4, calibrationPayload(5, 2, 7, 9.0f));
  // The message carries a torque constant of 9.0 and patch 7. The patch must reach the B samples,
  // but the joint's torque constant has to stay at 0.1 and no report may be written.
  provider.dispatch(fromB.package());
  ASSERT_TRUE(vktest::waitFor([&] { return model.getJointModel(3)->getSamplesB().selftestPatch == 7; }));
  EXPECT_EQ(model.getJointModel(3)->getSamplesB().samples.size(), 8u);
  EXPECT_EQ(joints.joints[3].torque_constant, 0.1);
  EXPECT_FALSE(exists(reportPath(3)));

  // Destroying the subscriber must also remove it from the provider, which would otherwise keep a
  // dangling pointer.
  subscriber.reset();
  EXPECT_EQ(provider.getSubscriber(192), nullptr);
}

TEST_F(CalibrationSubscriberFixture, BadMessagesAreDroppedWithAnErrorLine) {
  subscriber->start();
  // The first four cases fail in the message itself: revision, status (0 and an unknown 7) and
  // length. The last two are well formed but come from nodes 7 and 0, which match no joint; node 0
  // wraps to 4294967295.
  const struct {
    uint8_t device, node;
    Bytes payload;
    std::string line;
  } cases[] = {
      {2, 1, calibrationPayload(4, 1),
       "JointCalibrationDataSubscriber::parse: Could not parse JointCalibration from joint 21, "
       "reason=Unsupported msg revision 4, expected 5"},
      {2, 1, calibrationPayload(5, 0),
       "JointCalibrationDataSubscriber::parse: Could not parse JointCalibration from joint 21, "
       "reason=Data not valid, status=DATA_INVALID"},
      {2, 1, calibrationPayload(5, 7),
       "JointCalibrationDataSubscriber::parse: Could not parse JointCalibration from joint 21, "
       "reason=Data not valid, status=<UNKNOWN_ENUM=7>"},
      {2, 1, Bytes().u8(5).u8(1).u16(1),
       "JointCalibrationDataSubscriber::parse: Dropped JointCalibration from joint 21, 4 payload bytes, expected 224"},
      {2, 7, calibrationPayload(5, 1), "JointCalibrationDataSubscriber::handleCalibrationData - Unknown id 6"},
      {4, 0, calibrationPayload(5, 1),
       "JointCalibrationDataSubscriber::handleCalibrationData - Unknown id 4294967295"},
  };
  utility::LogCapture capture;
  for (const auto& c : cases) {
    MessageBuilder m(192, c.device, c.node, c.payload);
    subscriber->parse(m.package());
  }
  // Processed in order: once this one is through, every case above is too.
  MessageBuilder sentinel(192, 4, 6, calibrationPayload(5, 1));
  // The sentinel comes from processor B of node 6, index 5. It changes no torque constant, and the
  // loop below stops at index 4 so that its own samples are not taken for a leak from a bad
  // message.
  subscriber->parse(sentinel.package());
  ASSERT_TRUE(vktest::waitFor([&] { return model.getJointModel(5)->getSamplesB().samples.size() == 8; }));
  for (const auto& c : cases) EXPECT_EQ(capture.count(c.line), 1u) << c.line;
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(model.getJointModel(i)->getSamplesA().samples.empty()) << i;
    EXPECT_TRUE(model.getJointModel(i)->getSamplesB().samples.empty()) << i;
    EXPECT_EQ(joints.joints[i].torque_constant, 0.1);
    EXPECT_FALSE(exists(reportPath(static_cast<int>(i))));
  }
}

TEST_F(CalibrationSubscriberFixture, FullPoolDropsAndTheWorkerKeepsOrder) {
  // Not started yet: the records wait in the queue.
  for (uint16_t patch = 0; patch <= 20; ++patch) {
    // Patches 0 to 20 make 21 messages, one more than the pool takes while nothing empties it, so
    // patch 20 is the one dropped.
    MessageBuilder m(192, 4, 1, calibrationPayload(5, 1, patch));
    subscriber->parse(m.package());
  }
  subscriber->start();
  MessageBuilder sentinel(192, 4, 2, calibrationPayload(5, 1, 100));
  ASSERT_TRUE(vktest::waitFor([&] {
    // The same message is parsed again on each attempt, and parsing moves its read position, so it
    // is set back to just behind the header first.
    sentinel.message().setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
    subscriber->parse(sentinel.package());  // dropped until the pool has room
    return model.getJointModel(1)->getSamplesB().selftestPatch == 100;
  }));
  // The sentinel was queued behind the waiting records, so joint 0 has its final state by now.
  // Patch 19 shows both that the last message was dropped and that the others were applied in
  // order.
  EXPECT_EQ(model.getJointModel(0)->getSamplesB().selftestPatch, 19u);
}

TEST_F(CalibrationSubscriberFixture, WorkerSurvivesAFailingRecord) {
  // Makes the fake fail for index 0, the joint of node 1. Set before start(), so the worker cannot
  // run without it.
  joints.throwForJoint = 0;
  subscriber->start();
  utility::LogCapture capture;
  MessageBuilder failing(192, 2, 1, calibrationPayload(5, 1));
  MessageBuilder next(192, 2, 2, calibrationPayload(5, 1));
  subscriber->parse(failing.package());
  subscriber->parse(next.package());
  // The second record can reach joint 1 only if the worker went on after the exception from the
  // first.
  ASSERT_TRUE(vktest::waitFor([&] { return model.getJointModel(1)->isCalibratedA(); }));
  EXPECT_TRUE(capture.contains(
      "JointCalibrationDataSubscriber::run: Update of friction model failed: joint record unavailable"));
  EXPECT_TRUE(subscriber->isRunning());
}

TEST_F(CalibrationSubscriberFixture, StopRightAfterStartEndsTheWorkerByItself) {
  subscriber->start();
  subscriber->stop();
  // A lost stop request would leave the worker looping until it is
  // cancelled, with its running flag still set.
  EXPECT_TRUE(vktest::waitFor([&] { return !subscriber->isRunning(); }));
  subscriber->join();
}

}  // namespace
