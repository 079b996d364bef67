#pragma once

namespace utility {

// Base of classes whose objects must be neither copied nor assigned (threads,
// devices, collections that own other objects). The destructor is virtual so
// that an object may be destroyed through this base as well.
class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
  virtual ~NonCopyable() = default;

 protected:
  NonCopyable() = default;
};

}  // namespace utility
