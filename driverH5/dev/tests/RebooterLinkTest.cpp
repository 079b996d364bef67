// A link with a boot system builds the six board rebooters, and its own
// certificate handler is the bootloader certificate upload handler.

#include <gtest/gtest.h>

#include "driverH5/dev/Rebooter.h"
#include "driverH5/dev/tests/LLInterfaceTestSupport.h"
#include "utility/Log.h"

TEST(RebooterLinkTest, ALinkWithABootSystemBuildsTheSixRebooters) {
  linktest::LinkRig rig(false);
  dev::LLInterface& link = rig.build();
  EXPECT_NE(dynamic_cast<dev::PreRebooter*>(link.getRebooter(0)), nullptr);
  EXPECT_NE(dynamic_cast<dev::FpgaRebooter*>(link.getRebooter(1)), nullptr);
  EXPECT_NE(dynamic_cast<dev::TpRebooter*>(link.getRebooter(2)), nullptr);
  EXPECT_NE(dynamic_cast<dev::IMMIFPGARebooter*>(link.getRebooter(3)), nullptr);
  EXPECT_NE(dynamic_cast<dev::IMMIRebooter*>(link.getRebooter(4)), nullptr);
  EXPECT_NE(dynamic_cast<dev::ScbRebooter*>(link.getRebooter(5)), nullptr);
  EXPECT_EQ(link.getRebooter(6), nullptr);

  utility::LogCapture log;
  EXPECT_EQ(link.setBootloaderCertificate(0x35, "/nonexistent"), -1);
  EXPECT_TRUE(log.contains("BootloaderCertificateUploadHandler::setBootloaderCertificate: Device 0x03 is not supported"));
  EXPECT_EQ(link.deleteBootloaderCertificate(0x25), 0);
}
