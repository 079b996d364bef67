// The channels when the bus emulator that serves their folder goes away and
// a new one takes the folder: readers refuse a pipe nobody writes to (it
// would never report a hang-up), senders reopen after a failed write
// without waiting for a reader and bound their log lines, and the register
// channels follow register files that were made anew.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

using namespace lowlevelinterface;
using Device = shared::device::DeviceAddress_t;

namespace {

// One pipe in the test's folder, its far end opened (read-write, as the
// emulator does) or not.
class Pipe {
 public:
  explicit Pipe(const std::string& name) : path_(vktest::testDir() + "/" + name) {
    ::signal(SIGPIPE, SIG_IGN);
    make();
  }
  ~Pipe() { closeFarEnd(); }
  void make() { ::mkfifo(path_.c_str(), 0600); }
  void openFarEnd() { far_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void closeFarEnd() {
    if (far_ >= 0) ::close(far_);
    far_ = -1;
  }
  // A new pipe at the same path, as a new emulator makes it.
  void replace() {
    closeFarEnd();
    ::unlink(path_.c_str());
    make();
    openFarEnd();
  }
  void write(const std::string& bytes) { ASSERT_EQ(::write(far_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  size_t drain() {
    uint8_t buf[4096];
    size_t total = 0;
    ssize_t n;
    while ((n = ::read(far_, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    return total;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int far_ = -1;
};

}  // namespace

TEST(LostBusChannelTest, PipeReaderIsRefusedWithoutAWriterAndKeepsWhatWaitsWithOne) {
  Pipe pipe("data_us");
  charinterface::XillybusSyncReader reader(pipe.path());
  // Nobody writes (a folder left by a killed emulator): refused, not opened.
  try {
    reader.open();
    FAIL() << "opened a pipe nobody writes to";
  } catch (const DeviceException& e) {
    EXPECT_NE(std::string(e.what()).find("nobody serves the bus (no writer on the other end)"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(reader.isClosed());

  // With a writer it opens, and bytes that waited already are all read, in order.
  pipe.openFarEnd();
  pipe.write("AB");
  reader.open();
  EXPECT_GT(reader.waitReadable(0), 0);
  uint8_t buf[8] = {};
  size_t got = reader.read(buf, sizeof buf);
  if (got == 1) got += reader.read(buf + 1, sizeof buf - 1);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(buf[1], 'B');

  // The writer goes: end of file at once, and the reopen is refused.
  pipe.closeFarEnd();
  EXPECT_GT(reader.waitReadable(1000), 0);
  EXPECT_THROW(reader.read(buf, sizeof buf), ReadErrorException);
  EXPECT_THROW(reader.open(), DeviceException);
  // A new pipe in its place is joined.
  pipe.replace();
  EXPECT_NO_THROW(reader.open());
}

TEST(LostBusChannelTest, SenderReopensAfterAFailedWriteWithoutWaitingAndBoundsItsLines) {
  utility::LogCapture capture;
  Pipe pipe("data_ds");
  pipe.openFarEnd();
  llitest::TableMap map;
  DataSender sender(vktest::testDir(), "data_ds", map, charinterface::DATA_CAPACITY);
  ASSERT_TRUE(sender.sendSpecialCommand(3, Device::DEVICE_6, 0x21));
  EXPECT_GT(pipe.drain(), 0u);

  // The reader goes (the emulator ended, its pipe left in the folder): the
  // write fails, the sender is unconnected, and every later send tries a
  // reopen that does not wait for a reader.
  pipe.closeFarEnd();
  for (int i = 0; i < 200; ++i) sender.sendSpecialCommand(3, Device::DEVICE_6, 0x21);
  EXPECT_FALSE(sender.isConnected());
  EXPECT_EQ(capture.count("write package type F0 returned an exception"), 1u);
  EXPECT_EQ(capture.count("DeviceException connectIfNot"), 1u);

  // A new emulator's pipe at the same path: the next send goes out on it.
  pipe.replace();
  ASSERT_TRUE(sender.sendSpecialCommand(3, Device::DEVICE_6, 0x21));
  EXPECT_TRUE(sender.isConnected());
  EXPECT_GT(pipe.drain(), 0u);
  EXPECT_TRUE(capture.contains("DataSender data_ds: device reopened"));
}

TEST(LostBusChannelTest, RegisterChannelsFollowRegisterFilesMadeAnew) {
  const std::string status = vktest::testDir() + "/status";
  const std::string config = vktest::testDir() + "/config";
  vktest::writeFile(status, std::string(64, '\1'));
  vktest::writeFile(config, std::string(64, '\0'));
  charinterface::RegisterReader reader(status);
  charinterface::RegisterWriter writer(config);
  reader.open();
  writer.open();
  const int readerFd = reader.getFileDescriptor();
  EXPECT_TRUE(reader.refresh());
  EXPECT_TRUE(writer.refresh());

  // Gone (the emulator stopped): nothing to follow yet.
  ::unlink(status.c_str());
  ::unlink(config.c_str());
  EXPECT_FALSE(reader.refresh());
  EXPECT_FALSE(writer.refresh());

  // Made anew: both follow, the reader under its old descriptor number.
  vktest::writeFile(status, std::string(64, '\2'));
  vktest::writeFile(config, std::string(64, '\0'));
  EXPECT_TRUE(reader.refresh());
  EXPECT_TRUE(writer.refresh());
  EXPECT_EQ(reader.getFileDescriptor(), readerFd);
  uint8_t byte = 0;
  ASSERT_TRUE(reader.readData(16, &byte, 1));
  EXPECT_EQ(byte, 2);
  const uint32_t word = 0x01020304u;
  ASSERT_TRUE(writer.writeData(48, &word, sizeof word));
  EXPECT_EQ(vktest::readFile(config).substr(48, 4), std::string("\x04\x03\x02\x01", 4));
}
