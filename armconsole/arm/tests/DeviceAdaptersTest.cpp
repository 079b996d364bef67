// The adapters over device objects that can be built without a bus: the
// teach pendant and the base filter board in their start states.
#include <gtest/gtest.h>

#include "armconsole/arm/DeviceAdapters.h"
#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/TP.h"
#include "utility/Log.h"

namespace logger {
namespace arm {
namespace {

TEST(DeviceAdapters, TheTeachPendantAdapterReadsTheBoardAndTogglesItsResetTest) {
  dev::TP tp;
  TeachPendantAdapter adapter(tp);
  EXPECT_EQ(adapter.getMode(), 245);  // self-diagnostic before the first status
  EXPECT_EQ(adapter.getKind(), 0);
  EXPECT_FALSE(adapter.isEmergencyStopPressed());
  EXPECT_FALSE(adapter.isFreedrivePressed());
  EXPECT_FALSE(adapter.isEnablingDeviceActive());
  EXPECT_EQ(adapter.getTemperature(), 0.0f);
  utility::LogCapture capture;
  adapter.toggleResetTest();
  EXPECT_TRUE(tp.isResetTestEnabled());
  EXPECT_TRUE(capture.contains("TP::toggleResetTest - reset test enabled"));
  adapter.toggleResetTest();
  EXPECT_FALSE(tp.isResetTestEnabled());
}

TEST(DeviceAdapters, TheBaseFilterBoardAdapterGivesTheLightColourOfTheSelectedSetting) {
  dev::BaseFilterBoard board(nullptr, nullptr);
  BaseFilterBoardAdapter adapter(board);
  board.setLightSelection(1);
  board.setLightSetting1(0x00112233, 7);
  const dev::BaseLightSetting expected = board.getLightColor();
  const LightColor colour = adapter.getLightColor();
  EXPECT_EQ(colour.colour, expected.colour);
  EXPECT_EQ(colour.extra, expected.extra);
  EXPECT_EQ(adapter.getStatus().lightMode, 1);
  EXPECT_EQ(adapter.getDeviceMode(), board.getDeviceMode());
}

}  // namespace
}  // namespace arm
}  // namespace logger
