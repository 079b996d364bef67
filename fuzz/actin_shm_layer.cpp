// The robotics kit stand-in's shared-memory layout document read from any
// text, then, when accepted, set up on a segment of its own and exchanged.
//
// Promises checked: reading never crashes; a refused text leaves the layer's
// document as it was; an accepted document writes out in a form that reads
// back to the same document; initialising, configuring, sending and
// receiving either succeed or return an error code, and never touch memory
// outside the segment or a transfer's buffer.
// fuzz-deps: actin_kit utility

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/actin/EcGeneralSharedMemoryLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  const std::string text(reinterpret_cast<const char*>(data), size);

  EcGeneralSharedMemoryLayer layer;
  layer.segmentName = "kept";
  if (layer.readFromText(text)) {
    FUZZ_CHECK(layer.segmentName == "kept" && layer.segmentGroups.empty() && layer.transferConfigs.empty());
    return 0;
  }
  const std::string written = layer.toXml();
  EcGeneralSharedMemoryLayer again;
  FUZZ_CHECK(!again.readFromText(written));
  FUZZ_CHECK(again.toXml() == written);
  (void)layer.transferElements();

  EcShmSegmentLayout layout;
  if (EcShmSegmentLayout::compute(layer.segmentGroups, layout) || layout.size > (1u << 20)) return 0;
  const std::string name = "vkfuzz_actin_shm_" + std::to_string(::getpid());
  ::shm_unlink(("/" + name).c_str());
  layer.setSharedMemorySegmentName(name);
  layer.setLockTimeoutUs(1000);
  EcDataAccessLayer access;
  if (!layer.initialize(access)) {
    FUZZ_CHECK(layer.segment() != nullptr && layer.segment()->layout().size == layout.size);
    if (!layer.configure(access)) {
      FUZZ_CHECK(!layer.send());
      FUZZ_CHECK(!layer.receive());
    }
  }
  ::shm_unlink(("/" + name).c_str());
  return 0;
}
