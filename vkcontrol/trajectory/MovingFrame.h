#pragma once
// The moving-frame speed helpers live with the kinematics; this header keeps
// the trajectory code's include working.

#include "vkcontrol/kinematics/MovingFrame.h"
