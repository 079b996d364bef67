/*
 * Holds the state of six simulated axes in plain arrays that change at once when a setter is
 * called. Command words step the status arrays, and the motion status decides whether a new target
 * reaches the actual position, so an axis must be enabled before the target that is to move it.
 * start and stop switch only liveness and privileges; positions, command words and status words
 * carry over.
 */
#include "vkcontrol/actin/external_axes/SimulatedExternalAxesBusImpl.h"

#include <algorithm>
#include <limits>

namespace actin::external_axes {

namespace {

template <class T>
void copySix(const T (&from)[6], T (&to)[6]) {
  std::copy(from, from + 6, to);
}

// Command word bits.
constexpr std::uint32_t kLeaveLiveSet = 0x40000;  // bit 18
constexpr std::uint32_t kBit16 = 0x10000;
constexpr std::uint32_t kBit17 = 0x20000;
constexpr std::uint32_t kEnableOperation = 0x000F;
// Status word of an enabled drive, and the mask that tests it.
constexpr std::uint32_t kOperationEnabled = 0x27;
// The mask leaves out bit 4, so a status of 0x37 passes (0x37 & 0x6F is 0x27), while 0x2F fails
// because bit 3 is set.
constexpr std::uint32_t kOperationEnabledMask = 0x6F;

}  // namespace

void SimulatedExternalAxesBusImpl::start() {
  std::fill(live_, live_ + 6, true);
  std::fill(privilegeSets_, privilegeSets_ + 6, std::numeric_limits<std::uint64_t>::max());
}

void SimulatedExternalAxesBusImpl::stop() {
  std::fill(live_, live_ + 6, false);
  std::fill(privilegeSets_, privilegeSets_ + 6, 0u);
}

void SimulatedExternalAxesBusImpl::getLiveAxes(bool (&live)[6]) const { std::copy(live_, live_ + 6, live); }
void SimulatedExternalAxesBusImpl::getTargetPositions(double (&positions)[6]) const {
  std::copy(targetPositions_, targetPositions_ + 6, positions);
}

void SimulatedExternalAxesBusImpl::setTargetPositions(const double (&positions)[6]) {
  copySix(positions, targetPositions_);
  // A target set while an axis is not live or not enabled is stored only; enabling the axis later
  // does not move it until the next call here.
  for (int i = 0; i < 6; ++i)
    if (live_[i] && (motionStatusWords_[i] & kOperationEnabledMask) == kOperationEnabled)
      actualPositions_[i] = targetPositions_[i];
}

void SimulatedExternalAxesBusImpl::getActualPositions(double (&positions)[6]) const {
  std::copy(actualPositions_, actualPositions_ + 6, positions);
}
void SimulatedExternalAxesBusImpl::getCommandWords(std::int32_t (&words)[6]) const {
  std::copy(commandWords_, commandWords_ + 6, words);
}

void SimulatedExternalAxesBusImpl::setCommandWords(const std::int32_t (&words)[6]) {
  copySix(words, commandWords_);
  for (int i = 0; i < 6; ++i) {
    // Bit operations on the unsigned form of the words.
    const auto c = static_cast<std::uint32_t>(commandWords_[i]);
    const auto s = static_cast<std::uint32_t>(statusWords_[i]);
    // Bit 18 lies outside the low half tested below, so the same word still steps the status.
    if ((c & kLeaveLiveSet) != 0) live_[i] = false;
    std::uint32_t next = s;
    switch (c & 0xFFFF) {
      case 0:
        // Only bit 3 survives: 0x27 becomes 0 and 0x2F becomes 0x8.
        next = s & 0x8;
        break;
      case kEnableOperation:
        // From status 0, 0x000F gives 0x27, 0x1000F gives 0x10027 and 0x3000F gives 0x30027. Bit
        // 17 without bit 16 counts as plain 0x000F, which also clears the upper half. A status
        // with bit 3 set becomes 0x2F, so that axis does not follow its targets.
        if ((c & kBit16) == 0)
          next = (s & 0xFFFF) | kOperationEnabled;
        else if ((c & kBit17) == 0)
          next = s | kBit16 | kOperationEnabled;
        else
          next = s | kBit16 | kBit17 | kOperationEnabled;
        break;
      default:
        break;
    }
    statusWords_[i] = static_cast<std::int32_t>(next);
    // Both arrays get the same bits, so a motion status put in by setMotionStatusWords lasts only
    // until the next command words.
    motionStatusWords_[i] = next;
  }
}

void SimulatedExternalAxesBusImpl::getStatusWords(std::int32_t (&words)[6]) const {
  std::copy(statusWords_, statusWords_ + 6, words);
}
void SimulatedExternalAxesBusImpl::getMotionStatusWords(std::uint32_t (&words)[6]) const {
  std::copy(motionStatusWords_, motionStatusWords_ + 6, words);
}
void SimulatedExternalAxesBusImpl::getAxisErrorCodes(std::int32_t (&codes)[6]) const {
  std::copy(axisErrorCodes_, axisErrorCodes_ + 6, codes);
}
void SimulatedExternalAxesBusImpl::getLastReceivedTimestamps(std::uint64_t (&timestamps)[6]) const {
  std::copy(receivedTimestamps_, receivedTimestamps_ + 6, timestamps);
}
void SimulatedExternalAxesBusImpl::getPrivilegeSets(std::uint64_t (&privileges)[6]) const {
  std::copy(privilegeSets_, privilegeSets_ + 6, privileges);
}

void SimulatedExternalAxesBusImpl::setLiveAxes(const bool (&live)[6]) { copySix(live, live_); }
void SimulatedExternalAxesBusImpl::setActualPositions(const double (&positions)[6]) {
  copySix(positions, actualPositions_);
}
// Leaves the motion status alone; the next setCommandWords starts from these words and then writes
// both arrays.
void SimulatedExternalAxesBusImpl::setStatusWords(const std::int32_t (&words)[6]) { copySix(words, statusWords_); }
void SimulatedExternalAxesBusImpl::setMotionStatusWords(const std::uint32_t (&words)[6]) {
  copySix(words, motionStatusWords_);
}
void SimulatedExternalAxesBusImpl::setAxisErrorCodes(const std::int32_t (&codes)[6]) {
  copySix(codes, axisErrorCodes_);
}
void SimulatedExternalAxesBusImpl::setReceivedTimestamps(const std::uint64_t (&timestamps)[6]) {
  copySix(timestamps, receivedTimestamps_);
}
void SimulatedExternalAxesBusImpl::setPrivilegeSets(const std::uint64_t (&privileges)[6]) {
  copySix(privileges, privilegeSets_);
}

}  // namespace actin::external_axes
