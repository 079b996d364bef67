// The shared servo test doubles' out-of-line members (see ServoTestSupport.h).
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace movetest {

ClockDevice::ClockDevice() = default;
ClockDevice::~ClockDevice() = default;

}  // namespace movetest
