#pragma once
// vada::VADAOutputRecipe: what one client of the real-time data exchange
// asked to receive, an ordered list of output variables (a name listed twice
// is held twice). It copies their values out of an output record into the
// body of a data package, tells an unchanged time stamp and a record
// identical to the previous one (an MD5 digest of the whole record), and
// subscribes its variables at the hub.
//
// The time-stamp and identity state is touched by the sender thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "vkcontrol/vada/OutputVariableRegistry.h"

namespace vada {

class IRTDataExchange;

class VADAOutputRecipe {
 public:
  enum TimestampIssue { TIMESTAMP_NOT_CHANGED = 0, TIMESTAMP_NON_CONSECUTIVE = 1 };

  VADAOutputRecipe(const OutputVariableRegistry& registry, std::vector<RTOutputData::RTOutputDataID> variables,
                   uint32_t recipeId);

  VADAOutputRecipe(const VADAOutputRecipe&) = delete;
  VADAOutputRecipe& operator=(const VADAOutputRecipe&) = delete;

  // The operations in their fixed order.
  // Copies each variable's bytes from the record, in recipe order; returns
  // the bytes written (0 for an empty recipe).
  virtual int32_t reserialize(uint8_t* destination, const uint8_t* record);
  // True when the record's digest equals the previous call's (logged); the
  // first call only stores the digest.
  virtual bool isDataPackageIdentical(const uint8_t* record);
  virtual ~VADAOutputRecipe();
  virtual void subscribeVariables(IRTDataExchange& hub);
  virtual void unsubscribeVariables(IRTDataExchange& hub);

  uint32_t getRecipeId() const { return recipeId_; }
  const std::vector<RTOutputData::RTOutputDataID>& getVariables() const { return variables_; }
  // The bytes reserialize writes for this recipe.
  int32_t getSize() const;
  // Reads the record's time stamp and compares it with the previous one:
  // none for the first record, a repeat, a step within expectedDelta +
  // 1e-5 s, a step back, a time stamp of 0 or a step that is not a number.
  std::optional<TimestampIssue> checkTimestamp(const uint8_t* record, double expectedDelta);

 protected:
  const OutputVariableRegistry& registry_;
  std::vector<RTOutputData::RTOutputDataID> variables_;

 private:
  uint32_t recipeId_;
  bool firstTimestampPending_ = true;
  double lastTimestamp_ = 0.0;
  uint8_t lastDigest_[16] = {};
};

}  // namespace vada
