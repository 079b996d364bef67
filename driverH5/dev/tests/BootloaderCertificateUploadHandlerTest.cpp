// Bootloader certificates: the file reader, the parts and their CRC, the
// readiness and age rules of the handler, the delete command.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "driverH5/dev/BootloaderCertificateUploadHandler.h"
#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardfiletest::Bytes;
using dev::BootloaderCertificateUploader;
using dev::BootloaderCertificateUploadHandler;

// Boot devices by (network id, device), with scriptable states.
class FakeBootStatus : public bootloader::IBootloaderStatusProvider {
 public:
  int32_t getBootState() override { return 4; }
  bootloader::BootNodeList getBootNodes() override { return {}; }
  std::shared_ptr<bootloader::IBootNodeData> getBootNode(uint8_t) override { return {}; }
  std::shared_ptr<bootloader::BootDevice> getBootDevice(uint8_t networkId, int32_t device) override {
    auto it = devices.find({networkId, device});
    return it == devices.end() ? nullptr : it->second;
  }
  double getUpdateProgress() override { return 0; }
  void set(uint8_t node, int32_t device, int32_t state) {
    devices[{node, device}] = std::make_shared<bootloader::BootDevice>(state);
  }
  std::map<std::pair<uint8_t, int32_t>, std::shared_ptr<bootloader::BootDevice>> devices;
};

// A sent package's message: destination, type and payload.
struct SentPart {
  uint8_t packageDestination;
  uint8_t messageDestination;
  uint8_t type;
  Bytes payload;
  uint32_t part() const {
    uint32_t p;
    std::memcpy(&p, payload.data() + 4, 4);
    return p;
  }
  uint32_t u32(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, payload.data() + offset, 4);
    return v;
  }
};

SentPart decode(const lowlevelinterface::serdes::Package& package) {
  const auto& m = package.getMessage();
  SentPart s{package.getDestinationAddress(), m.getDestination(), m.getType(), {}};
  s.payload.assign(m.getData() + 4, m.getData() + 4 + m.getPayloadSize());
  return s;
}

// Bitwise CRC-32/MPEG-2 over the word-reversed bytes of whole words: the
// register the board computes (independent of the code under test).
uint32_t referenceCrc(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t w = 0; w + 4 <= bytes.size(); w += 4) {
    for (int k = 3; k >= 0; --k) {
      crc ^= static_cast<uint32_t>(bytes[w + static_cast<size_t>(k)]) << 24;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
  }
  return crc;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  return b;
}

class CertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utility::resetControllerTimeForTest();
    provider.subscribe(handler);
    handler.setClock([this] { return clock; });
  }
  void TearDown() override { utility::resetControllerTimeForTest(); }

  std::string certificateFile(size_t size, const std::string& name = "cert.bin") {
    const Bytes bytes = pattern(size);
    return vktest::writeFile(name, std::string(bytes.begin(), bytes.end()));
  }
  // One cycle of the link's send, then the controller clock moves on.
  void cycle() {
    handler.handle(sender);
    utility::advanceControllerTime(30000);
  }
  std::vector<SentPart> takeParts() {
    std::vector<SentPart> out;
    for (const auto& p : sender.packages) out.push_back(decode(p));
    sender.packages.clear();
    return out;
  }
  // The board's acknowledgement of a part from (node, device).
  void ack(uint8_t node, uint8_t device, uint8_t status, uint32_t part) {
    auto package = boardfiletest::fileMessage(dev::FILE_ACK_MESSAGE_TYPE, node, device, 3, 0, status, part);
    provider.parse(package.getMessage());
  }

  std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
  dev::FileDataProvider provider;
  FakeBootStatus status;
  bootloader::BootPauseHandler pauses;
  BootloaderCertificateUploadHandler handler{status, pauses};
  boardfiletest::FileSender sender;
  utility::LogCapture log;
};

}  // namespace

