#pragma once
// The cable types of the robot cable extender that the configuration accepts,
// with each type's rating: {0: 1e9, 1: 1e9}. Built before main and only read
// afterwards.

#include <cstdint>
#include <unordered_map>

namespace configuration {

extern const std::unordered_map<int32_t, float> supportedExtenderCableTypes;

}  // namespace configuration
