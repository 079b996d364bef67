/*
 * Turns a shared-memory configuration, held as text or as a file path, into a ready
 * ShmDataChannel. A new data store and its access layer come first, then the layer is loaded,
 * initialised and configured against them, and only then are the nine accessors looked up. The
 * elements are zeroed and their transfer sizes checked before the channel is handed out. Failures
 * leave as exceptions, and once the layer is configured a failure also discards the segment.
 */
#include "vkcontrol/actin/external_axes/XmlShmDataChannelFactory.h"

#include <utility>
#include <vector>

#include "vkcontrol/startup/StartupConstants.h"

namespace actin::external_axes {

namespace {

// The element references' kinds are the value types the accessors use.
static_assert(startup::kTargetJointPositions.kind == 1 && startup::kActualJointPositions.kind == 1);
// Kinds 1 to 4 pair with EcRealVector, EcInt32Vector, EcU32Vector and EcU64Vector in the accessor
// methods below; a kind changed in the constants stops the build here until the matching method is
// changed too.
static_assert(startup::kCommandWords.kind == 2 && startup::kStatusWords.kind == 2 &&
              startup::kAxisErrorCodes.kind == 2);
static_assert(startup::kMotionStatusWords.kind == 3);
static_assert(startup::kTimestamps.kind == 4 && startup::kTimestampsEcho.kind == 4 && startup::kPrivilegeSets.kind == 4);

// The same 1000 us as RealExternalAxesBusImpl::kLockTimeoutUs, which bounds the element locks.
// Nothing ties the two constants together, so change both.
constexpr std::uint64_t kLockTimeoutUs = 1000;
constexpr std::size_t kAxes = 6;

template <class T>
ShmDataChannel::Accessor<T> accessorOf(EcDataAccessLayer& accessLayer, const startup::ExternalAxesBusElement& element,
                                       const char* missing) {
  auto accessor = accessLayer.createAccessor<T>(element.name, element.group);
  // A missing element can show as no accessor or as an accessor without an element; testing only
  // the first would let the second through into the bus cycle.
  if (!accessor || !accessor->hasElement()) throw IShmDataChannelFactory::Exception(missing);
  return accessor;
}

template <class T>
void writeZeros(const ShmDataChannel::Accessor<T>& accessor) {
  // Parentheses ask for a count and a value, that is six zeros; with braces a vector type could
  // take the 6 and the 0 as its two elements.
  accessor->write(T(kAxes, 0));
}

}  // namespace

// An empty name keeps the segment name that the configuration gives.
ShmDataChannel XmlShmDataChannelFactory::createChannel() { return createChannel(std::string_view()); }

ShmDataChannel XmlShmDataChannelFactory::createChannel(std::string_view segmentName) {
  std::shared_ptr<EcDataAccessLayer> accessLayer = createDataAccessLayer();
  std::shared_ptr<EcGeneralSharedMemoryLayer> layer = createSharedMemoryLayer(*accessLayer, segmentName);
  try {
    // One after the other, so that the first missing element is the one
    // reported.
    auto target = getTargetPositionsAccessor(*accessLayer);
    auto actual = getActualPositionsAccessor(*accessLayer);
    auto command = getCommandWordsAccessor(*accessLayer);
    auto status = getStatusWordsAccessor(*accessLayer);
    auto motion = getMotionStatusWordsAccessor(*accessLayer);
    auto errors = getAxisErrorCodesAccessor(*accessLayer);
    auto stamps = getTimestampsAccessor(*accessLayer);
    auto echo = getTimestampsEchoAccessor(*accessLayer);
    auto privileges = getPrivilegeSetsAccessor(*accessLayer);
    // accessLayer and layer are copied, not moved, because the catch block still needs layer if
    // the constructor or a later step throws.
    ShmDataChannel channel(std::move(target), std::move(actual), std::move(command), std::move(status),
                           std::move(motion), std::move(errors), std::move(stamps), std::move(echo),
                           std::move(privileges), accessLayer, layer);
    resetElements(channel);
    // Stays inside the try block so that a layout of the wrong size also discards the segment.
    checkShmVectorSizes(channel);
    return channel;
  } catch (...) {
    layer->discardSegment();
    // Rethrows the same exception, so a caller can still tell a NullPointerException from the
    // factory's own Exception.
    throw;
  }
}

std::unique_ptr<EcDataAccessLayer> XmlShmDataChannelFactory::createDataAccessLayer() {
  return std::make_unique<EcDataAccessLayer>(std::make_shared<EcDataStore>());
}

std::unique_ptr<EcGeneralSharedMemoryLayer> XmlShmDataChannelFactory::createSharedMemoryLayer(
    EcDataAccessLayer& accessLayer, std::string_view segmentName) {
  EcGeneralSharedMemoryLayer::registerElementTypes();
  auto layer = std::make_unique<EcGeneralSharedMemoryLayer>();
  // std::get_if gives null when the source holds another alternative, so exactly one branch runs
  // and a source that is neither text nor file ends in the exception.
  if (const auto* text = std::get_if<Text>(&source_)) {
    if (const std::error_code ec = layer->readFromText(text->text, EcGeneralSharedMemoryLayer::kToken))
      throw Exception("shm config XML load failed: " + ec.message());
  } else if (const auto* file = std::get_if<File>(&source_)) {
    if (const std::error_code ec = layer->readFromFile(file->path, EcGeneralSharedMemoryLayer::kToken))
      throw Exception("shm config file load failed: " + ec.message());
  } else {
    throw Exception("unsupported shm config storage");
  }
  // Comes after the configuration is read, so that a given name wins over the one in it, and
  // before initialize, which is to work with the final name and access.
  if (!segmentName.empty()) layer->setSharedMemorySegmentName(std::string(segmentName));
  layer->setAccess(access_);
  if (const std::error_code ec = layer->initialize(accessLayer))
    throw Exception("shm initialization failed: " + ec.message());
  // A failure here has to discard the segment itself: createChannel enters its try block only
  // after this method has returned.
  if (const std::error_code ec = layer->configure(accessLayer)) {
    layer->discardSegment();
    throw Exception("shm configuration failed: " + ec.message());
  }
  layer->setLockTimeoutUs(kLockTimeoutUs);
  return layer;
}

ShmDataChannel::Accessor<EcRealVector> XmlShmDataChannelFactory::getTargetPositionsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcRealVector>(a, startup::kTargetJointPositions, "failed to locate Target Positions DS Element");
}
ShmDataChannel::Accessor<EcRealVector> XmlShmDataChannelFactory::getActualPositionsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcRealVector>(a, startup::kActualJointPositions, "failed to locate Actual Positions DS Element");
}
ShmDataChannel::Accessor<EcInt32Vector> XmlShmDataChannelFactory::getCommandWordsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcInt32Vector>(a, startup::kCommandWords, "failed to locate Command Words DS Element");
}
ShmDataChannel::Accessor<EcInt32Vector> XmlShmDataChannelFactory::getStatusWordsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcInt32Vector>(a, startup::kStatusWords, "failed to locate Status Words DS Element");
}
ShmDataChannel::Accessor<EcU32Vector> XmlShmDataChannelFactory::getMotionStatusWordsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcU32Vector>(a, startup::kMotionStatusWords, "failed to locate Motion Status Words DS Element");
}
ShmDataChannel::Accessor<EcInt32Vector> XmlShmDataChannelFactory::getAxisErrorCodesAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcInt32Vector>(a, startup::kAxisErrorCodes, "failed to locate Axis Error Codes DS Element");
}
ShmDataChannel::Accessor<EcU64Vector> XmlShmDataChannelFactory::getTimestampsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcU64Vector>(a, startup::kTimestamps, "failed to locate Time Stamps DS Element");
}
ShmDataChannel::Accessor<EcU64Vector> XmlShmDataChannelFactory::getTimestampsEchoAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcU64Vector>(a, startup::kTimestampsEcho, "failed to locate Time Stamps Echo DS Element");
}
ShmDataChannel::Accessor<EcU64Vector> XmlShmDataChannelFactory::getPrivilegeSetsAccessor(EcDataAccessLayer& a) {
  return accessorOf<EcU64Vector>(a, startup::kPrivilegeSets, "failed to locate Privilege Flag Sets DS Element");
}