TEST_F(CertificateTest, FourHundredFiftyBytesGoAsTwoHundredTwoHundredFiftyWithTheCrc) {
  status.set(5, 2, 1);  // node 5, processor A, IDLE in its bootloader
  ASSERT_EQ(handler.setBootloaderCertificate(0x25, certificateFile(450)), 0);
  EXPECT_TRUE(log.contains("Starting uploading certificate " + vktest::testDir() + "/cert.bin of size 450 for device "
                           "at address 0x25"));
  // The boot system leaves the device and its partner processor alone.
  EXPECT_TRUE(pauses.isPaused(5, bootloader::BootPauser::deviceIndex(2)));
  EXPECT_TRUE(pauses.isPaused(5, bootloader::BootPauser::deviceIndex(4)));

  const Bytes certificate = pattern(450);
  const uint32_t expectedCounts[] = {200, 200, 50};
  for (uint32_t part = 0; part < 3; ++part) {
    cycle();
    const auto parts = takeParts();
    ASSERT_EQ(parts.size(), 1u) << part;
    const SentPart& s = parts[0];
    EXPECT_EQ(s.packageDestination, 0x25);
    EXPECT_EQ(s.messageDestination, 0x2F);
    EXPECT_EQ(s.type, dev::FILE_DATA_MESSAGE_TYPE);
    EXPECT_EQ(s.payload[1], 3);  // file type
    EXPECT_EQ(s.part(), part);
    EXPECT_EQ(s.u32(8), 450u);
    EXPECT_EQ(s.u32(12), expectedCounts[part]);
    EXPECT_TRUE(std::equal(s.payload.begin() + 16, s.payload.begin() + 16 + expectedCounts[part],
                           certificate.begin() + part * 200));
    if (part == 2) {
      // The CRC of the first 112 words (448 bytes), after the 50 bytes.
      Bytes words(certificate.begin(), certificate.begin() + 448);
      EXPECT_EQ(s.u32(16 + 50), referenceCrc(words));
      EXPECT_EQ(BootloaderCertificateUploader::certificateCrc(certificate), referenceCrc(words));
    }
    ack(5, 2, part == 2 ? dev::FILE_ACK_COMPLETE : dev::FILE_ACK_NEXT, part);
  }
  EXPECT_TRUE(log.contains("Sending last part of certificate for node 0x05, device 0x02 -- CRC was 0x"));
  cycle();
  EXPECT_EQ(handler.countUploaders(), 0u);
  EXPECT_TRUE(log.contains("BootloaderCertificateUploader::uploadStep: Upload done for node 0x05, device 0x02"));
  EXPECT_FALSE(pauses.isPaused(5, 1));
  EXPECT_FALSE(pauses.isPaused(5, 2));
  EXPECT_EQ(BootloaderCertificateUploader::certificateCrc({}), 0xFFFFFFFFu);
}

TEST_F(CertificateTest, PartCountsFollowTheSize) {
  struct Case {
    size_t size;
    uint32_t parts;
    uint32_t lastCount;
  };
  for (const Case& c : {Case{400, 3, 0}, Case{2048, 11, 48}, Case{0, 1, 0}, Case{199, 1, 199}}) {
    SCOPED_TRACE(c.size);
    status.set(3, 1, 1);
    ASSERT_EQ(handler.setBootloaderCertificate(0x13, certificateFile(c.size)), 0);
    for (uint32_t part = 0; part < c.parts; ++part) {
      cycle();
      const auto parts = takeParts();
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(parts[0].part(), part);
      if (part + 1 == c.parts) {
        EXPECT_EQ(parts[0].u32(12), c.lastCount);
        EXPECT_EQ(parts[0].payload.size(), (16 + c.lastCount + 4 + 3) / 4 * 4);  // padded to words
      }
      ack(3, 1, part + 1 == c.parts ? dev::FILE_ACK_COMPLETE : dev::FILE_ACK_NEXT, part);
    }
    cycle();
    EXPECT_EQ(handler.countUploaders(), 0u);
  }
}

TEST_F(CertificateTest, OnlyARegularFileOfAtMost2048BytesIsRead) {
  // 2049 bytes: refused with the size error naming 2048.
  const std::string big = certificateFile(2049, "big.bin");
  EXPECT_FALSE(handler.setConfigCertificate(big));
  EXPECT_TRUE(log.contains("The file " + big + " was 2049 which is more than 2048 bytes allowed"));
  EXPECT_EQ(handler.setBootloaderCertificate(0x15, big), -1);
  EXPECT_EQ(handler.countUploaders(), 0u);
  ASSERT_TRUE(handler.setConfigCertificate(certificateFile(2048)));
  EXPECT_EQ(handler.setConfigCertificate(certificateFile(2048))->size(), 2048u);

  // A FIFO (no writer: a blocking open would hang), a device, a folder, a
  // symbolic link and a missing file are refused at once.
  const std::string fifo = vktest::testDir() + "/cert.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = vktest::testDir() + "/cert.link";
  ASSERT_EQ(::symlink(certificateFile(10).c_str(), link.c_str()), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), vktest::testDir(), link,
                                  vktest::testDir() + "/missing"}) {
    SCOPED_TRACE(path);
    log.clear();
    EXPECT_FALSE(handler.setConfigCertificate(path));
    EXPECT_TRUE(log.contains("BootloaderCertificateUploadHandler::setConfigCertificate: Could not open file: " + path));
  }
}

