/*
 * Pins down the rules that depend on a node's board type: which class is created, what its devices
 * are called, which devices must be present and which must be validated. Each test builds nodes
 * through KindRig, feeds them application information and reads back the answers or the commands
 * recorded by the transmitter. Time stands still unless a test advances the fake clock, which
 * decides whether a repeated request is sent again. The cases are mostly tables keyed by board
 * type.
 */
#include <gtest/gtest.h>

#include "driverH5/bootloader/BootNodeKinds.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "utility/Log.h"

using namespace bootloader;
using namespace boottest;

namespace {

// The clock is not passed to the nodes, yet advancing it changes what they send, so it has to live
// in the rig for as long as its nodes are used.
struct KindRig {
  FakeBootClock clock;
  RecordingTransmitter sent;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  BootDataFileList files;

  std::shared_ptr<BootNode> node(int32_t pcb, uint8_t id = 3) {
    return createBootNodeOfKind(pcb, id, sent, files, pauses, stops);
  }
  // A device that has reported application information (validated or not).
  void addDevice(BootNode& n, uint8_t deviceId, bool validated, uint32_t reported = 2) {
    ApplicationInfo a;
    a.node = n.getNetworkId();
    a.deviceId = deviceId;
    a.pcbType = n.getBoardType();
    a.reportedState = reported;
    a.validated = validated;
    a.mainApplication.present = 1;
    a.bootloader.present = 1;
    a.bootloader.applicationType = 0;
    n.handleAppInfo(a);
  }
};

}  // namespace

TEST(BootNodeKinds, ClassByPcbType) {
  KindRig rig;
  struct Case {
    int32_t pcb;
    const char* nodeName;  // getDeviceName(255); null: no node
  };
  // The two hex entries repeat values known in decimal: 0x18 is 24 and gives no node, and 0x11 is
  // 17 and gives a joint.
  const Case cases[] = {{0, "Joint3"},  {7, "Joint3"},   {13, "Joint3"}, {22, "Joint3"}, {8, "SCB"},
                        {9, "TP"},      {10, "Tool"},    {11, "IMMI"},   {16, "BFB"},    {26, "PerformanceTool"},
                        {42, "PerformanceTool"},         {29, "CE"},     {31, "Mk6 FPGA Daughter Board"},
                        {65, "JPTS"},   {66, "MTB"},     {12, nullptr},  {23, nullptr},  {24, nullptr},
                        {0x18, nullptr}, {0x11, "Joint3"}, {-1, nullptr}};
  for (const Case& c : cases) {
    const auto n = rig.node(c.pcb);
    if (!c.nodeName) {
      EXPECT_EQ(n, nullptr) << c.pcb;
      continue;
    }
    ASSERT_NE(n, nullptr) << c.pcb;
    // Index 255 asks for the name of the node itself; for a joint that includes the network id,
    // which is 3 by default in this rig.
    EXPECT_EQ(n->getDeviceName(255), c.nodeName) << c.pcb;
    EXPECT_EQ(n->getPcbType(), c.pcb);
  }
}

// The index is a position and not a device id: 0, 1 and 2 belong to the ids 1, 2 and 4.
TEST(BootNodeKinds, DeviceNames) {
  KindRig rig;
  struct Case {
    int32_t pcb;
    const char* names[4];  // indexes 0, 1, 2, 3
  };
  const Case cases[] = {
      {17, {"Joint3-FPGA", "Joint3-A", "Joint3-B", "Joint3-Unknown"}},
      {11, {"IMMI-FPGA", "IMMI-A", "IMMI-B", "IMMI-Unknown"}},
      {8, {"SCB-FPGA", "SCB-A", "SCB-B", "Unknown"}},
      {9, {"Unknown", "TP-A", "TP-B", "Unknown"}},
      {10, {"Tool", "Unknown", "Unknown", "Unknown"}},
      {26, {"PerformanceTool-FPGA", "PerformanceTool-A", "Unknown", "Unknown"}},
      {29, {"CE", "Unknown", "Unknown", "Unknown"}},
      {66, {"MTB-FPGA", "MTB-A", "Unknown", "Unknown"}},
  };
  for (const Case& c : cases)
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(rig.node(c.pcb)->getDeviceName(i), c.names[i]) << c.pcb << " " << int(i);
}

