#pragma once

namespace configuration {

class IBaseFilterBoardConf {
 public:
  virtual ~IBaseFilterBoardConf() = default;
  // True when no base filter board is expected.
  virtual bool ignoreMissingBaseFilterBoard() const = 0;
};

}  // namespace configuration