TEST_F(CertificateTest, UnsupportedDevicesAreRefused) {
  const std::string file = certificateFile(10);
  EXPECT_EQ(handler.setBootloaderCertificate(0x35, file), -1);
  EXPECT_TRUE(log.contains("BootloaderCertificateUploadHandler::setBootloaderCertificate: Device 0x03 is not supported"));
  EXPECT_EQ(handler.deleteBootloaderCertificate(0x85), -1);
  EXPECT_TRUE(log.contains("BootloaderCertificateUploadHandler::deleteBootloaderCertificate: Device 0x08 is not supported"));
  for (uint8_t address : {0x15, 0x25, 0x45}) EXPECT_EQ(handler.setBootloaderCertificate(address, file), 0);
  EXPECT_EQ(handler.countUploaders(), 3u);
  // A second request for an address replaces its uploader.
  EXPECT_EQ(handler.setBootloaderCertificate(0x25, file), 0);
  EXPECT_EQ(handler.countUploaders(), 3u);
  EXPECT_TRUE(log.contains("Removed existing certificate uploader for address 0x25"));
}

TEST_F(CertificateTest, AnUploadIsAbortedThirtySecondsAfterItsStart) {
  // The device never becomes ready (BOOTED): nothing is sent, and after 30 s
  // the uploader is dropped with the age error.
  status.set(5, 2, 4);
  ASSERT_EQ(handler.setBootloaderCertificate(0x25, certificateFile(450)), 0);
  clock += std::chrono::seconds(30);
  cycle();
  EXPECT_EQ(handler.countUploaders(), 1u);
  clock += std::chrono::milliseconds(1);
  cycle();
  EXPECT_EQ(handler.countUploaders(), 0u);
  EXPECT_TRUE(log.contains("BootloaderCertificateUploadHandler::handle: Certificate upload for node 0x05, device 0x02 is "
                           "older than 30 seconds. Aborting."));
  EXPECT_TRUE(sender.packages.empty());
  EXPECT_FALSE(pauses.isPaused(5, bootloader::BootPauser::deviceIndex(2)));

  // A device that stops answering during the upload: the limit counts from
  // the first upload step.
  status.set(5, 2, 1);
  ASSERT_EQ(handler.setBootloaderCertificate(0x25, certificateFile(450)), 0);
  clock += std::chrono::seconds(20);
  cycle();  // first step: the limit starts again here
  EXPECT_EQ(takeParts().size(), 1u);
  clock += std::chrono::seconds(29);
  cycle();
  EXPECT_EQ(handler.countUploaders(), 1u);
  status.set(5, 2, 8);  // RESTARTING: no longer ready
  clock += std::chrono::seconds(2);
  cycle();
  EXPECT_EQ(handler.countUploaders(), 0u);
}

TEST_F(CertificateTest, DeleteReplacesAnUploadAndGoesOutOnceWhenReady) {
  status.set(4, 4, 5);  // BOOTING
  ASSERT_EQ(handler.setBootloaderCertificate(0x44, certificateFile(100)), 0);
  ASSERT_EQ(handler.deleteBootloaderCertificate(0x44), 0);
  EXPECT_TRUE(log.contains("BootloaderCertificateUploadHandler::deleteBootloaderCertificate: Removed certificate uploader "
                           "for address 0x44"));
  EXPECT_EQ(handler.countUploaders(), 0u);
  EXPECT_EQ(handler.countDeleters(), 1u);
  EXPECT_TRUE(pauses.isPaused(4, bootloader::BootPauser::deviceIndex(4)));
  // Not ready: it waits, with no time limit.
  clock += std::chrono::seconds(120);
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_TRUE(sender.packages.empty());
  EXPECT_EQ(handler.countDeleters(), 1u);
  // Ready: special command 93 once, then the deleter is gone.
  status.set(4, 4, 1);
  for (int i = 0; i < 3; ++i) cycle();
  const auto sent = takeParts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].packageDestination, 0x44);
  EXPECT_EQ(sent[0].type, lowlevelinterface::SPECIAL_COMMAND_TYPE);
  EXPECT_EQ(sent[0].payload[0], 93);
  EXPECT_EQ(handler.countDeleters(), 0u);
  EXPECT_FALSE(pauses.isPaused(4, bootloader::BootPauser::deviceIndex(4)));
  EXPECT_TRUE(log.contains("BootloaderCertificateDeleter::sendDelete: Deleting certificate for device 4 at node 4"));
}
