#pragma once
// Matrix6d: see math/Matrix.h (products, Rodrigues, determinants) and math/Svd.h.
#include "math/Matrix.h"
#include "math/Svd.h"
