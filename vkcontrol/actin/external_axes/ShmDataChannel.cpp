/*
 * Builds the bundle of accessors and layers and refuses an incomplete one. The constructor first
 * moves every argument into its member and only then tests the members in declaration order, so
 * the exception text names the first null one. A throw at that point destroys the members already
 * built, which gives up their share of the pointers, and no channel object comes into being.
 */
#include "vkcontrol/actin/external_axes/ShmDataChannel.h"

#include <utility>

namespace actin::external_axes {

namespace {

template <class P>
void requireMember(const P& pointer, const char* text) {
  // text becomes the exception's what(), the only hint at which pointer was null.
  if (!pointer) throw ShmDataChannel::NullPointerException(text);
}

}  // namespace

ShmDataChannel::ShmDataChannel(Accessor<EcRealVector> targetJointPositions_,
                               Accessor<EcRealVector> actualJointPositions_, Accessor<EcInt32Vector> commandWords_,
                               Accessor<EcInt32Vector> statusWords_, Accessor<EcU32Vector> motionStatusWords_,
                               Accessor<EcInt32Vector> axisErrorCodes_, Accessor<EcU64Vector> timestamps_,
                               Accessor<EcU64Vector> timestampsEcho_, Accessor<EcU64Vector> privilegeSets_,
                               std::shared_ptr<EcDataAccessLayer> dataAccessLayer_,
                               std::shared_ptr<EcGeneralSharedMemoryLayer> sharedMemoryLayer_)
    : targetJointPositions(std::move(targetJointPositions_)),
      actualJointPositions(std::move(actualJointPositions_)),
      commandWords(std::move(commandWords_)),
      statusWords(std::move(statusWords_)),
      motionStatusWords(std::move(motionStatusWords_)),
      axisErrorCodes(std::move(axisErrorCodes_)),
      timestamps(std::move(timestamps_)),
      timestampsEcho(std::move(timestampsEcho_)),
      privilegeSets(std::move(privilegeSets_)),
      dataAccessLayer(std::move(dataAccessLayer_)),
      sharedMemoryLayer(std::move(sharedMemoryLayer_)) {
  // The names without a trailing underscore are the members; the parameters have been moved from
  // and are null by now, so testing those would always throw. With commandWords and timestamps
  // both null, only the command words are reported.
  requireMember(targetJointPositions, "target joints accessor pointer is null");
  requireMember(actualJointPositions, "actual joints accessor pointer is null");
  requireMember(commandWords, "command words accessor pointer is null");
  requireMember(statusWords, "status words accessor pointer is null");
  requireMember(motionStatusWords, "motion status words accessor pointer is null");
  requireMember(axisErrorCodes, "fault codes accessor pointer is null");
  requireMember(timestamps, "time stamps accessor pointer is null");
  requireMember(timestampsEcho, "time stamps echo accessor pointer is null");
  requireMember(privilegeSets, "privilege flag sets accessor pointer is null");
  requireMember(dataAccessLayer, "data access layer pointer is null");
  requireMember(sharedMemoryLayer, "SHM layer pointer is null");
}

}  // namespace actin::external_axes