TEST(BootNodeKinds, MissingDeviceRules) {
  struct Case {
    int32_t pcb;
    std::vector<uint8_t> present;
    bool complete;
    int askedMask;  // mask of the command 43 sent, -1 none
  };
  // The asked mask joins the ids of the missing devices. A joint (17) with only device 2 lacks 1
  // and 4, so 5 is asked; with 1 and 2 it lacks only 4. A joint with device 1 alone counts as
  // complete, and so do types 9 and 66 with no device at all.
  const Case cases[] = {
      {17, {1}, true, -1},          {17, {1, 2}, false, 4},    {17, {2}, false, 5},     {17, {1, 2, 4}, true, -1},
      {8, {2, 4}, false, 1},        {11, {4}, false, 3},       {9, {2}, false, 4},      {9, {}, true, -1},
      {9, {2, 4}, true, -1},        {10, {}, false, 1},        {10, {1}, true, -1},     {29, {}, false, 1},
      {26, {}, false, 3},           {26, {2}, false, 1},       {26, {1, 2}, true, -1},  {66, {}, true, -1},
      {66, {2}, false, 1},          {66, {1, 2}, true, -1},    {65, {}, false, 1},      {31, {1}, true, -1},
      {16, {}, false, 1},
  };
  for (const Case& c : cases) {
    KindRig rig;
    const auto n = rig.node(c.pcb);
    for (uint8_t d : c.present) rig.addDevice(*n, d, false);
    // Creating a node already sends a request, so time must pass before the next one is let
    // through, and the recorder is cleared so that only the check's own command is counted.
    rig.clock.advanceMs(20);
    rig.sent.clear();
    EXPECT_EQ(n->requestMissingDevices(), c.complete) << c.pcb;
    if (c.askedMask < 0) {
      EXPECT_EQ(rig.sent.count(CMD_SEND_APP_INFO), 0u) << c.pcb;
    } else {
      EXPECT_EQ(rig.sent.count(CMD_SEND_APP_INFO, 3, c.askedMask), 1u) << c.pcb;
      n->requestMissingDevices();  // within 10 ms: not again
      EXPECT_EQ(rig.sent.count(CMD_SEND_APP_INFO), 1u) << c.pcb;
    }
  }
}

TEST(BootNodeKinds, Validation) {
  struct Case {
    int32_t pcb;
    std::vector<std::pair<uint8_t, bool>> devices;
    bool validated;
  };
  // Types 17 and 8 pass with devices 2 and 4 both validated, while 26 and 66 pass with device 2
  // alone. Types 10, 29, 65, 16 and 31 count as validated without any device.
  const Case cases[] = {
      {17, {{2, true}, {4, true}}, true},   {17, {{2, true}}, false},           {17, {{2, true}, {4, false}}, false},
      {8, {{2, true}, {4, true}}, true},    {11, {{1, true}, {2, true}}, false}, {9, {{2, true}, {4, true}}, true},
      {10, {}, true},                       {29, {}, true},                     {26, {{2, true}}, true},
      {26, {{1, true}}, false},             {66, {}, false},                    {66, {{2, true}}, true},
      {65, {}, true},                       {16, {}, true},                     {31, {}, true},
  };
  for (const Case& c : cases) {
    KindRig rig;
    const auto n = rig.node(c.pcb);
    for (const auto& [d, v] : c.devices) rig.addDevice(*n, d, v);
    EXPECT_EQ(n->isValidated(), c.validated) << c.pcb;
  }
}

TEST(BootNodeKinds, TeachPendantStartsItselfAndRebootsThePartnerWhileOneBootloads) {
  KindRig rig;
  const auto tp = std::dynamic_pointer_cast<TPBootNode>(rig.node(9, 13));
  ASSERT_NE(tp, nullptr);
  // No device has reported yet, and the node still counts as booted and ready to start.
  EXPECT_TRUE(tp->boot(false));
  EXPECT_TRUE(tp->isBooted());
  EXPECT_TRUE(tp->isReadyToStart());
  EXPECT_FALSE(tp->allowsParallelBootload());
  rig.addDevice(*tp, 4, true, 6);  // processor B runs
  rig.sent.clear();
  utility::LogCapture log;
  // The second call comes at the same clock time and sends nothing; the one after 10 ms does,
  // which makes two reboots of device 4. In the log, 0x4D is device 4 on node 13.
  tp->onDeviceBootloading(2);
  tp->onDeviceBootloading(2);
  rig.clock.advanceMs(10);
  tp->onDeviceBootloading(2);
  EXPECT_EQ(rig.sent.count(CMD_REBOOT, 13, 4), 2u);
  EXPECT_TRUE(log.contains("TPBootNode::ensureCorrectBootloaderStateOnOtherDevice - Requesting Reboot of src: 0x4D"));
  tp->onDeviceBootloading(1);
  EXPECT_EQ(rig.sent.count(CMD_REBOOT), 2u);
}

TEST(BootNodeKinds, ShortNames) {
  // Values without a name come back as decimal text, negative ones included. Having a name does
  // not mean having a node: 24 is named here, but no node is created for it.
  const std::pair<int32_t, const char*> names[] = {
      {0, "KT0"},   {4, "KT4"},  {5, "RN1"},   {7, "RN25"}, {8, "KTCB"}, {9, "TP"},    {10, "Tool"}, {11, "IMMI"},
      {13, "RN3"},  {15, "RN5"}, {16, "BFB"},  {17, "WL1"}, {19, "WL25"}, {22, "WL5"}, {24, "WLCB"}, {26, "PTF"},
      {29, "CE"},   {31, "HFDB"}, {42, "PTTF"}, {65, "JPTS"}, {66, "MTB"}, {12, "12"}, {-3, "-3"},   {23, "23"}};
  for (const auto& [value, name] : names) EXPECT_EQ(pcbTypeToString(value), name) << value;
}
