// The application-information history file, any bytes: the reader gives a
// table and never crashes; a table it read is written and read back to the
// same entries (times aside, which the file keeps in whole seconds).
// fuzz-deps: bootloader

#include <cstdint>
#include <sstream>
#include <string>

#include "driverH5/bootloader/AppInfoHistory.h"
#include "fuzz/FuzzSupport.h"

using namespace bootloader::appinfowriter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const AppInfoHistory table = readAppInfoHistory(in, "fuzz input");

  std::istringstream again(emitAppInfoHistory(table));
  const AppInfoHistory back = readAppInfoHistory(again, "written table");
  for (size_t n = 0; n < AppInfoHistory::NODES; ++n) {
    for (size_t s = 0; s < 3; ++s) {
      const DeviceAppInfoHistory& a = table.nodes[n].devices[s];
      const DeviceAppInfoHistory& b = back.nodes[n].devices[s];
      FUZZ_CHECK(a.mainapp == b.mainapp);
      FUZZ_CHECK(a.bootloader == b.bootloader);
    }
  }
  return 0;
}
