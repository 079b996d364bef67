#pragma once

namespace configuration {

// Customer-specific features; none are configured at present.
class ICustomFeaturesConf {
 public:
  virtual ~ICustomFeaturesConf() = default;
};

}  // namespace configuration
