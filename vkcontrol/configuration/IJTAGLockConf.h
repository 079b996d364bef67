#pragma once

namespace configuration {

class IJTAGLockConf {
 public:
  virtual ~IJTAGLockConf() = default;
  // [Hardware] jtag_lock is 0.
  virtual bool isJtagLockDisabled() const = 0;
};

}  // namespace configuration
