#pragma once
// The kinematic calibration's reader, writer and checks, as the runtime
// machine and the calibration data writer see them.
//
// IReadWriteCalibrationConf is the whole set of operations;
// ReadWriteCalibrationConf implements the per-cycle part common to every
// implementation (update, checkCalibration and the robot-mode tracking that
// decides when a check runs); ReadWriteCalibrationConfH5 implements the rest.
//
// Threads: update() and everything it calls run on the control cycle, one
// call at a time. They never wait for the calibration record or the two lists
// while another thread (the calibration data writer, a control command) holds
// them: the record's mutex and the lists' mutex are tried once per call, and
// work that needs them waits for a later cycle (see the implementation).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "errorcodes/ErrorBase.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/KinematicCalibrationSet.h"

namespace configuration {

class RobotKinematicModel;

// The robot modes the checks act on, as the robot device reports them.
constexpr int32_t ROBOT_MODE_POWER_OFF = 3;
constexpr int32_t ROBOT_MODE_POWER_ON = 4;
constexpr int32_t ROBOT_MODE_IDLE = 5;

// Source and report level of the driver messages the checks push.
constexpr int8_t MESSAGE_SOURCE_RTMACHINE = -3;
constexpr int32_t CALIBRATION_REPORT_LEVEL = 1;  // information

// The error values of one check, in order. Fixed capacity, so that the
// control cycle never allocates; a check produces at most seven.
class CalibrationErrorList {
 public:
  static constexpr std::size_t CAPACITY = 16;

  void push_back(const errorcodes::ErrorBase& error) {
    if (size_ < CAPACITY) errors_[size_++] = errorcodes::ErrorBase(error);
  }
  void append(const CalibrationErrorList& other) {
    for (const errorcodes::ErrorBase& error : other) push_back(error);
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const errorcodes::ErrorBase& operator[](std::size_t i) const { return errors_[i]; }
  const errorcodes::ErrorBase& back() const { return errors_[size_ - 1]; }
  const errorcodes::ErrorBase* begin() const { return errors_.data(); }
  const errorcodes::ErrorBase* end() const { return errors_.data() + size_; }

 private:
  std::array<errorcodes::ErrorBase, CAPACITY> errors_{};
  std::size_t size_ = 0;
};

using DriverMessageQueue = utility::MessageQueue2<message::RobotDriverMessage>;

// Corrects the calibration for joints that were zeroed again.
class IZeroingHandler {
 public:
  virtual ~IZeroingHandler() = default;
  // For every joint whose raw offset changed: delta_theta -= direction x
  // (stored - new raw offset), joint_checksum takes the reported checksum, and
  // (unless the previous check reported the same) a JOINT_OFFSET_CHANGED entry
  // is appended. True when the calibration changed. Called with the record
  // held (from checkCalibration).
  virtual bool adjustForZeroedJoints(ICalibrationConf& calibration, const IDhConf& dh,
                                     CalibrationErrorList& list) = 0;
};

class IReadWriteCalibrationConf : public IZeroingHandler {
 public:
  // Once per control cycle: runs checkCalibration and pushes every error
  // value found onto the driver message queue.
  virtual void update(int32_t robotMode, ICalibrationConf& calibration, const IDhConf& dh, const IJointConf& joints,
                      RobotKinematicModel& model, DriverMessageQueue& queue) = 0;
  // Once per control cycle for an arm whose joints are simulated: no check
  // (the simulated joints never change and hold no calibration copy), only
  // the joints' reported checksums taken into the record at the moment a
  // check would take them, once per power-up.
  virtual void trackReportedChecksums(int32_t robotMode, ICalibrationConf& calibration) = 0;
  // Takes the joints' current self-test CRCs and raw offsets into the two
  // lists when all six joints have reported and the arm's copy is handled;
  // false (nothing changed) otherwise.
  virtual bool storeJointData() = 0;
  // "calibration.conf" into the record and the two lists; false when the file
  // cannot be read.
  virtual bool loadCalibration(const std::string& path, ICalibrationConf& calibration) = 0;
  // The record and the two lists into the file; false when it was not written.
  virtual bool saveCalibration(const std::string& path, ICalibrationConf& calibration) = 0;
  // After a power-off: the joints must report again and the arm's copy is read
  // again (unless the calibration is held in memory only).
  virtual void resetArmComparison(ICalibrationConf& calibration) = 0;
  virtual bool isReadyForCheck() const = 0;
  virtual uint32_t getJointChecksum(std::size_t joint) const = 0;
  virtual uint32_t getJointSelftestCrc(std::size_t joint) const = 0;
  virtual bool hasSelftestCrcChanged(std::size_t joint) const = 0;
  // Stored raw offset minus the joint's current one.
  virtual double getRawOffsetDifference(std::size_t joint) const = 0;
  virtual CalibrationErrorList checkCalibration(ICalibrationConf& calibration, const IDhConf& dh,
                                                const IJointConf& joints, RobotKinematicModel& model,
                                                int32_t robotMode) = 0;
  virtual CalibrationErrorList compareWithArmWhenReady(ICalibrationConf& calibration, const IJointConf& joints) = 0;
  virtual void compareWithArm(ICalibrationConf& calibration, CalibrationErrorList& list) = 0;
  virtual void applyArmCalibration(ICalibrationConf& calibration, const KinematicCalibrationSet& set) = 0;
  virtual void backupCalibrationFile(const std::string& path) = 0;
  // The outcome of the latest save the calibration data writer served,
  // published by the writer thread and read by the thread of the command
  // that asked for it. An implementation that keeps none answers SAVE_NONE.
  virtual void publishSaveOutcome(const CalibrationSaveOutcome& outcome) { (void)outcome; }
  virtual CalibrationSaveOutcome getSaveOutcome() const { return {}; }
};

class ReadWriteCalibrationConf : public IReadWriteCalibrationConf {
 public:
  void update(int32_t robotMode, ICalibrationConf& calibration, const IDhConf& dh, const IJointConf& joints,
              RobotKinematicModel& model, DriverMessageQueue& queue) override;
  void trackReportedChecksums(int32_t robotMode, ICalibrationConf& calibration) override;
  // compareWithArmWhenReady first (every call); then, when a check is due,
  // the missing-calibration report, the self-test CRC comparison and the
  // zeroing adjustment. Returns this check's entries followed by those of
  // the arm comparison.
  CalibrationErrorList checkCalibration(ICalibrationConf& calibration, const IDhConf& dh, const IJointConf& joints,
                                        RobotKinematicModel& model, int32_t robotMode) override;

