#include <gtest/gtest.h>

#include <chrono>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/tests/BusDirectory.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"

using namespace lowlevelinterface;
using llitest::Bytes;

namespace {

Bytes goodFrame(uint8_t firstByte) {
  return llitest::dataFrame(llitest::package(0x80, 0x23, llitest::message(0x80, 0x21, 224, {firstByte, 2, 3, 4})));
}

}  // namespace

// The timed receive returns 0 when nothing comes, delivers what comes, and
// picks up a frame that a time-out cut in two where it stopped.
TEST(TimedReceiveTest, TimesOutWithoutBytesAndResumesACutFrame) {
  llitest::BusDirectory bus;
  DataReceiver receiver(bus.path(), "data_us", charinterface::DATA_CAPACITY);
  receiver.open();
  serdes::Package package;

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive(package, 5), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4));

  bus.feed("data_us", goodFrame(7));
  ASSERT_EQ(receiver.receive(package, 100), 1);
  EXPECT_EQ(package.getMessage().getType(), 224);
  EXPECT_EQ(package.getMessage().getData()[4], 7);

  // Half a frame, a time-out, then the rest.
  const Bytes frame = goodFrame(9);
  const size_t half = frame.size() / 2;
  bus.feed("data_us", Bytes(frame.begin(), frame.begin() + static_cast<long>(half)));
  EXPECT_EQ(receiver.receive(package, 5), 0);
  bus.feed("data_us", Bytes(frame.begin() + static_cast<long>(half), frame.end()));
  ASSERT_EQ(receiver.receive(package, 100), 1);
  EXPECT_EQ(package.getMessage().getData()[4], 9);

  // Two frames in one burst: the second is held and comes without a wait.
  Bytes burst = goodFrame(1);
  const Bytes second = goodFrame(2);
  burst.insert(burst.end(), second.begin(), second.end());
  bus.feed("data_us", burst);
  ASSERT_EQ(receiver.receive(package, 100), 1);
  EXPECT_EQ(package.getMessage().getData()[4], 1);
  ASSERT_EQ(receiver.receive(package, 0), 1);
  EXPECT_EQ(package.getMessage().getData()[4], 2);

  // The blocking receive still blocks as before after timed calls.
  bus.feed("data_us", goodFrame(5));
  ASSERT_EQ(receiver.receive(package), 1);
  EXPECT_EQ(package.getMessage().getData()[4], 5);

  receiver.close();
  EXPECT_THROW(receiver.receive(package, 5), DeviceException);
}
