#pragma once
// One of the twelve safety parameter packages sent to the safety control
// board. A package holds only its number and pointers to its sources, so it
// always writes the current values.

#include "driverH5/safety/safetypackages/IBufferWriter.h"

namespace safety {
namespace safetypackages {

class ISafetyPackage {
 public:
  virtual ~ISafetyPackage() = default;
  virtual int getPackageId() const = 0;
  // The package in its transmitted form (with the version header where the
  // package has one). The caller resets the writer first.
  virtual void serialize(IBufferWriter& writer) const = 0;
  // The bytes that enter the board's CRC: the transmitted form without the
  // version header.
  virtual void serializeForCrc(IBufferWriter& writer) const { serialize(writer); }
};

}  // namespace safetypackages
}  // namespace safety
