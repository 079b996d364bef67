#pragma once
// The whole math library.

#include "math/Constants.h"
#include "math/FixedVector.h"
#include "math/Geometry.h"
#include "math/Matrix.h"
#include "math/MatrixMN.h"
#include "math/Q.h"
#include "math/Quaternion.h"
#include "math/Scalar.h"
#include "math/Svd.h"
#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "math/VectorNd.h"
