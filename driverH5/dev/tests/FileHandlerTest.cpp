// The transfer machinery shared by the board files: one device's download,
// upload and read-back, and a file handler stepping them across the joints.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driverH5/dev/DeviceFileHandler.h"
#include "driverH5/dev/FileHandler.h"
#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardfiletest::Bytes;
using boardfiletest::decode;
using boardfiletest::fileMessage;
using lowlevelinterface::serdes::Message;

// Runs real file handlers on a two-part toy file whose checksum can be worked out by hand. Board
// messages enter through feed() and the provider, which passes them to the subscribed handler and
// on to the joint with that node number, while whatever the handlers send is collected in the
// FileSender. Some tests call step() on the whole six-joint handler with simulated boards
// answering, others call handleUpload() on a single joint. Controller time moves only when a test
// advances it, in microseconds, so the resend intervals can be checked exactly.
constexpr uint8_t TEST_FILE_TYPE = 1;

// A two-part file of two words each; the second part's second word is the
// checksum (the sum of the three others).
class TwoPartDeviceHandler : public dev::DeviceFileHandler {
 public:
  // Device 2 with two parts, 10 ms between download requests and between upload sends, and 2.5 s
  // before an unacknowledged last part is sent again. The timing tests below depend on these
  // values.
  explicit TwoPartDeviceHandler(uint8_t node)
      : dev::DeviceFileHandler(node, 2, 2, 0.01f, 0.01f, 2.5f, shared::filetype::ForceTorqueCompensation) {}

  // The index and the length are checked before the first read, so a refused part leaves
  // downloaded[] as it was. For example, a part holding one word has 4 bytes left, under the 8
  // needed, and gives false.
  bool parsePart(Message& m, uint8_t, uint32_t part) override {
    if (part > 1 || m.remainingPayload() < 8) return false;
    if (part == 0) {
      downloaded[0] = m.read<uint32_t>();
      downloaded[1] = m.read<uint32_t>();
    } else {
      downloaded[2] = m.read<uint32_t>();
      // The fourth word is not stored with the data. It goes to the base class, to be held against
      // computeDownloadedChecksum().
      setReceivedChecksum(m.read<uint32_t>());
    }
    return true;
  }
  uint32_t computeDownloadedChecksum() override { return downloaded[0] + downloaded[1] + downloaded[2]; }
  // Compares the three data words only. A read-back can therefore have a matching checksum and
  // still fail here, which the upload test below makes use of.
  bool verifyUpload() override { return std::memcmp(downloaded, toUpload, sizeof downloaded) == 0; }
  void sendPart(lowlevelinterface::RobotDataData& r, uint32_t part) override {
    if (part == 0) {
      r.write(toUpload[0]);
      r.write(toUpload[1]);
    } else {
      r.write(toUpload[2]);
      // Must be the same sum as computeDownloadedChecksum(), or the file read back after an upload
      // would not match its own checksum.
      r.write(toUpload[0] + toUpload[1] + toUpload[2]);
    }
  }
  uint8_t getVersion() const override { return 0; }
  // Fills toUpload before the upload begins, because sendPart() and verifyUpload() both read from
  // it.
  void start(uint32_t a, uint32_t b, uint32_t c) {
    toUpload[0] = a;
    toUpload[1] = b;
    toUpload[2] = c;
    beginUpload();
  }

  uint32_t downloaded[3] = {};
  uint32_t toUpload[3] = {};
};

class TwoPartFileHandler : public dev::FileHandler {
 public:
  TwoPartFileHandler() : dev::FileHandler(shared::filetype::ForceTorqueCompensation) {
    // Added in node order, so index i is node i + 1: joint(0) is node 1 and joint(5) is node 6.
    for (uint8_t node = 1; node <= 6; ++node) addDeviceHandler(std::make_unique<TwoPartDeviceHandler>(node));
  }
  uint8_t getRequestVersion() const override { return 0; }
  // The cast holds because the constructor adds nothing but TwoPartDeviceHandler objects.
  TwoPartDeviceHandler& joint(size_t i) { return static_cast<TwoPartDeviceHandler&>(getDeviceHandler(i)); }
  // Each joint gets its data before the state changes, since STATE_UPLOADING is what makes step()
  // carry the uploads on.
  void startUpload(uint32_t a, uint32_t b, uint32_t c) {
    for (size_t i = 0; i < 6; ++i) joint(i).start(a, b, c);
    setState(STATE_UPLOADING);
  }
};

// Lays the values out in the host's byte order, four bytes each, as the content of a part.
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

struct FileHandlerTest : ::testing::Test {
  FileHandlerTest() {
    utility::resetControllerTimeForTest();
    // Every test starts at the same time, one second after the reset, whatever ran before it.
    utility::advanceControllerTime(1000000);
    handler.setJointConfiguration(&joints);
    provider.subscribe(handler);
  }
  ~FileHandlerTest() override { provider.unsubscribe(&handler); }

