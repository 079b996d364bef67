// The force/torque model handler against a scripted tool: sending the
// current model in segments of at most 200 bytes with the right nodes and
// its refusals, a block received in four segments that becomes the current
// model and "ftsensor.conf", and the bound of its package queue.

#include <gtest/gtest.h>

#include <sstream>

#include "driverH5/dev/ForceTorqueModelHandler.h"
#include "driverH5/dev/ForceTorqueModels.h"
#include "driverH5/dev/tests/FakeForceTorqueTool.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/FakeConfigConf.h"

namespace {

using configuration::ForceTorqueModelFactory;
using configuration::ForceTorqueModelHandler;
using fttooltest::Bytes;
using lowlevelinterface::SendFileMessage;

std::string kText() {
  return "K = [[1,2,3,4,5,6,7,8],[2,3,4,5,6,7,8,9],[3,4,5,6,7,8,9,1],[4,5,6,7,8,9,1,2],[5,6,7,8,9,1,2,3],"
         "[6,7,8,9,1,2,3,4]]\n";
}

std::string linearFile(const std::string& toolId) {
  return "[Model]\nModel_Version = 10\n[Tool]\nTool_ID = " + toolId + "\n[FT_Parameters]\n" + kText() +
         "G = [1.5, 2, 3, 4, 5, 6, 7, 8]\n";
}

// A version-5 block, as a tool would send it.
Bytes secondOrderBlock() {
  ForceTorqueModelFactory source;
  const std::string path = vktest::writeFile(
      vktest::testDir() + "/tool/five.conf",
      "[Model]\nModel_Version = 5\n[Tool]\nTool_ID = TOOL\n[FT_Parameters]\n" + kText() +
          "C0 = [1,2,3,4,5,6,7,8]\nC1 = [0.5,1,1,1,1,1,1,1]\nC2 = [0,0,0,0,0,0,0,0.25]\n"
          "scale = [2,2,2,2,2,2,2,2]\nmean = [9,8,7,6,5,4,3,2]\n");
  EXPECT_TRUE(source.loadModel(path));
  Bytes block;
  EXPECT_TRUE(source.getCurrentModel().serialize(block));
  return block;
}

// A sender that cannot reach the bus.
class RefusingSender : public boardfiletest::FileSender {
 public:
  bool connectIfNot() override { return false; }
};

class ModelHandlerTest : public ::testing::Test {
 protected:
  void build(const configuration::IConfigConf* conf) {
    handler = std::make_unique<ForceTorqueModelHandler>(sender, factory, conf, false);
  }
  void TearDown() override { handler.reset(); }
  std::string sensorFile() const { return vktest::confDir() + "/ftsensor.conf"; }
  bool sensorFileExists() const { return ::access(sensorFile().c_str(), F_OK) == 0; }
  void deliver(const lowlevelinterface::serdes::Package& p) { handler->receive(p); }

  cfgtest::FakeConfigConf conf{vktest::confDir()};
  ForceTorqueModelFactory::DriverMessages messages{8};
  ForceTorqueModelFactory factory{&messages};
  boardfiletest::FileSender sender;
  fttooltest::FakeTool tool;
  std::unique_ptr<ForceTorqueModelHandler> handler;
  utility::LogCapture log;
};

}  // namespace

TEST_F(ModelHandlerTest, TheCurrentModelGoesToTheToolInSegmentsOfAtMost200Bytes) {
  ASSERT_TRUE(factory.loadModel(vktest::writeFile(vktest::confDir() + "/cal.conf", linearFile("AB"))));
  Bytes expected;
  ASSERT_TRUE(factory.getCurrentModel().serialize(expected));
  build(&conf);
  handler->start();
  ASSERT_TRUE(handler->requestSend());
  EXPECT_EQ(handler->getTransferState(), SendFileMessage::SENDING);
  // A second request while the first waits for its acknowledgements.
  EXPECT_FALSE(handler->requestSend());
  EXPECT_TRUE(log.contains("Request to send model file ignored - transfer in progress"));

  ASSERT_TRUE(vktest::waitFor([&] {
    tool.acknowledge(sender, [&](const auto& p) { deliver(p); });
    return handler->getTransferState() == SendFileMessage::COMPLETE;
  }));
  EXPECT_EQ(tool.received, expected);
  ASSERT_EQ(tool.segments.size(), 4u);  // 200, 200, 68 and the closing empty one
  const size_t lengths[] = {200, 200, 68, 0};
  for (size_t k = 0; k < tool.segments.size(); ++k) {
    const auto& s = tool.segments[k];
    EXPECT_EQ(s.type, 212u);
    EXPECT_EQ(s.fileType, 4);
    EXPECT_EQ(s.length, lengths[k]);
    EXPECT_EQ(s.destinationNode, 7);
    EXPECT_EQ(s.destinationDevice, 6);
    EXPECT_EQ(s.sourceNode, 0);
    EXPECT_EQ(s.sourceDevice, 8);
  }
  // A completed transfer may be followed by a new one.
  EXPECT_TRUE(handler->requestSend());
}

