#pragma once
// The four limit states (normal, reduced, recovery, joint-id validation)
// that the safety control board selects while no stop is in force, and
// dev::safetymode::SafetyLimitCollection, which mirrors the board's choice
// once per cycle and tells the safety configuration which limit set to
// enforce whenever it changes.
//
// The safety configuration applies a switch only when it gets its lock; a
// refused switch is carried out in the next cycle, so the limit set may
// follow the state one cycle late.

#include <atomic>
#include <memory>
#include <vector>

#include "driverH5/dev/ISCBSafety.h"
#include "utility/NonCopyable.h"

namespace safety {
class ISafetyCRC;
}

namespace dev {
namespace safetymode {

class ISafetyLimit {
 public:
  virtual ~ISafetyLimit() = default;
  virtual bool isActive() const = 0;
  virtual int32_t getSafetyMode() const = 0;
};

// Active while the board's limit state is one of two values (the second
// may repeat the first).
class SafetyLimitState : public ISafetyLimit {
 public:
  SafetyLimitState(const ISCBSafety* board, int32_t safetyMode, int32_t state, int32_t otherState)
      : board_(board), safetyMode_(safetyMode), state_(state), otherState_(otherState) {}
  bool isActive() const override {
    if (board_ == nullptr) return false;
    const int32_t s = board_->getLimitState();
    return s == state_ || s == otherState_;
  }
  int32_t getSafetyMode() const override { return safetyMode_; }

 private:
  const ISCBSafety* board_;
  int32_t safetyMode_;
  int32_t state_;
  int32_t otherState_;
};

class SafetyLimitValidateJointId : public SafetyLimitState {
 public:
  explicit SafetyLimitValidateJointId(const ISCBSafety* board) : SafetyLimitState(board, 10, 1, 1) {}
};
class SafetyLimitRecovery : public SafetyLimitState {
 public:
  explicit SafetyLimitRecovery(const ISCBSafety* board) : SafetyLimitState(board, 4, 2, 5) {}
};
class SafetyLimitReduced : public SafetyLimitState {
 public:
  explicit SafetyLimitReduced(const ISCBSafety* board) : SafetyLimitState(board, 2, 3, 3) {}
};
class SafetyLimitNormal : public SafetyLimitState {
 public:
  explicit SafetyLimitNormal(const ISCBSafety* board) : SafetyLimitState(board, 1, 4, 4) {}
};

class SafetyLimitCollection : public utility::NonCopyable {
 public:
  // Neither constructor calls the setup; the collection starts in NORMAL.
  SafetyLimitCollection(const ISCBSafety* board, safety::ISafetyCRC* setup);
  SafetyLimitCollection(std::unique_ptr<ISafetyLimit> normal, std::unique_ptr<ISafetyLimit> reduced,
                        std::unique_ptr<ISafetyLimit> recovery, std::unique_ptr<ISafetyLimit> validateJointId,
                        safety::ISafetyCRC* setup);
  ~SafetyLimitCollection() override;

  // Per cycle: the board's limit state selects the current state (NORMAL
  // for a value outside 1-5); a change calls updateActiveLimits once.
  virtual void update();
  virtual const ISafetyLimit& getActiveLimit() const { return *current_.load(); }

  ISafetyLimit& getNormal() { return *normal_; }
  const ISafetyLimit& getNormal() const { return *normal_; }
  ISafetyLimit& getReduced() { return *reduced_; }
  const ISafetyLimit& getReduced() const { return *reduced_; }
  ISafetyLimit& getRecovery() { return *recovery_; }
  const ISafetyLimit& getRecovery() const { return *recovery_; }
  ISafetyLimit& getValidateJointId() { return *validateJointId_; }
  const ISafetyLimit& getValidateJointId() const { return *validateJointId_; }

 private:
  std::vector<ISafetyLimit*> candidates_;
  std::unique_ptr<ISafetyLimit> normal_;
  std::unique_ptr<ISafetyLimit> reduced_;
  std::unique_ptr<ISafetyLimit> recovery_;
  std::unique_ptr<ISafetyLimit> validateJointId_;
  safety::ISafetyCRC* setup_;
  std::atomic<const ISafetyLimit*> current_;
};

}  // namespace safetymode
}  // namespace dev
