#pragma once
// The interface every implementation of the external-axes bus offers: six
// values per signal, element i for axis i of the world model's axis table.
// A get operation writes into the caller's six-element array, a set
// operation copies the caller's six elements; send and receive make one
// exchange with the external-axes process.

#include <cstdint>

namespace actin::external_axes {

class IExternalAxesBusImpl {
 public:
  virtual ~IExternalAxesBusImpl() = default;
  // Called when the implementation becomes the active one, and when it
  // stops being the active one.
  virtual void start() = 0;
  virtual void stop() = 0;
  // True for each axis that the external-axes side keeps alive.
  virtual void getLiveAxes(bool (&live)[6]) const = 0;
  virtual void getTargetPositions(double (&positions)[6]) const = 0;
  virtual void setTargetPositions(const double (&positions)[6]) = 0;
  virtual void getActualPositions(double (&positions)[6]) const = 0;
  virtual void getCommandWords(std::int32_t (&words)[6]) const = 0;
  virtual void setCommandWords(const std::int32_t (&words)[6]) = 0;
  virtual void getStatusWords(std::int32_t (&words)[6]) const = 0;
  virtual void getMotionStatusWords(std::uint32_t (&words)[6]) const = 0;
  virtual void getAxisErrorCodes(std::int32_t (&codes)[6]) const = 0;
  virtual void getLastReceivedTimestamps(std::uint64_t (&timestamps)[6]) const = 0;
  virtual void getPrivilegeSets(std::uint64_t (&privileges)[6]) const = 0;
  // One output, and one input exchange with the external-axes process.
  virtual void send() = 0;
  virtual void receive() = 0;
};

}  // namespace actin::external_axes