TEST_F(ModelHandlerTest, RefusalsToSend) {
  build(&conf);
  // The default model is current.
  EXPECT_FALSE(handler->requestSend());
  EXPECT_TRUE(log.contains("Model file could not be sent because the model factory has not loaded the file"));
  // A model without "K" cannot be serialised.
  std::string noK = linearFile("NK");
  noK.erase(noK.find("K = "), kText().size());
  ASSERT_TRUE(factory.loadModel(vktest::writeFile(vktest::confDir() + "/nok.conf", noK)));
  EXPECT_FALSE(handler->requestSend());
  EXPECT_TRUE(log.contains("Model serialisation failed"));
  // Nor can a version-4 model whose tool id is no number.
  ASSERT_TRUE(factory.loadModel(vktest::writeFile(
      vktest::confDir() + "/k4.conf", "[Model]\nModel_Version = 4\n[Tool]\nTool_ID = ABC\n[FT_Parameters]\n" +
                                          kText() + "alpha = [1,1,1,1,1,1,1,1]\nbeta = [1,1,1,1,1,1,1,1]\n"
                                                    "G = [1,1,1,1,1,1,1,1]\n")));
  log.clear();
  EXPECT_FALSE(handler->requestSend());
  EXPECT_TRUE(log.contains("Model serialisation failed"));
  EXPECT_EQ(handler->getTransferState(), SendFileMessage::IDLE);

  // A first segment that cannot be sent leaves the transfer idle.
  RefusingSender refusing;
  ForceTorqueModelHandler offline(refusing, factory, &conf, false);
  ASSERT_TRUE(factory.loadModel(vktest::writeFile(vktest::confDir() + "/cal.conf", linearFile("AB"))));
  EXPECT_FALSE(offline.requestSend());
  EXPECT_TRUE(log.contains("Serialised model could not be sent"));
  EXPECT_EQ(offline.getTransferState(), SendFileMessage::IDLE);
}

TEST_F(ModelHandlerTest, AnAcknowledgementWhileNothingIsSentIsReported) {
  build(&conf);
  handler->start();
  deliver(fttooltest::ack(200, 0));
  EXPECT_TRUE(vktest::waitFor([&] { return log.contains("Unexpected SendFileAckMessage received"); }));
}

// A version-5 block in four segments: the second-order model is current
// after the first, and "ftsensor.conf" holds its text once the last data
// segment is in (and again after the closing empty one).
TEST_F(ModelHandlerTest, AFourSegmentReceptionBecomesTheCurrentModelAndTheSensorFile) {
  const Bytes block = secondOrderBlock();
  ASSERT_EQ(block.size(), 712u);
  const auto segments = fttooltest::segmentsOf(block, 4);
  ASSERT_EQ(segments.size(), 5u);
  build(&conf);
  handler->start();

  deliver(segments[0]);
  ASSERT_TRUE(vktest::waitFor([&] { return factory.getCurrentVersion() == 5; }));
  EXPECT_FALSE(factory.getCurrentModel().isLoaded());
  for (size_t k = 1; k < 3; ++k) deliver(segments[k]);
  // The acknowledgements the tool gets, one per accepted segment.
  std::vector<lowlevelinterface::RobotDataData> acks;
  const auto collect = [&] {
    for (auto& r : sender.take()) acks.push_back(r);
    return acks.size();
  };
  ASSERT_TRUE(vktest::waitFor([&] { return collect() >= 3; }));
  EXPECT_FALSE(sensorFileExists());
  EXPECT_FALSE(factory.getCurrentModel().isLoaded());

  deliver(segments[3]);
  ASSERT_TRUE(vktest::waitFor([&] { return sensorFileExists(); }));
  configuration::IForceTorqueModel& model = factory.getCurrentModel();
  EXPECT_TRUE(model.isLoaded());
  EXPECT_EQ(model.getLoadSource(), 2);
  EXPECT_EQ(model.getToolId(), "TOOL");
  std::ostringstream text;
  model.writeToStream(text);
  EXPECT_EQ(vktest::readFile(sensorFile()), text.str());
  ::unlink(sensorFile().c_str());
  deliver(segments[4]);
  ASSERT_TRUE(vktest::waitFor([&] { return sensorFileExists(); }));
  EXPECT_EQ(handler->getTransferState(), SendFileMessage::COMPLETE);

  ASSERT_TRUE(vktest::waitFor([&] { return collect() >= 5; }));
  ASSERT_EQ(acks.size(), 5u);
  for (const auto& a : acks) {
    const auto s = fttooltest::decode(a);
    EXPECT_EQ(s.type, 213u);
    EXPECT_EQ(s.destinationNode, 7);
    EXPECT_EQ(s.destinationDevice, 6);
  }
  // What the file says loads back into an equal model.
  ForceTorqueModelFactory again;
  ASSERT_TRUE(again.loadModel(sensorFile()));
  EXPECT_TRUE(again.getCurrentModel().equals(model));
  EXPECT_EQ(messages.popFilled(), nullptr);
}

