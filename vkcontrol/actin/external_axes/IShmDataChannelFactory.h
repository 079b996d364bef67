#pragma once
// Builds the channel of the shared-memory bus: a data store with its access
// layer, the kit's shared-memory layer read from a layout document,
// initialised and configured on the segment, and the nine element accessors.
// Every failure is an Exception whose text says what was wrong.

#include <memory>
#include <stdexcept>
#include <string_view>

#include "platform/actin/EcDataStore.h"
#include "platform/actin/EcGeneralSharedMemoryLayer.h"
#include "vkcontrol/actin/external_axes/ShmDataChannel.h"

namespace actin::external_axes {

class IShmDataChannelFactory {
 public:
  class Exception : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  template <class T>
  using Accessor = ShmDataChannel::Accessor<T>;

  virtual ~IShmDataChannelFactory() = default;
  // A channel on the document's own segment name.
  virtual ShmDataChannel createChannel() = 0;
  // A channel on `segmentName` when it is not empty. A failure releases
  // everything built so far, a segment this call created included.
  virtual ShmDataChannel createChannel(std::string_view segmentName) = 0;
  virtual std::unique_ptr<EcDataAccessLayer> createDataAccessLayer() = 0;
  // Reads the document, applies the segment name, initialises and
  // configures the layer with the access layer, and sets the lock time-out
  // to 1000 us.
  virtual std::unique_ptr<EcGeneralSharedMemoryLayer> createSharedMemoryLayer(EcDataAccessLayer& accessLayer,
                                                                              std::string_view segmentName) = 0;
  virtual Accessor<EcRealVector> getTargetPositionsAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcRealVector> getActualPositionsAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcInt32Vector> getCommandWordsAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcInt32Vector> getStatusWordsAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcU32Vector> getMotionStatusWordsAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcInt32Vector> getAxisErrorCodesAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcU64Vector> getTimestampsAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcU64Vector> getTimestampsEchoAccessor(EcDataAccessLayer& accessLayer) = 0;
  virtual Accessor<EcU64Vector> getPrivilegeSetsAccessor(EcDataAccessLayer& accessLayer) = 0;
  // Six zeros into each of the nine store elements.
  virtual void resetElements(ShmDataChannel& channel) = 0;
  // Each element's transfer copies exactly six values.
  virtual void checkShmVectorSizes(const ShmDataChannel& channel) = 0;
};

}  // namespace actin::external_axes
