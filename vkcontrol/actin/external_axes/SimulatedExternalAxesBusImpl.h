#pragma once
// Stands in for the external-axes process inside the controller: an ideal
// drive per axis. Commanding 0x000F enables an axis at once, and a live,
// enabled axis is at its target as soon as the target is set. A command word
// with bit 18 takes the axis out of the live set until the next start.

#include <cstdint>

#include "vkcontrol/actin/external_axes/IExternalAxesBusImpl.h"

namespace actin::external_axes {

class SimulatedExternalAxesBusImpl final : public IExternalAxesBusImpl {
 public:
  // All axes live and every privilege granted; stop takes both away.
  void start() override;
  void stop() override;
  void getLiveAxes(bool (&live)[6]) const override;
  void getTargetPositions(double (&positions)[6]) const override;
  // Stores the targets, then moves each live axis whose motion status says
  // operation enabled (masked with 0x6F it is 0x27) to its target.
  void setTargetPositions(const double (&positions)[6]) override;
  void getActualPositions(double (&positions)[6]) const override;
  void getCommandWords(std::int32_t (&words)[6]) const override;
  // Stores the words, then steps each axis's drive state.
  void setCommandWords(const std::int32_t (&words)[6]) override;
  void getStatusWords(std::int32_t (&words)[6]) const override;
  void getMotionStatusWords(std::uint32_t (&words)[6]) const override;
  void getAxisErrorCodes(std::int32_t (&codes)[6]) const override;
  void getLastReceivedTimestamps(std::uint64_t (&timestamps)[6]) const override;
  void getPrivilegeSets(std::uint64_t (&privileges)[6]) const override;
  void send() override {}
  void receive() override {}

  // Each copies six values into one array, nothing else.
  void setLiveAxes(const bool (&live)[6]);
  void setActualPositions(const double (&positions)[6]);
  void setStatusWords(const std::int32_t (&words)[6]);
  void setMotionStatusWords(const std::uint32_t (&words)[6]);
  void setAxisErrorCodes(const std::int32_t (&codes)[6]);
  void setReceivedTimestamps(const std::uint64_t (&timestamps)[6]);
  void setPrivilegeSets(const std::uint64_t (&privileges)[6]);

 private:
  std::uint64_t privilegeSets_[6] = {};
  bool live_[6] = {};
  double targetPositions_[6] = {};
  double actualPositions_[6] = {};
  std::int32_t commandWords_[6] = {};
  std::int32_t statusWords_[6] = {};
  std::uint32_t motionStatusWords_[6] = {};
  std::int32_t axisErrorCodes_[6] = {};
  std::uint64_t receivedTimestamps_[6] = {};
};

}  // namespace actin::external_axes