  int32_t getTrackedRobotMode() const { return robotMode_; }
  bool isCheckPending() const { return pendingCheck_; }
  int32_t getLastReportedCode() const { return lastReportedCode_; }
  // True while a corrected calibration waits to enter the kinematic model
  // (its record was busy when the correction was made).
  bool isModelUpdatePending() const { return modelUpdatePending_; }
  void publishSaveOutcome(const CalibrationSaveOutcome& outcome) override {
    saveOutcome_.store(outcome.pack(), std::memory_order_release);
  }
  CalibrationSaveOutcome getSaveOutcome() const override {
    return CalibrationSaveOutcome::unpack(saveOutcome_.load(std::memory_order_acquire));
  }

 protected:
  // The record and the lists, held by the calling thread for a scope. A
  // nested access on the thread that holds them is free; otherwise `tryOnly`
  // tries each mutex once (the control cycle), else waits for them.
  class RecordAccess {
   public:
    RecordAccess(ReadWriteCalibrationConf& owner, ICalibrationConf& calibration, bool tryOnly);
    ~RecordAccess() { release(); }
    RecordAccess(const RecordAccess&) = delete;
    RecordAccess& operator=(const RecordAccess&) = delete;
    bool held() const { return held_; }
    void release();

   private:
    ReadWriteCalibrationConf& owner_;
    ICalibrationConf& calibration_;
    bool held_ = false;
    bool owned_ = false;
  };

  // Only the two lists (queries that need nothing else); waits for them
  // unless the calling thread already holds them.
  class ListsAccess {
   public:
    explicit ListsAccess(const ReadWriteCalibrationConf& owner);
    ~ListsAccess();
    ListsAccess(const ListsAccess&) = delete;
    ListsAccess& operator=(const ListsAccess&) = delete;

   private:
    const ReadWriteCalibrationConf& owner_;
    bool owned_ = false;
  };

  // True when the calling thread holds the record and the lists.
  bool holdsRecord() const;
  utility::Mutex& listsMutex() const { return listsMutex_; }
  // Called right after the record and the lists were taken by a thread that
  // did not hold them: applies work that had to wait for them.
  virtual void onRecordAcquired(ICalibrationConf& calibration) = 0;
  // The joints' data into the lists, the lists held.
  virtual bool storeJointDataHeld() = 0;

  // Decides whether a check runs in this call (see the implementation).
  bool updateRobotMode(ICalibrationConf& calibration, int32_t robotMode);

  int32_t robotMode_ = 0;
  bool pendingCheck_ = false;
  int32_t lastReportedCode_ = 0;
  bool modelUpdatePending_ = false;

 private:
  mutable utility::Mutex listsMutex_{"configuration::ReadWriteCalibrationConfH5::lists"};
  std::atomic<uint64_t> saveOutcome_{0};
};

}  // namespace configuration
