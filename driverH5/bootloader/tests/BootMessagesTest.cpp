/*
 * Checks how boot messages are decoded and encoded at byte level. Payloads are built by hand and
 * given to BootDataReader::parse, which puts decoded records into a status queue or an application
 * information queue, from where the tests pop and compare them. In the other direction,
 * sendCommand and sendData build packages that a recording sender keeps for inspection. The
 * payload length selects the layout, so many cases differ in little but their size. Records come
 * from fixed pools and have to be released after use.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "utility/Log.h"

using namespace bootloader;
using boottest::PackageRecordingSender;

namespace {

// Pads the payload to whole four-byte words, as a message carries them. The filler is 0xAA and not
// zero, so a decoder that reads padding as a field gives a visibly wrong value. Example: 35 bytes
// become 36.
lowlevelinterface::RobotDataData received(uint8_t node, uint8_t device, uint8_t type, std::vector<uint8_t> payload) {
  lowlevelinterface::RobotDataData m(0, 8, type);
  m.setSourceNode(node);
  m.setSourceDevice(device);
  while (payload.size() % 4) payload.push_back(0xAA);
  m.writeBytes(payload.data(), payload.size());
  return m;
}

// A short-form version record: type, major, minor, patch (2), 2 unused,
// word (4), CRC (4).
std::vector<uint8_t> shortRecord(uint8_t type, uint8_t major, uint8_t minor, uint16_t patch, uint32_t crc) {
  std::vector<uint8_t> r{type, major, minor, static_cast<uint8_t>(patch), static_cast<uint8_t>(patch >> 8), 0, 0,
                         0x44, 0x33, 0x22, 0x11};
  // The CRC goes in low byte first, so 0x600DF00D is stored as 0D F0 0D 60, and the record is 15
  // bytes long.
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return r;
}

// Builds the 32-byte record form: a leading version word of 1, the type at byte 4, then major,
// minor and patch as 16-bit values (minor is fixed at 2 and patch at 3), zeroes, and the CRC in
// the last four bytes.
std::vector<uint8_t> longRecord(uint8_t type, uint16_t major, uint32_t crc) {
  std::vector<uint8_t> r{1, 0, 0, 0, type, static_cast<uint8_t>(major), static_cast<uint8_t>(major >> 8), 2, 0, 3, 0,
                         0, 0, 0, 0};
  r.insert(r.end(), 13, 0);
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return r;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The reader is declared last because it is constructed from the two queues and the sender, which
// must exist before it.
struct ReaderRig {
  BootDataReader::StatusQueue status{250};
  BootDataReader::AppInfoQueue info{250};
  PackageRecordingSender sender;
  BootDataReader reader{status, info, sender};

  // Copies the record out and gives it back to the pool at once, so a test can parse and pop as
  // often as it likes. With an empty queue the expectation fails, but a default record is returned
  // so that the test goes on without touching a null pointer.
  BootloadStatusMessage popStatus() {
    BootloadStatusMessage* r = status.popFilled();
    EXPECT_NE(r, nullptr);
    BootloadStatusMessage copy = r ? *r : BootloadStatusMessage{};
    if (r) status.release(r);
    return copy;
  }
  ApplicationInfo popInfo() {
    ApplicationInfo* r = info.popFilled();
    EXPECT_NE(r, nullptr);
    ApplicationInfo copy = r ? *r : ApplicationInfo{};
    if (r) info.release(r);
    return copy;
  }
};

}  // namespace

TEST(BootMessages, StatusLayoutsByLength) {
  ReaderRig rig;
  // The 8-byte form: board type, state, then the address low byte first, so 00 10 00 00 reads as
  // 0x1000. Board type 17 is 0x11, and its upper four bits give the platform 0x10.
  rig.reader.parse(received(3, 2, BOOT_STATUS_TYPE, {17, 4, 0x00, 0x10, 0, 0, 0, 0}));
  BootloadStatusMessage s = rig.popStatus();
  EXPECT_EQ(s.node, 3);
  EXPECT_EQ(s.deviceId, 2);
  EXPECT_EQ(s.pcbType, 17u);
  EXPECT_EQ(s.platform, 0x10u);
  EXPECT_EQ(s.reportedState, 4u);
  EXPECT_EQ(s.address, 0x1000u);
  EXPECT_EQ(s.mcuType, 0u);
  EXPECT_TRUE(s.encryptionSupport);
  EXPECT_FALSE(s.transceiverBDisabled);

  struct Case {
    uint8_t flags;
    bool encryption, transceiverBDisabled;
  };
  // The two flag bits have opposite senses: 0x80 set means no encryption support, while 0x40 set
  // means transceiver B is disabled. So 0x00 gives encryption with the transceiver enabled, and
  // 0xC0 gives neither.
  for (const Case& c : {Case{0x80, false, false}, Case{0x40, true, true}, Case{0x00, true, false}, Case{0xC0, false, true}}) {
    // In the 12-byte form the MCU type is byte 1, the flags byte 4, the board type byte 5 (0x1D is
    // 29), the state byte 6, and the address starts at the odd offset 7.
    rig.reader.parse(received(5, 4, BOOT_STATUS_TYPE, {0, 9, 0, 0, c.flags, 0x1D, 2, 0x78, 0x56, 0x34, 0x12, 0}));
    s = rig.popStatus();
    EXPECT_EQ(s.mcuType, 9u);
    EXPECT_EQ(s.pcbType, 29u);
    EXPECT_EQ(s.reportedState, 2u);
    EXPECT_EQ(s.address, 0x12345678u);
    EXPECT_EQ(s.encryptionSupport, c.encryption) << int(c.flags);
    EXPECT_EQ(s.transceiverBDisabled, c.transceiverBDisabled) << int(c.flags);
  }
}

TEST(BootMessages, ApplicationInformationLayoutsByLength) {
  ReaderRig rig;
  // Layout 0: 35 bytes used, 36 with padding.
  std::vector<uint8_t> l0{8, 3, 1};
  append(l0, shortRecord(0, 1, 2, 300, 0xB0B0B0B0));
  l0.push_back(1);
  // Type 14 lies just past the last named type, 13; the decoder is expected to turn it into -1 and
  // not pass it on.
  append(l0, shortRecord(14, 4, 5, 6, 0xA0A0A0A0));
  l0.push_back(6);
  rig.reader.parse(received(1, 2, APP_INFO_TYPE, l0));
  ApplicationInfo a = rig.popInfo();
  EXPECT_EQ(a.pcbType, 8u);
  EXPECT_EQ(a.boardRevision, 3);
  EXPECT_EQ(a.bootloader.present, 1);
  EXPECT_EQ(a.bootloader.applicationType, 0);
  EXPECT_EQ(a.bootloader.patch, 300);
  EXPECT_EQ(a.bootloader.word, 0x11223344u);
  EXPECT_EQ(a.bootloader.crc, 0xB0B0B0B0u);
  EXPECT_EQ(a.bootloader.recordVersion, 0u);
  EXPECT_EQ(a.mainApplication.applicationType, -1);
  EXPECT_EQ(appTypeToString(a.mainApplication.applicationType), "Unknown");
  EXPECT_EQ(a.reportedState, 6u);
  // This layout has no room for a validation word, so it can never report a validated application.
  EXPECT_FALSE(a.validated);
  EXPECT_TRUE(a.valid);

  // Layout 1: 72 bytes, validation word at 68.
  std::vector<uint8_t> l1{9, 2, 0x02};
  append(l1, longRecord(0, 7, 1));
  append(l1, longRecord(1, 0x0102, 0xDEADBEEF));
  l1.push_back(2);
  // The marker starts at 3 + 32 + 32 + 1 = 68 and is stored low byte first.
  for (int i = 0; i < 4; ++i) l1.push_back(static_cast<uint8_t>(APP_INFO_VALIDATION_MARKER >> (8 * i)));
  ASSERT_EQ(l1.size(), 72u);
  rig.reader.parse(received(2, 4, APP_INFO_TYPE, l1));
  a = rig.popInfo();
  EXPECT_EQ(a.bootloader.present, 0);
  EXPECT_EQ(a.mainApplication.present, 1);
  EXPECT_EQ(a.mainApplication.major, 0x0102);
  EXPECT_EQ(a.mainApplication.minor, 2);
  EXPECT_EQ(a.mainApplication.patch, 3);
  EXPECT_EQ(a.mainApplication.crc, 0xDEADBEEFu);
  EXPECT_TRUE(a.validated);
  EXPECT_EQ(a.mcuType, 0u);

  // Layout 2: version byte 1, MCU type, then as layout 1.
  std::vector<uint8_t> l2{1, 0x21, 0, 0, 0, 0x11, 5, 0x03};
  append(l2, longRecord(0, 1, 2));
  append(l2, longRecord(5, 3, 4));
  l2.push_back(7);
  for (int i = 0; i < 4; ++i) l2.push_back(static_cast<uint8_t>(APP_INFO_VALIDATION_MARKER >> (8 * i)));
  l2.resize(80, 0xAA);
  rig.reader.parse(received(4, 1, APP_INFO_TYPE, l2));
  a = rig.popInfo();
  EXPECT_EQ(a.mcuType, 0x21u);
  EXPECT_EQ(a.pcbType, 0x11u);
  EXPECT_EQ(a.platform, 0x10u);
  EXPECT_EQ(a.mainApplication.applicationType, 5);
  EXPECT_EQ(a.reportedState, 7u);
  EXPECT_TRUE(a.validated);

  // 80 bytes of another version: the warning, valid 0, queued all the same.
  l2[0] = 2;
  {
    utility::LogCapture log;
    rig.reader.parse(received(4, 1, APP_INFO_TYPE, l2));
    // The source is printed with the device in the upper four bits and the node in the lower four:
    // device 1 on node 4 gives 0x14.
    EXPECT_TRUE(log.contains("BootDataReader::parseApplicationInfo - Unknown ApplicationInfoMessage version 2 from 0x14"));
  }
  a = rig.popInfo();
  EXPECT_FALSE(a.valid);
  EXPECT_EQ(a.node, 4);

  // A record version other than 1 takes the fields from its last 15 bytes.
  std::vector<uint8_t> odd{0, 0, 0, 0};
  // 4 + 13 + 15 makes 32 bytes, the size of the long record, so the message length still selects
  // layout 1. The 0xEE filler would show up in the fields if the long record's offsets were used.
  odd.insert(odd.end(), 13, 0xEE);
  append(odd, shortRecord(1, 9, 8, 7, 0x600DF00D));
  std::vector<uint8_t> l1b{9, 2, 0x03};
  append(l1b, odd);
  append(l1b, odd);
  l1b.push_back(2);
  l1b.insert(l1b.end(), 4, 0);
  rig.reader.parse(received(2, 4, APP_INFO_TYPE, l1b));
  a = rig.popInfo();
  EXPECT_EQ(a.bootloader.major, 9);
  EXPECT_EQ(a.bootloader.minor, 8);
  EXPECT_EQ(a.bootloader.patch, 7);
  EXPECT_EQ(a.bootloader.crc, 0x600DF00Du);
  EXPECT_FALSE(a.validated);
}

TEST(BootMessages, PayloadsShorterThanTheirLayoutReadZeroes) {
  // The record's payload is poisoned past the message; nothing of it may
  // appear in the decoded fields.
  for (uint32_t length : {0u, 4u, 12u, 68u, 76u}) {
    const uint8_t type = length == 12 ? BOOT_STATUS_TYPE : APP_INFO_TYPE;
    lowlevelinterface::RobotDataData m(0, 8, type);
    // Every byte past the length set below is 0xFF, so a read beyond the payload shows up as a
    // nonzero field.
    std::memset(m.getData(), 0xFF, lowlevelinterface::RobotDataData::PAYLOAD_SIZE);
    if (length == 76) {
      // Layout 2 puts the validation word at 73..76: a reader that takes
      // byte 76 would see the marker.
      m.getData()[0] = 1;
      for (int i = 0; i < 4; ++i) m.getData()[73 + i] = static_cast<uint8_t>(APP_INFO_VALIDATION_MARKER >> (8 * i));
    }
    m.setLength(length);
    m.setSourceNode(1);
    m.setSourceDevice(2);
    ReaderRig rig;
    rig.reader.parse(m);
    if (type == BOOT_STATUS_TYPE) {
      (void)rig.popStatus();
      continue;
    }
    const ApplicationInfo a = rig.popInfo();
    if (length == 76) {
      EXPECT_FALSE(a.validated);  // the word at offset 73 runs past the payload
      // Offset 72 is still inside the 76 bytes, so the state is really read and gives the 0xFF
      // fill value, unlike the word that follows it.
      EXPECT_EQ(a.reportedState, 0xFFu);
    } else if (length == 0 || length == 4) {
      EXPECT_EQ(a.mainApplication.crc, 0u) << length;
      EXPECT_EQ(a.reportedState, 0u) << length;
    }
  }
  // Through a package: the payload ends where the header's word count says.
  lowlevelinterface::serdes::Package p;
  std::memset(p.getBuffer(), 0xFF, lowlevelinterface::serdes::Package::BUFFER_SIZE);
  // The two sources name different nodes: 0x23 in the message is node 3 and 0x25 on the package is
  // node 5. The expectations below can thus tell which of them each field is taken from.
  const auto msg = llitest::message(0x80, 0x23, APP_INFO_TYPE, {8, 1});
  const auto bytes = llitest::package(0x80, 0x25, msg);
  std::memcpy(p.getBuffer(), bytes.data(), bytes.size());
  ASSERT_TRUE(p.attachReceivedMessage(static_cast<uint32_t>(bytes.size())));
  ReaderRig rig;
  rig.reader.parse(p);
  const ApplicationInfo a = rig.popInfo();
  EXPECT_EQ(a.node, 5);      // from the package's source address
  EXPECT_EQ(a.deviceId, 2);  // from the message's source byte
  EXPECT_EQ(a.pcbType, 8u);
  EXPECT_EQ(a.reportedState, 0u);
}

TEST(BootMessages, CommandAndDataEncoding) {
  ReaderRig rig;
  ASSERT_TRUE(rig.reader.sendCommand(3, 15, CMD_SEND_APP_INFO));
  ASSERT_EQ(rig.sender.packages.size(), 1u);
  const lowlevelinterface::serdes::Package& c = rig.sender.packages[0];
  // The package address holds the device in the upper and the node in the lower four bits, so
  // device 15 on node 3 is 0xF3. The address inside the message keeps the device but has 15 in
  // place of the node, as 0x4F shows further down.
  EXPECT_EQ(c.getDestinationAddress(), 0xF3);
  EXPECT_EQ(c.getSourceAddress(), 0x80);
  EXPECT_EQ(c.getMessage().getDestination(), 0xFF);
  EXPECT_EQ(c.getMessage().getSource(), 0x80);
  EXPECT_EQ(c.getMessage().getType(), BOOT_COMMAND_TYPE);
  EXPECT_EQ(c.getMessage().getData()[4], 43);
  EXPECT_TRUE(c.getMessage().checkCrc());

  std::vector<uint8_t> chunk(200);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(rig.reader.sendData(2, 4, 0x1000, 200, chunk.data()));
  const lowlevelinterface::serdes::Package& d = rig.sender.packages[1];
  EXPECT_EQ(d.getDestinationAddress(), 0x42);
  EXPECT_EQ(d.getMessage().getDestination(), 0x4F);
  EXPECT_EQ(d.getMessage().getType(), BOOT_DATA_TYPE);
  EXPECT_EQ(d.getMessage().getPayloadSize(), 208u);  // 8 + 200, already whole words
  // The payload begins four bytes into getData(), which is also why the command number was read at
  // index 4.
  const uint8_t* payload = d.getMessage().getData() + 4;
  // The data header is the address, then the length, each four bytes with the low byte first; the
  // chunk follows at offset 8.
  EXPECT_EQ(llitest::Bytes(payload, payload + 8), (llitest::Bytes{0x00, 0x10, 0, 0, 200, 0, 0, 0}));
  EXPECT_EQ(payload[8 + 199], 199);
  EXPECT_TRUE(d.getMessage().checkCrc());

  // Too much for one message: refused, nothing sent.
  std::vector<uint8_t> big(2000);
  EXPECT_FALSE(rig.reader.sendData(2, 4, 0, 2000, big.data()));
  EXPECT_EQ(rig.sender.packages.size(), 2u);
}

TEST(BootMessages, OtherTypesWarnAndFullPoolsDrop) {
  BootDataReader::StatusQueue status(2);
  BootDataReader::AppInfoQueue info(2);
  PackageRecordingSender sender;
  BootDataReader reader(status, info, sender);
  {
    utility::LogCapture log;
    reader.parse(received(1, 1, 201, {0, 0, 0, 0}));
    EXPECT_TRUE(log.contains("BootDataReader::parse - Not a message for the bootsystem:201"));
  }
  // Nothing is popped between the five messages, so the pool of two runs empty after the second
  // and the other three are dropped without blocking the reader.
  for (int i = 0; i < 5; ++i) reader.parse(received(15, 1, BOOT_STATUS_TYPE, {8, 2, 0, 0, 0, 0, 0, 0}));
  int queued = 0;
  while (BootloadStatusMessage* r = status.popFilled()) {
    EXPECT_EQ(r->node, 15);  // broadcast sources are queued; the boot system rejects them
    status.release(r);
    ++queued;
  }
  EXPECT_EQ(queued, 2);
}

TEST(BootMessages, AppTypeNames) {
  const char* names[] = {"Bootloader", "Main",     "Selftest", "Developer",  "EMS",      "BL-Updater", "Main-FI",
                         "NoSafety",   "Main-NIV", "ST-Short", "ST-Turbo",   "ST-Flipped", "Main-25k", "Fsys-Diag"};
  for (int t = 0; t < 14; ++t) EXPECT_EQ(appTypeToString(t), names[t]);
  EXPECT_EQ(appTypeToString(14), "Unknown");
  EXPECT_EQ(appTypeToString(-1), "Unknown");
}
