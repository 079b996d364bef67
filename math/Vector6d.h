#pragma once
// Vector6d: see math/FixedVector.h.
#include "math/FixedVector.h"
