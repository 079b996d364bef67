/*
 * Cuts a recipe's variables out of the full output record and checks whether that record is new
 * and on time. The record is already big-endian, so values are copied without conversion. The
 * digest and time stamp checks each keep a value from their previous call, so each should see
 * every record once and in order.
 */
#include "vkcontrol/vada/VADAOutputRecipe.h"

#include <openssl/evp.h>

#include <cstring>

#include "utility/DataTypeSize.h"
#include "utility/Log.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/IRTDataExchange.h"

namespace vada {

VADAOutputRecipe::VADAOutputRecipe(const OutputVariableRegistry& registry,
                                   std::vector<RTOutputData::RTOutputDataID> variables, uint32_t recipeId)
    : registry_(registry), variables_(std::move(variables)), recipeId_(recipeId) {}

VADAOutputRecipe::~VADAOutputRecipe() = default;

// Values are packed without gaps in recipe order, whatever their place in the record. A DOUBLE
// followed by an INT32 gives 12 bytes, with the integer at position 8.
int32_t VADAOutputRecipe::reserialize(uint8_t* destination, const uint8_t* record) {
  int32_t position = 0;
  for (RTOutputData::RTOutputDataID id : variables_) {
    const int32_t size = serializeSize(registry_.getType(id));
    const int32_t offset = registry_.getOffset(id);
    if (size <= 0 || offset < 0) continue;
    std::memcpy(destination + position, record + offset, static_cast<size_t>(size));
    position += size;
  }
  return position;
}

int32_t VADAOutputRecipe::getSize() const {
  int32_t size = 0;
  for (RTOutputData::RTOutputDataID id : variables_) size += serializeSize(registry_.getType(id));
  return size;
}

bool VADAOutputRecipe::isDataPackageIdentical(const uint8_t* record) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers the whole record, not just this recipe's variables. A failure counts as not
  // identical and leaves the stored digest as it was.
  if (EVP_Digest(record, static_cast<size_t>(registry_.getTotalSize()), digest, &length, EVP_md5(), nullptr) != 1 ||
      length != sizeof lastDigest_) {
    utility::log(utility::LOG_ERROR, "%s - digest of the output record failed", "isDataPackageIdentical");
    return false;
  }
  static constexpr uint8_t kNone[16] = {};
  // All zeros stands for no digest stored yet, so the first record is remembered and not reported
  // as a repeat.
  if (std::memcmp(lastDigest_, kNone, sizeof lastDigest_) == 0) {
    std::memcpy(lastDigest_, digest, sizeof lastDigest_);
    return false;
  }
  const bool identical = std::memcmp(lastDigest_, digest, sizeof lastDigest_) == 0;
  std::memcpy(lastDigest_, digest, sizeof lastDigest_);
  if (identical)
    utility::log(utility::LOG_WARNING,
                 "VADAOutputRecipe detected that the whole data packet is identical. Discarding message.");
  return identical;
}

std::optional<VADAOutputRecipe::TimestampIssue> VADAOutputRecipe::checkTimestamp(const uint8_t* record,
                                                                                  double expectedDelta) {
  // Read from the full record, so the check works even when the recipe does not list variable 0.
  const double timestamp = be::getF64(record + registry_.getOffset(0));
  const double previous = lastTimestamp_;
  lastTimestamp_ = timestamp;
  // The stamp has already been stored above, so the second call has a real predecessor.
  if (firstTimestampPending_) {
    firstTimestampPending_ = false;
    return std::nullopt;
  }
  const double delta = timestamp - previous;
  if (delta == 0.0) {
    utility::log(utility::LOG_WARNING, "VADAOutputRecipe %i detected that the time stamp was not changed.",
                 static_cast<int>(recipeId_));
    return TIMESTAMP_NOT_CHANGED;
  }
  // With an expected 0.002, a step of 0.002 passes and 0.004 is reported; the margin absorbs
  // rounding in the subtraction.
  if (delta > expectedDelta + 0.00001 && timestamp != 0.0) {
    utility::log(utility::LOG_WARNING,
                 "VADAOutputRecipe %i detected that the time stamp was non-consecutive. Time stamp delta %f, "
                 "expected %f.",
                 static_cast<int>(recipeId_), delta, expectedDelta);
    return TIMESTAMP_NON_CONSECUTIVE;
  }
  return std::nullopt;
}

// One call per list entry, so a variable listed twice is subscribed twice, and
// unsubscribeVariables releases it twice to match.
void VADAOutputRecipe::subscribeVariables(IRTDataExchange& hub) {
  for (RTOutputData::RTOutputDataID id : variables_) hub.subscribe(id);
}

void VADAOutputRecipe::unsubscribeVariables(IRTDataExchange& hub) {
  for (RTOutputData::RTOutputDataID id : variables_) hub.unsubscribe(id);
}

}  // namespace vada