  void feed(lowlevelinterface::serdes::Package p) { provider.parse(p.getMessage()); }

  // The handler is given pointers to joints and, in some tests, to sender. Declared after them, it
  // is destroyed first and never outlives what it points to.
  dev::FileDataProvider provider;
  boardfiletest::FileJointConf joints;
  boardfiletest::FileSender sender;
  TwoPartFileHandler handler;
};

TEST_F(FileHandlerTest, AChecksumMismatchRestartsAtPartZeroAndAMatchingFileCompletes) {
  TwoPartDeviceHandler& j1 = handler.joint(0);
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 0, words({1, 2})));
  EXPECT_EQ(j1.getNextDownloadPart(), 1);
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 1, words({3, 7})));  // 1 + 2 + 3 != 7
  // The mismatch shows only once the last part is in; then both the next part and the download
  // position go back to 0, so the whole file is fetched again.
  EXPECT_EQ(j1.getNextDownloadPart(), 0);
  EXPECT_FALSE(j1.isDownloadDone());
  EXPECT_EQ(j1.getDownloadPart(), 0u);

  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 0, words({1, 2})));
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 1, words({3, 6})));
  EXPECT_TRUE(j1.isDownloadDone());
  EXPECT_TRUE(j1.isDownloadValid());
  EXPECT_EQ(j1.getReceivedChecksum(), 6u);

  // A part beyond the file and a short part change nothing.
  utility::LogCapture log;
  // Part 2 lies past the last index, 1, and the next message brings 4 bytes instead of 8. Neither
  // may disturb the finished download.
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 2, words({9, 9})));
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 0, words({9})));
  EXPECT_EQ(j1.downloaded[0], 1u);
  EXPECT_TRUE(j1.isDownloadValid());
}

TEST_F(FileHandlerTest, NoFileAndInvalidFileEndTheDownload) {
  // Node 2 reports status 3 and ends as "no file"; nodes 3 and 4 report status 1, with versions 4
  // and 255, and end as invalid.
  feed(fileMessage(195, 2, 2, TEST_FILE_TYPE, 0, 3, 0));
  feed(fileMessage(195, 3, 2, TEST_FILE_TYPE, 4, 1, 0));
  feed(fileMessage(195, 4, 2, TEST_FILE_TYPE, 255, 1, 0));
  const dev::DeviceFileHandler& missing = handler.getDeviceHandler(1);
  EXPECT_TRUE(missing.isDownloadDone());
  EXPECT_EQ(missing.getDownloadResult(), dev::DeviceFileHandler::DOWNLOAD_NO_FILE);
  EXPECT_EQ(missing.getReceivedVersion(), 255);
  EXPECT_EQ(missing.getDownloadPart(), 1u);  // -1 read as the last part
  EXPECT_EQ(handler.getDeviceHandler(2).getDownloadResult(), dev::DeviceFileHandler::DOWNLOAD_INVALID);

  // Only the invalid file of a known version is unsupported.
  uint8_t version = 99;
  // Node 2 has no file and node 4's version is 255, so only node 3 counts. The 99 set before must
  // be overwritten with its version, 4.
  EXPECT_EQ(handler.countUnsupportedFiles(version), 1u);
  EXPECT_EQ(version, 4);
}

TEST_F(FileHandlerTest, ADownloadCompletesOnTheConfiguredJointsWhileEveryNodeIsAsked) {
  // Index 3 is node 4. It is left out of the configuration and its board stays silent, so the
  // download can finish only if unconfigured joints are not waited for.
  joints.configured[3] = false;
  boardfiletest::FakeFileBoards boards;
  // The last word is the checksum: for node 5 the words are 5, 1, 2 and 5 + 3 = 8.
  for (uint8_t node = 1; node <= 6; ++node)
    if (node != 4) boards.put(TEST_FILE_TYPE, node, {0, {{0, words({node, 1})}, {1, words({2, node + 3u})}}});
  boards.silentNodes = {4};

  handler.setSender(&sender);
  handler.startDownload();
  EXPECT_TRUE(handler.isDownloading());
  bool askedNode4 = false;
  // The limit of 20 rounds turns a download that never ends into a failed isIdle() check instead
  // of a hang.
  for (int i = 0; i < 20 && !handler.isIdle(); ++i) {
    handler.step();
    for (const auto& r : sender.records) askedNode4 = askedNode4 || r.getDestinationNode() == 4;
    boards.answer(sender, provider);
    utility::advanceControllerTime(10000);
  }
  EXPECT_TRUE(handler.isIdle());
  EXPECT_TRUE(askedNode4);
  EXPECT_FALSE(handler.getDeviceHandler(3).isDownloadDone());
  EXPECT_EQ(handler.joint(5).downloaded[0], 6u);
}

