#pragma once
#include "vkcontrol/configuration/ParametersConfig.h"

namespace configuration {

class IRobottypeConf {
 public:
  virtual ~IRobottypeConf() = default;
  // The built-in parameter set of the configured robot type. Throws
  // std::runtime_error "Trying to get uninitialized parameters config in
  // getParametersConfig are you running with an undefined robot type?" when
  // no set was loaded.
  virtual const ParametersConfig& getParametersConfig() const = 0;
};

}  // namespace configuration
