#pragma once
// The DH link types live with the kinematics; this header is kept for the
// code that still includes it from here.
#include "vkcontrol/kinematics/Links.h"
