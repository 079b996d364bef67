#pragma once
// Vector3d: see math/FixedVector.h.
#include "math/FixedVector.h"