TEST_F(ModelHandlerTest, WithoutAConfigurationTheReceivedModelIsCurrentButNoFileIsWritten) {
  build(nullptr);
  handler->start();
  for (const auto& p : fttooltest::segmentsOf(secondOrderBlock(), 4)) deliver(p);
  ASSERT_TRUE(vktest::waitFor([&] { return handler->getTransferState() == SendFileMessage::COMPLETE; }));
  EXPECT_TRUE(factory.getCurrentModel().isLoaded());
  EXPECT_EQ(factory.getCurrentModel().getModelVersion(), 5);
  EXPECT_FALSE(sensorFileExists());
}

// A block of a version that names no model is reported once, however many
// segments it comes in; nothing is written.
TEST_F(ModelHandlerTest, ABlockOfAnUnknownVersionIsReportedOnce) {
  Bytes block = secondOrderBlock();
  block[0] = 7;
  build(&conf);
  handler->start();
  for (const auto& p : fttooltest::segmentsOf(block, 4)) deliver(p);
  ASSERT_TRUE(vktest::waitFor([&] { return handler->getTransferState() == SendFileMessage::COMPLETE; }));
  EXPECT_EQ(factory.getCurrentVersion(), 0);
  EXPECT_EQ(log.count("Force/torque calibration model 7 does not exist, returning default model"), 1u);
  message::RobotDriverMessage* m = messages.popFilled();
  ASSERT_NE(m, nullptr);
  messages.release(m);
  EXPECT_EQ(messages.popFilled(), nullptr);
  EXPECT_FALSE(sensorFileExists());
}

// Twenty packages wait for the thread; the twenty-first is dropped.
TEST_F(ModelHandlerTest, TheQueueHoldsTwentyPackages) {
  build(&conf);
  for (int i = 0; i < 21; ++i) deliver(fttooltest::ack(10, static_cast<uint16_t>(i)));
  handler->start();
  ASSERT_TRUE(vktest::waitFor([&] { return log.count("Unexpected SendFileAckMessage received") == 20; }));
  // One more, after the queue has drained, is handled: the earlier one was
  // the only one lost.
  deliver(fttooltest::ack(10, 99));
  ASSERT_TRUE(vktest::waitFor([&] { return log.count("Unexpected SendFileAckMessage received") == 21; }));
  EXPECT_FALSE(log.contains("could not pop from the buffer"));
}

// Subscribed at a distribution, the handler gets segments and
// acknowledgements; its destruction unsubscribes it.
TEST_F(ModelHandlerTest, TheDistributionReachesItUntilItIsGone) {
  dev::datadatareader::DataDataProvider provider;
  build(&conf);
  handler->start();
  provider.subscribe(handler.get());
  EXPECT_EQ(provider.getSubscriber(212), handler.get());
  EXPECT_EQ(provider.getSubscriber(213), handler.get());
  auto p = fttooltest::ack(1, 0);
  provider.dispatch(p);
  EXPECT_TRUE(vktest::waitFor([&] { return log.contains("Unexpected SendFileAckMessage received"); }));
  handler.reset();
  EXPECT_EQ(provider.getSubscriber(212), nullptr);
  EXPECT_EQ(provider.getSubscriber(213), nullptr);
}