// Gives each element six zeros, so no accessor starts out with values from elsewhere. An element
// added to ShmDataChannel needs a line here, one in checkShmVectorSizes and a lookup in
// createChannel.
void XmlShmDataChannelFactory::resetElements(ShmDataChannel& channel) {
  writeZeros(channel.targetJointPositions);
  writeZeros(channel.actualJointPositions);
  writeZeros(channel.commandWords);
  writeZeros(channel.statusWords);
  writeZeros(channel.motionStatusWords);
  writeZeros(channel.axisErrorCodes);
  writeZeros(channel.timestamps);
  writeZeros(channel.timestampsEcho);
  writeZeros(channel.privilegeSets);
}

// Compares the bytes the layer will transfer with six values of the element's type: 6 * 8 = 48 for
// positions, timestamps and privileges, 6 * 4 = 24 for the words and error codes.
void XmlShmDataChannelFactory::checkShmVectorSizes(const ShmDataChannel& channel) {
  struct Expected {
    const startup::ExternalAxesBusElement& element;
    std::uint32_t valueBytes;
  };
  const Expected expected[] = {
      {startup::kTargetJointPositions, 8}, {startup::kActualJointPositions, 8}, {startup::kCommandWords, 4},
      {startup::kStatusWords, 4},          {startup::kMotionStatusWords, 4},    {startup::kAxisErrorCodes, 4},
      {startup::kTimestamps, 8},           {startup::kTimestampsEcho, 8},       {startup::kPrivilegeSets, 8},
  };
  // A local copy of the list, so found stays valid while the loop runs.
  const std::vector<EcShmTransferElementInfo> transfers = channel.sharedMemoryLayer->transferElements();
  for (const Expected& e : expected) {
    const EcShmTransferElementInfo* found = nullptr;
    for (const EcShmTransferElementInfo& t : transfers) {
      // Name and group must both match; an element of the same name in another group does not
      // count.
      if (t.key == e.element.name && t.resolvedPath == e.element.group) {
        found = &t;
        break;
      }
    }
    if (found == nullptr)
      throw Exception(std::string("failed to determine ") + e.element.name + " shm vector size");
    // A larger vector is refused as well as a smaller one: seven doubles make 56 bytes, not 48.
    if (found->bytes != kAxes * e.valueBytes)
      throw Exception(std::string("invalid ") + e.element.name + " shm vector size");
  }
}

}  // namespace actin::external_axes
