// The link's board files end to end: the link puts the file-data provider on
// the board-message distribution, registers the calibration and serial
// number handlers and hands them the data sender while open; the emulated
// joints answer over the bus.

#include <gtest/gtest.h>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/RobotKinematicCalibrationFileHandlerV0.h"
#include "driverH5/dev/RobotSerialNumberFileHandler.h"
#include "driverH5/dev/tests/LLInterfaceTestSupport.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"

namespace {

using linktest::LinkRig;
using Joint = dev::RobotKinematicCalibrationJointFileHandlerV0;

TEST(BoardFileLinkTest, TheLinkWiresTheArmsFileHandlersAndTheCalibrationIsReadOverTheBus) {
  LinkRig rig;
  rig.options.calibrationFileHandler = nullptr;
  rig.options.serialNumberHandler = nullptr;

  configuration::KinematicCalibrationRecord record;
  for (int i = 0; i < 6; ++i) record.calibration.delta_theta[i] = 0.001 * (i + 1);
  record.calibration.file_save_count = 3;
  const auto p0 = Joint::part0Bytes(record);
  const auto p1 = Joint::part1Bytes(record);
  for (uint8_t node = 1; node <= 6; ++node) {
    platform::vkbus::BoardFileStore::File file;
    file.parts[0] = platform::vkbus::Bytes(p0.begin(), p0.end());
    file.parts[1] = platform::vkbus::Bytes(p1.begin(), p1.end());
    rig.boards->putFile({0, node, 2}, file);
  }

  dev::LLInterface& link = rig.build();
  auto* calibration = dev::RobotKinematicCalibrationFileHandlerV0::getInstance();
  auto* serial = dynamic_cast<dev::RobotSerialNumberFileHandler*>(&link.getSerialNumberHandler());
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(&link.getCalibrationFileHandler(), static_cast<dev::IBoardFileHandler*>(calibration));
  dev::FileDataProvider* fileData = dev::FileDataProvider::getInstance();
  EXPECT_EQ(dev::datadatareader::DataDataProvider::getInstance()->getSubscriber(195), fileData);
  EXPECT_EQ(dev::datadatareader::DataDataProvider::getInstance()->getSubscriber(196), fileData);
  EXPECT_EQ(fileData->getSubscriber(0), calibration);
  EXPECT_EQ(fileData->getSubscriber(2), serial);

  ASSERT_TRUE(link.open());
  EXPECT_NE(calibration->getSender(), nullptr);
  EXPECT_NE(serial->getSender(), nullptr);
  calibration->startDownload();
  EXPECT_TRUE(rig.cycleUntil(
      [&] {
        calibration->step();
        return calibration->isIdle();
      },
      1000));
  configuration::KinematicCalibrationRecord out;
  EXPECT_EQ(calibration->getMajorityCalibration(out), 6u);
  EXPECT_TRUE(out == record);

  link.close();
  EXPECT_EQ(calibration->getSender(), nullptr);
  EXPECT_EQ(serial->getSender(), nullptr);
  rig.link.reset();
  EXPECT_EQ(fileData->getSubscriber(2), nullptr);  // the link's own serial handler left
  EXPECT_EQ(fileData->getSubscriber(0), calibration);  // the process's calibration copy stays
}

}  // namespace
