#pragma once
// The link's view of the boot loader: the boot status it forwards, the node
// lookups of its per-cycle checks, the step it runs from its send, and the
// parser through which the data reader hands it the boot messages (types 209
// and 245).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/bootloader/IRebootStrategy.h"
#include "driverH5/lowlevelinterface/IParser.h"

namespace bootloader {

// What the board rebooters use of the boot loader.
class IBootLoaderToRebooter {
 public:
  virtual ~IBootLoaderToRebooter() = default;
  virtual void clearNodes() = 0;
  // One boot step; the overall boot state after it.
  virtual int32_t step(IRebootStrategy& strategy) = 0;
  // Drops every node except those of board types 8 (FPGA), 9 (teach
  // pendant) and 11 (IMMI).
  virtual void clearNodesExceptFpgaTpImmi() = 0;
};

class IBootLoader : public IBootloaderStatusProvider,
                    public IBootLoaderToRebooter,
                    public lowlevelinterface::parsers::IParser {
 public:
  // Boot error value of a device that failed to boot.
  static constexpr int32_t BOOT_ERROR = 2;

  ~IBootLoader() override = default;

  // The node with that network id; empty when none.
  virtual std::shared_ptr<IBootNodeData> getNodeByNetworkId(uint8_t networkId) = 0;
  // The boot error of (network id, device); BOOT_ERROR when it failed.
  virtual int32_t getBootError(uint8_t networkId, int32_t device) = 0;
  virtual void setFolder(const std::string& folder) = 0;
  // Asks the next step to drop every node except the FPGA, teach-pendant and
  // IMMI nodes.
  virtual void requestClearNodesExceptFpgaTpImmi() = 0;
  // Nodes of the arm's boards (types 0-7, 10, 13-22, 26, 29, 42), of joints
  // (0-7, 13-15, 17-22) and of cable extenders (29).
  virtual size_t countArmNodes() = 0;
  virtual size_t countJointNodes() = 0;
  virtual size_t countCableExtenderNodes() = 0;
};

}  // namespace bootloader