TEST_F(FileHandlerTest, RequestsGoOutAtTheDownloadIntervalAndNotWithoutASender) {
  handler.startDownload();
  // A step without a sender must not use up the interval either: the next step, at the same
  // controller time, sends all six requests.
  handler.step();  // no sender yet
  EXPECT_TRUE(sender.records.empty());
  EXPECT_TRUE(handler.isDownloading());

  handler.setSender(&sender);
  handler.step();
  ASSERT_EQ(sender.records.size(), 6u);
  const auto first = decode(sender.records[0]);
  EXPECT_EQ(first.type, 240u);
  EXPECT_EQ(sender.records[0].getData()[0], 76);
  EXPECT_EQ(first.fileType, TEST_FILE_TYPE);
  EXPECT_EQ(first.part, 0u);
  EXPECT_EQ(first.node, 1);
  EXPECT_EQ(first.device, 2);
  EXPECT_EQ(sender.records[0].getSourceAddress(), 0x80);
  EXPECT_EQ(sender.records[0].getLength(), 4u);

  // Half the 10 ms interval sends nothing. The second half makes exactly 10 ms, which already
  // counts as due, and the six unanswered joints are asked again.
  utility::advanceControllerTime(5000);
  handler.step();
  EXPECT_EQ(sender.records.size(), 6u);
  utility::advanceControllerTime(5000);
  handler.step();
  EXPECT_EQ(sender.records.size(), 12u);
}

TEST_F(FileHandlerTest, AnUploadIsAcknowledgedPartByPartThenReadBack) {
  handler.setSender(&sender);
  boardfiletest::FakeFileBoards boards;
  handler.startUpload(10, 20, 30);
  EXPECT_TRUE(handler.isUploading());
  ASSERT_TRUE(boardfiletest::run([&] { handler.step(); }, [&] { return handler.isIdle(); }, boards, sender, provider));
  for (uint8_t node = 1; node <= 6; ++node) {
    auto file = boards.get(TEST_FILE_TYPE, node);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->parts[0], words({10, 20}));
    EXPECT_EQ(file->parts[1], words({30, 60}));
    // downloaded is written only by parsePart(), so 30 here proves that the file was fetched again
    // after the upload.
    EXPECT_EQ(handler.joint(node - 1).downloaded[2], 30u);  // read back
  }
}

TEST_F(FileHandlerTest, AcknowledgementsMoveTheUploadAndRejectionsRestartIt) {
  TwoPartDeviceHandler& j1 = handler.joint(0);
  j1.start(1, 2, 3);
  // Status 0 for part 0 moves the upload to part 1; status 2 for part 1, the last, completes it.
  feed(fileMessage(196, 1, 2, TEST_FILE_TYPE, 0, 0, 0));
  EXPECT_EQ(j1.getNextUploadPart(), 1);
  feed(fileMessage(196, 1, 2, TEST_FILE_TYPE, 0, 2, 1));
  EXPECT_TRUE(j1.isUploadAcknowledged());
  EXPECT_TRUE(j1.allPartsSent());
  // This call only turns the acknowledged upload into a verification and clears the earlier
  // download result. The read-back is requested by the next call, so one record has gone out after
  // both.
  j1.handleUpload(sender);
  EXPECT_EQ(j1.getUploadState(), dev::DeviceFileHandler::UPLOAD_VERIFYING);
  EXPECT_FALSE(j1.isDownloadDone());
  j1.handleUpload(sender);
  ASSERT_EQ(sender.records.size(), 1u);
  EXPECT_EQ(sender.records[0].getType(), 240u);  // the read-back request

  // A different read-back is logged; the handler is idle all the same.
  utility::LogCapture log;
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 0, words({1, 2})));
  // 1 + 2 + 4 = 7, so the checksum matches and only verifyUpload() notices the 4 where 3 was
  // uploaded.
  feed(fileMessage(195, 1, 2, TEST_FILE_TYPE, 0, 2, 1, words({4, 7})));
  j1.handleUpload(sender);
  EXPECT_TRUE(j1.isUploadIdle());
  EXPECT_TRUE(log.contains(
      "DeviceFileHandler::handleUpload: Downloaded file ForceTorqueCompensation from node 1, device 2 was not as "
      "expected"));

  // Rejection and an acknowledgement beyond the file restart at part 0.
  TwoPartDeviceHandler& j2 = handler.joint(1);
  j2.start(1, 2, 3);
  feed(fileMessage(196, 2, 2, TEST_FILE_TYPE, 0, 0, 0));
  // Status 1 is a rejection: although part 0 had been accepted, the upload falls back to it from
  // part 1.
  feed(fileMessage(196, 2, 2, TEST_FILE_TYPE, 0, 1, 1));
  EXPECT_EQ(j2.getNextUploadPart(), 0);
  EXPECT_FALSE(j2.isUploadAcknowledged());
  feed(fileMessage(196, 2, 2, TEST_FILE_TYPE, 0, 0, 0));
  feed(fileMessage(196, 2, 2, TEST_FILE_TYPE, 0, 0, 5));
  EXPECT_EQ(j2.getNextUploadPart(), 0);
  EXPECT_TRUE(log.contains("DeviceFileHandler::parseACK: Unhandled part 05 for file 1"));
}

