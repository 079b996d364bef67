#pragma once
// What the shared-memory bus implementation works through: accessors of the
// nine data-store elements, the access layer that keeps the store alive and
// the kit's shared-memory layer that copies the store to and from the
// segment. A channel never holds a null member. Members are destroyed in
// reverse order: the layer first, then the access layer, then the accessors
// from last to first.

#include <memory>
#include <stdexcept>

#include "platform/actin/EcDataStore.h"
#include "platform/actin/EcGeneralSharedMemoryLayer.h"

namespace actin::external_axes {

class ShmDataChannel {
 public:
  class NullPointerException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  template <class T>
  using Accessor = std::shared_ptr<EcDataAccessor<T>>;

  // Throws NullPointerException naming the first null member.
  ShmDataChannel(Accessor<EcRealVector> targetJointPositions, Accessor<EcRealVector> actualJointPositions,
                 Accessor<EcInt32Vector> commandWords, Accessor<EcInt32Vector> statusWords,
                 Accessor<EcU32Vector> motionStatusWords, Accessor<EcInt32Vector> axisErrorCodes,
                 Accessor<EcU64Vector> timestamps, Accessor<EcU64Vector> timestampsEcho,
                 Accessor<EcU64Vector> privilegeSets, std::shared_ptr<EcDataAccessLayer> dataAccessLayer,
                 std::shared_ptr<EcGeneralSharedMemoryLayer> sharedMemoryLayer);
  ShmDataChannel(ShmDataChannel&&) = default;
  ShmDataChannel& operator=(ShmDataChannel&&) = default;
  ShmDataChannel(const ShmDataChannel&) = delete;
  ShmDataChannel& operator=(const ShmDataChannel&) = delete;

  // In this order; a moved-from channel holds nulls.
  Accessor<EcRealVector> targetJointPositions;
  Accessor<EcRealVector> actualJointPositions;
  Accessor<EcInt32Vector> commandWords;
  Accessor<EcInt32Vector> statusWords;
  Accessor<EcU32Vector> motionStatusWords;
  Accessor<EcInt32Vector> axisErrorCodes;
  Accessor<EcU64Vector> timestamps;
  Accessor<EcU64Vector> timestampsEcho;
  Accessor<EcU64Vector> privilegeSets;
  std::shared_ptr<EcDataAccessLayer> dataAccessLayer;
  std::shared_ptr<EcGeneralSharedMemoryLayer> sharedMemoryLayer;
};

}  // namespace actin::external_axes
