#pragma once
// POSIX counting semaphore, unnamed (process-private) or named.
// Failures are logged at error level and reported by the result.

#include <semaphore.h>

#include <cstdint>
#include <ctime>

namespace utility {

// Adds a count of microseconds to a seconds-and-nanoseconds value (the
// deadline arithmetic of Semaphore::timedWait), carrying into the seconds.
void addMicrosecondsToTimespec(timespec& ts, uint64_t microseconds);

class Semaphore {
 public:
  // Unnamed semaphore, not shared between processes.
  explicit Semaphore(unsigned int initialValue = 0);
  // Named semaphore: opens it, creating it with mode 0700 and the initial
  // value when it does not exist (an existing one keeps its count). The name
  // is removed from the system when this object is destroyed.
  Semaphore(const char* name, unsigned int initialValue);
  ~Semaphore();

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // 0 or the error number.
  int wait();
  // 0, ETIMEDOUT, or the error number. The deadline is on CLOCK_REALTIME.
  int timedWait(uint32_t timeoutUs);
  // 0, EAGAIN when the count is 0, or the error number.
  int tryWait();
  // 0 or the error number.
  int post();
  // Stores the count; 0, or the error number negated.
  int getValue(int& value);
  int getValue(int* value) { return getValue(*value); }
  // Creates the semaphore anew with a new initial value (an unnamed one gets
  // a fresh POSIX semaphore, a named one is opened again by its name).
  int reinit(unsigned int initialValue);

  bool isNamed() const { return name_ != nullptr; }
  const char* getName() const { return name_; }

 private:
  void openNamed(unsigned int initialValue);
  void initUnnamed(unsigned int initialValue);

  sem_t* sem_ = nullptr;
  char* name_ = nullptr;
};

}  // namespace utility
