#pragma once
// The data scope as the link sees it: a server that takes one sample per
// control cycle of the objects added to it.

#include "driverH5/dev/IDataScopeSerializer.h"
#include "driverH5/socketbridge/IBridgeServer.h"

namespace datascope {

class IDataScope : public socketbridge::IBridgeServer {
 public:
  virtual void addSerializer(IDataScopeSerializer* serializer) = 0;
  // One sample of every serializer (the link's read, once per cycle).
  virtual void sample() = 0;
};

}  // namespace datascope
