// The shared test doubles' out-of-line members (see OptimisedBlendTestSupport.h).
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace zztest {

TcpDevice::TcpDevice() = default;
TcpDevice::~TcpDevice() = default;

}  // namespace zztest
