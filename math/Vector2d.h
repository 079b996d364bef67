#pragma once
// Vector2d: see math/FixedVector.h.
#include "math/FixedVector.h"
