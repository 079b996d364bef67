#pragma once
// The bus implementation that talks to the external-axes process through the
// shared-memory segment. It keeps the six-axis arrays in memory; once per
// control cycle send hands the outputs to the kit's layer and notifies the
// synchronisation channel, and receive takes the inputs from the layer.
//
// Liveness: an axis is live from the first receive that brings a timestamp
// greater than the one before it (unsigned 64-bit; an equal or smaller one,
// a wrap-around included, is no progress). A live axis tolerates
// idleTolerance receives without progress and is not live from the next
// one on. The first receive after construction or stop only records the
// timestamps. When the timestamps cannot be read within the lock time-out
// the cycle counts as one without progress, and the echo keeps the last
// timestamps read.
//
// Every wait is bounded by 1000 us: each store element's lock, the
// segment's group locks (set when the channel was made) and the
// synchronisation channel's lock. A time-out is a warning and the cycle goes
// on; any other error of the layer throws BusSendException or
// BusReceiveException. A non-finite actual position is never stored: for a
// live axis receive logs an error and throws BusReceiveException, for an
// axis that is not live the previous value stays.
//
// Only the runtime machine's thread uses an instance; no lock of its own.
// After construction send and receive allocate nothing.

#include <chrono>
#include <cstdint>

#include "platform/actin/EcShmSyncChannel.h"
#include "vkcontrol/actin/external_axes/IExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/ShmDataChannel.h"

namespace actin::external_axes {

class RealExternalAxesBusImpl final : public IExternalAxesBusImpl {
 public:
  static constexpr std::uint64_t kLockTimeoutUs = 1000;
  static constexpr double kDefaultLivenessThreshold = 0.5;
  static constexpr std::uint32_t kDefaultIdleTolerance = 5;

  RealExternalAxesBusImpl(ShmDataChannel&& channel, const EcShmSyncChannel& syncChannel);

  // Nothing.
  void start() override {}
  // No axis is live and the next receive only records; idle counts stay.
  void stop() override;
  // Axis i is live when its liveness is at least the threshold.
  void getLiveAxes(bool (&live)[6]) const override;
  void getTargetPositions(double (&positions)[6]) const override;
  void setTargetPositions(const double (&positions)[6]) override;
  void getActualPositions(double (&positions)[6]) const override;
  void getCommandWords(std::int32_t (&words)[6]) const override;
  void setCommandWords(const std::int32_t (&words)[6]) override;
  void getStatusWords(std::int32_t (&words)[6]) const override;
  void getMotionStatusWords(std::uint32_t (&words)[6]) const override;
  void getAxisErrorCodes(std::int32_t (&codes)[6]) const override;
  void getLastReceivedTimestamps(std::uint64_t (&timestamps)[6]) const override;
  void getPrivilegeSets(std::uint64_t (&privileges)[6]) const override;
  // Echo, targets, command words, the layer's send, one notification.
  void send() override;
  // The layer's receive, timestamps and liveness, positions, status and
  // motion status words, error codes, privileges.
  void receive() override;

  // Clamped into [0, 1]; a NaN is taken as 1 (only a fully live axis counts,
  // which for liveness values of 0 and 1 is what any threshold above 0 does).
  void setLivenessThreshold(double threshold);
  double getLivenessThreshold() const { return livenessThreshold_; }
  void setIdleTolerance(std::uint32_t tolerance) { idleTolerance_ = tolerance; }
  std::uint32_t getIdleTolerance() const { return idleTolerance_; }

  // The channel, whose layer save writes, and through which tests reach the
  // store.
  const ShmDataChannel& channel() const { return channel_; }

 private:
  void updateLiveness(const std::uint64_t (&timestamps)[6]);

 public:
  // The lock time-outs of one place in the exchange. While a peer holds a
  // lock they come every cycle: the first is warned about at once, the
  // others at most once a second, with their count since the last line.
  struct TimeoutWarning {
    std::chrono::steady_clock::time_point last{};
    std::uint64_t unreported = 0;
    bool started = false;
    // True when this time-out is to be logged; `count` the time-outs the
    // line stands for (this one included).
    bool take(std::chrono::steady_clock::time_point now, std::uint64_t& count);
  };
  static constexpr std::chrono::milliseconds kTimeoutWarningInterval{1000};

 private:
  enum TimeoutPlace : std::size_t {
    WRITE_TIMESTAMPS,
    WRITE_TARGETS,
    WRITE_COMMANDS,
    LAYER_SEND,
    NOTIFY,
    LAYER_RECEIVE,
    READ_TIMESTAMPS,
    READ_POSITIONS,
    READ_STATUS,
    READ_MOTION_STATUS,
    READ_FAULTS,
    READ_PRIVILEGES,
    TIMEOUT_PLACES
  };
  template <class... Args>
  void warnTimeout(TimeoutPlace place, const char* format, Args&&... args);
  TimeoutWarning timeoutWarnings_[TIMEOUT_PLACES];

  ShmDataChannel channel_;
  double livenessThreshold_ = kDefaultLivenessThreshold;
  std::uint32_t idleTolerance_ = kDefaultIdleTolerance;
  bool haveTimestamps_ = false;
  std::uint64_t lastTimestamps_[6] = {};
  double axisLiveness_[6] = {};
  std::uint32_t idleCounts_[6] = {};
  std::uint64_t privilegeSets_[6] = {};
  double actualPositions_[6] = {};
  double targetPositions_[6] = {};
  std::int32_t commandWords_[6] = {};
  std::int32_t statusWords_[6] = {};
  std::uint32_t motionStatusWords_[6] = {};
  std::int32_t axisErrorCodes_[6] = {};
  EcShmSyncChannel syncChannel_;
  // Vectors of six values that carry each array to and from the store,
  // sized once so that the exchange never allocates.
  EcRealVector realValues_;
  EcInt32Vector int32Values_;
  EcU32Vector u32Values_;
  EcU64Vector u64Values_;
};

}  // namespace actin::external_axes
