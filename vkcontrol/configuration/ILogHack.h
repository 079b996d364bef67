#pragma once

namespace configuration {

class ILogHack {
 public:
  virtual ~ILogHack() = default;
  // [HACKS] EnableEMBLog is 1.
  virtual bool isEmbLogEnabled() const = 0;
};

}  // namespace configuration
