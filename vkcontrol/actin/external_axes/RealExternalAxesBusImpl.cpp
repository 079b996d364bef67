/*
 * Getters and setters only copy six-element member arrays; the exchange itself happens in send and
 * receive. send moves the outputs through scratch vectors into the data store, has the layer
 * transfer them, then notifies. receive runs the layer first, derives liveness from the timestamps
 * and only then judges the positions, because a non-finite value is an error only on a live axis.
 * Elements of one value type share a scratch vector, so its content counts only until the next
 * read or write. Lock time-outs pass through warnTimeout and the cycle goes on.
 */
#include "vkcontrol/actin/external_axes/RealExternalAxesBusImpl.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/actin/EcErrors.h"
#include "vkcontrol/actin/external_axes/BusLogging.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBusExceptions.h"

namespace actin::external_axes {

namespace {

using detail::logError;
using detail::logWarning;
constexpr std::size_t kAxes = 6;

// Copies six values through `scratch` into the store element; false on a
// lock time-out.
template <class T, class E>
bool writeElement(const ShmDataChannel::Accessor<T>& accessor, T& scratch, const E (&values)[6]) {
  // assign brings the shared scratch vector back to six values, whatever length an earlier read
  // left in it.
  scratch.assign(values, values + kAxes);
  return accessor->write(scratch, RealExternalAxesBusImpl::kLockTimeoutUs);
}

// Reads the store element into `scratch`; false on a lock time-out.
template <class T>
bool readElement(const ShmDataChannel::Accessor<T>& accessor, T& scratch) {
  return accessor->read(scratch, RealExternalAxesBusImpl::kLockTimeoutUs);
}

template <class T, class E>
void copyOut(const T& scratch, E (&values)[6]) {
  // A scratch vector of 4 values fills only values[0] to values[3]; a longer one is cut at six.
  std::copy_n(scratch.begin(), std::min(scratch.size(), kAxes), values);
}

template <class E>
void copyArray(const E (&from)[6], E (&to)[6]) {
  std::copy(from, from + kAxes, to);
}

}  // namespace

// With time-outs every 10 ms from 0 ms on, the first returns true with count 1, those from 10 to
// 990 ms return false, and the one at 1000 ms returns true with count 100.
bool RealExternalAxesBusImpl::TimeoutWarning::take(std::chrono::steady_clock::time_point now, std::uint64_t& count) {
  ++unreported;
  // started is needed because a default last is the clock's epoch, which may lie less than a
  // second back and would then swallow the first warning.
  if (started && now - last < kTimeoutWarningInterval) return false;
  count = unreported;
  unreported = 0;
  started = true;
  last = now;
  return true;
}

template <class... Args>
void RealExternalAxesBusImpl::warnTimeout(TimeoutPlace place, const char* format, Args&&... args) {
  std::uint64_t count = 0;
  if (!timeoutWarnings_[place].take(std::chrono::steady_clock::now(), count)) return;
  // Formatting and logging can throw; swallowing the exception keeps a mere warning from breaking
  // off send or receive.
  try {
    const std::string text = fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
    if (count <= 1) {
      logWarning("{}", text);
    } else {
      logWarning("{} ({} time-outs since the last such line)", text, count);
    }
  } catch (...) {
  }
}

RealExternalAxesBusImpl::RealExternalAxesBusImpl(ShmDataChannel&& channel, const EcShmSyncChannel& syncChannel)
    : channel_(std::move(channel)),
      syncChannel_(syncChannel),
      realValues_(kAxes),
      int32Values_(kAxes),
      u32Values_(kAxes),
      u64Values_(kAxes) {}

void RealExternalAxesBusImpl::stop() {
  // Without this the first receive after a pause would compare with timestamps from before it and
  // could make axes live at once. Idle counts need no reset: the progress that makes an axis live
  // again zeroes its count.
  haveTimestamps_ = false;
  std::fill(axisLiveness_, axisLiveness_ + kAxes, 0.0);
}

void RealExternalAxesBusImpl::getLiveAxes(bool (&live)[6]) const {
  // A threshold of 0 makes every axis live, even after stop, since 0.0 >= 0.0.
  for (std::size_t i = 0; i < kAxes; ++i) live[i] = axisLiveness_[i] >= livenessThreshold_;
}

void RealExternalAxesBusImpl::getTargetPositions(double (&positions)[6]) const {
  copyArray(targetPositions_, positions);
}
void RealExternalAxesBusImpl::setTargetPositions(const double (&positions)[6]) {
  std::copy(positions, positions + kAxes, targetPositions_);
}
void RealExternalAxesBusImpl::getActualPositions(double (&positions)[6]) const {
  copyArray(actualPositions_, positions);
}
void RealExternalAxesBusImpl::getCommandWords(std::int32_t (&words)[6]) const { copyArray(commandWords_, words); }
void RealExternalAxesBusImpl::setCommandWords(const std::int32_t (&words)[6]) {
  std::copy(words, words + kAxes, commandWords_);
}
void RealExternalAxesBusImpl::getStatusWords(std::int32_t (&words)[6]) const { copyArray(statusWords_, words); }
void RealExternalAxesBusImpl::getMotionStatusWords(std::uint32_t (&words)[6]) const {
  copyArray(motionStatusWords_, words);
}
void RealExternalAxesBusImpl::getAxisErrorCodes(std::int32_t (&codes)[6]) const { copyArray(axisErrorCodes_, codes); }
void RealExternalAxesBusImpl::getLastReceivedTimestamps(std::uint64_t (&timestamps)[6]) const {
  copyArray(lastTimestamps_, timestamps);
}
void RealExternalAxesBusImpl::getPrivilegeSets(std::uint64_t (&privileges)[6]) const {
  copyArray(privilegeSets_, privileges);
}

void RealExternalAxesBusImpl::setLivenessThreshold(double threshold) {
  // std::clamp would hand a NaN through, and every >= comparison with it is false, so no axis
  // could count as live.
  livenessThreshold_ = std::isnan(threshold) ? 1.0 : std::clamp(threshold, 0.0, 1.0);
}

void RealExternalAxesBusImpl::send() {
  if (!writeElement(channel_.timestampsEcho, u64Values_, lastTimestamps_))
    warnTimeout(WRITE_TIMESTAMPS, "RealExternalAxesBusImpl: failed to write last received timestamps due to mutex timeout.");
  if (!writeElement(channel_.targetJointPositions, realValues_, targetPositions_))
    warnTimeout(WRITE_TARGETS, "RealExternalAxesBusImpl: failed to write target joint positions due to mutex timeout.");
  if (!writeElement(channel_.commandWords, int32Values_, commandWords_))
    warnTimeout(WRITE_COMMANDS, "RealExternalAxesBusImpl: failed to write command words due to mutex timeout.");
  if (const std::error_code ec = channel_.sharedMemoryLayer->send()) {
    // Any other error leaves before the notification, so the peer is not woken for a transfer that
    // failed.
    if (ec != EcErrorCodes::MUTEX_TIMEOUT_ERROR) {
      logError("RealExternalAxesBusImpl: shm send failed: {}", ec.message());
      throw exception::BusSendException();
    }
    warnTimeout(LAYER_SEND, "RealExternalAxesBusImpl: shm send failed: {}", ec.message());
  }
  if (!syncChannel_.notifyOne(kLockTimeoutUs))
    warnTimeout(NOTIFY, "RealExternalAxesBusImpl: notify_one failed due to mutex timeout.");
}

void RealExternalAxesBusImpl::receive() {
  if (const std::error_code ec = channel_.sharedMemoryLayer->receive()) {
    if (ec != EcErrorCodes::MUTEX_TIMEOUT_ERROR) {
      logError("RealExternalAxesBusImpl: shm receive failed: {}", ec.message());
      throw exception::BusReceiveException();
    }
    warnTimeout(LAYER_RECEIVE, "RealExternalAxesBusImpl: shm receive failed: {}", ec.message());
  }

  // Timestamps that cannot be read are no progress: the last ones stand in
  // for them, so that a stalled peer still drops out and the echo keeps
  // what was read last.
  std::uint64_t timestamps[6];
  copyArray(lastTimestamps_, timestamps);
  if (readElement(channel_.timestamps, u64Values_)) {
    copyOut(u64Values_, timestamps);
  } else {
    warnTimeout(READ_TIMESTAMPS, "RealExternalAxesBusImpl: failed to read latest timestamps due to mutex timeout.");
  }
  // Must run before the copy below: updateLiveness compares with lastTimestamps_, and after the
  // copy no axis could show progress.
  if (haveTimestamps_) updateLiveness(timestamps);
  copyArray(timestamps, lastTimestamps_);
  haveTimestamps_ = true;

  if (readElement(channel_.actualJointPositions, realValues_)) {
    bool live[6];
    getLiveAxes(live);
    // All axes are checked before any value is stored, so a throw leaves actualPositions_ wholly
    // as it was. live already reflects this receive's timestamps, so with a threshold above 0 an
    // axis that has just dropped out cannot cause the throw.
    for (std::size_t i = 0; i < kAxes && i < realValues_.size(); ++i) {
      if (live[i] && !std::isfinite(realValues_[i])) {
        logError("RealExternalAxesBusImpl: the actual position of live axis {} is not finite", i);
        throw exception::BusReceiveException();
      }
    }
    for (std::size_t i = 0; i < kAxes && i < realValues_.size(); ++i)
      if (std::isfinite(realValues_[i])) actualPositions_[i] = realValues_[i];
  } else {
    warnTimeout(READ_POSITIONS, "RealExternalAxesBusImpl: failed to read actual joint positions due to mutex timeout.");
  }
  if (readElement(channel_.statusWords, int32Values_)) {
    // Has to happen before the error codes are read, which reuse int32Values_.
    copyOut(int32Values_, statusWords_);
  } else {
    warnTimeout(READ_STATUS, "RealExternalAxesBusImpl: failed to read status words due to mutex timeout.");
  }
  if (readElement(channel_.motionStatusWords, u32Values_)) {
    copyOut(u32Values_, motionStatusWords_);
  } else {
    warnTimeout(READ_MOTION_STATUS, "RealExternalAxesBusImpl: failed to read motion status words due to mutex timeout.");
  }
  if (readElement(channel_.axisErrorCodes, int32Values_)) {
    copyOut(int32Values_, axisErrorCodes_);
  } else {
    warnTimeout(READ_FAULTS, "RealExternalAxesBusImpl: failed to read fault codes due to mutex timeout.");
  }
  if (readElement(channel_.privilegeSets, u64Values_)) {
    copyOut(u64Values_, privilegeSets_);
  } else {
    warnTimeout(READ_PRIVILEGES, "RealExternalAxesBusImpl: failed to read privilege flag sets due to mutex timeout.");
  }
}

void RealExternalAxesBusImpl::updateLiveness(const std::uint64_t (&timestamps)[6]) {
  // With a tolerance of 5, five receives without progress raise the count to 5 and the axis stays
  // live; the sixth makes it 6 and the axis drops out. Counting stops there until a greater
  // timestamp arrives.
  for (std::size_t i = 0; i < kAxes; ++i) {
    if (timestamps[i] > lastTimestamps_[i]) {
      idleCounts_[i] = 0;
      axisLiveness_[i] = 1.0;
    } else if (axisLiveness_[i] == 1.0) {
      ++idleCounts_[i];
      if (idleCounts_[i] > idleTolerance_) axisLiveness_[i] = 0.0;
    }
  }
}

}  // namespace actin::external_axes