TEST_F(FileHandlerTest, TheLastPartIsResentAfterTheLastPartIntervalOtherPartsAfterTheUploadInterval) {
  TwoPartDeviceHandler& j1 = handler.joint(0);
  j1.start(1, 2, 3);
  // Decodes every record since the start of the test, so the expected lists below grow and do not
  // show only the latest sends.
  auto sentParts = [&] {
    std::vector<uint32_t> parts;
    for (const auto& r : sender.records) parts.push_back(decode(r).part);
    return parts;
  };
  j1.handleUpload(sender);  // part 0
  utility::advanceControllerTime(5000);
  j1.handleUpload(sender);  // too early
  utility::advanceControllerTime(5000);
  j1.handleUpload(sender);  // part 0 again, not acknowledged
  EXPECT_EQ(sentParts(), (std::vector<uint32_t>{0, 0}));
  feed(fileMessage(196, 1, 2, TEST_FILE_TYPE, 0, 0, 0));
  utility::advanceControllerTime(10000);
  j1.handleUpload(sender);  // part 1, the last
  EXPECT_EQ(sentParts(), (std::vector<uint32_t>{0, 0, 1}));
  // 249 steps of 10 ms make 2.49 s, just short of the 2.5 s interval. The 20 ms after the loop
  // bring it to 2.51 s, clear of the exact limit, and the part goes out once more.
  for (int i = 0; i < 249; ++i) {
    utility::advanceControllerTime(10000);
    j1.handleUpload(sender);
  }
  EXPECT_EQ(sender.records.size(), 3u);  // 2.49 s later: not yet
  utility::advanceControllerTime(20000);
  j1.handleUpload(sender);
  EXPECT_EQ(sentParts(), (std::vector<uint32_t>{0, 0, 1, 1}));
  const auto last = decode(sender.records.back());
  EXPECT_EQ(last.type, 195u);
  EXPECT_EQ(last.content, words({3, 6}));
  EXPECT_EQ(sender.records.back().getData()[3], 2);  // status 2
}

TEST(NetworkDeviceFileHandlerTest, SendsAFullMessageAddressedByNetworkAddress) {
  // Only sendPart() matters here, as nothing is received; the other overrides just make the class
  // concrete.
  struct Handler : dev::NetworkDeviceFileHandler {
    Handler() : dev::NetworkDeviceFileHandler(0x25, 1, 0.025f, 0.025f, 2.5f, shared::filetype::BootloaderCertificate) {}
    bool parsePart(Message&, uint8_t, uint32_t) override { return true; }
    uint32_t computeDownloadedChecksum() override { return 0; }
    bool verifyUpload() override { return true; }
    void sendPart(lowlevelinterface::RobotDataData& r, uint32_t) override { r.write(static_cast<uint32_t>(0xCAFE)); }
    uint8_t getVersion() const override { return 0; }
  } handler;
  EXPECT_EQ(handler.getNode(), 2);
  EXPECT_EQ(handler.getDevice(), 2);
  boardfiletest::FileSender sender;
  lowlevelinterface::RobotDataData record;
  handler.buildDataMessage(record, 0, 2);
  handler.send(sender, record);
  ASSERT_EQ(sender.packages.size(), 1u);
  const auto& p = sender.packages[0];
  // The package carries the network address itself, while the message inside it is addressed to
  // 0x2F.
  EXPECT_EQ(p.getDestinationAddress(), 0x25);
  EXPECT_EQ(p.getSourceAddress(), 0x80);
  EXPECT_EQ(p.getMessage().getDestination(), 0x2F);
  EXPECT_EQ(p.getMessage().getSource(), 0x80);
  EXPECT_EQ(p.getMessage().getType(), 195);
  // 8 bytes precede the content, and sendPart() adds one word of 4.
  EXPECT_EQ(p.getMessage().getPayloadSize(), 12u);
  EXPECT_TRUE(p.getMessage().checkCrc());
  EXPECT_EQ(p.getMessage().getData()[4 + 1], 3);  // file type
}

}  // namespace
