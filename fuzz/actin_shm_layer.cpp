// The robotics kit stand-in's shared-memory layout document read from any
// text, then, when accepted, set up on a segment of its own and exchanged.
// An input may go on after the bytes "\0SEG" with what a peer wrote into the
// segment: those bytes overlay the segment's header and elements (not its
// locks) before a second layer attaches to it.
//
// Promises checked: reading never crashes; a refused text leaves the layer's
// document as it was; an accepted document writes out in a form that reads
// back to the same document; initialising, configuring, sending and
// receiving either succeed or return an error code, and never touch memory
// outside the segment or a transfer's buffer; a second layer attaches to an
// existing segment exactly when its header (magic, version, size, group
// count) is the one the document gives, and then exchanges whatever the
// elements hold.
// fuzz-deps: actin_kit utility

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/actin/EcErrors.h"
#include "platform/actin/EcGeneralSharedMemoryLayer.h"

namespace {

// Overlays the segment of `creator` with `image` (its locks kept), then
// attaches a second layer with the same document.
void attachToWrittenSegment(EcGeneralSharedMemoryLayer& creator, const EcShmSegmentLayout& layout,
                            const std::string& image) {
  std::uint8_t* base = creator.segment()->base();
  const auto inLock = [&layout](std::size_t offset) {
    for (const auto& g : layout.groups)
      if (offset >= g.mutexOffset && offset < g.mutexOffset + EcShmSegmentLayout::kMutexBytes) return true;
    return false;
  };
  for (std::size_t i = 0; i < image.size() && i < layout.size; ++i)
    if (!inLock(i)) base[i] = static_cast<std::uint8_t>(image[i]);
  // A magic of zero is a creator still at work, which an attacher waits
  // for; the fuzzer has no time for that.
  std::uint32_t magic, version, groups;
  std::uint64_t bytes;
  std::memcpy(&magic, base, 4);
  if (magic == 0) {
    magic = 1;
    std::memcpy(base, &magic, 4);
  }
  std::memcpy(&version, base + 4, 4);
  std::memcpy(&bytes, base + 8, 8);
  std::memcpy(&groups, base + 16, 4);
  const bool headerOk = magic == EcShmSegmentLayout::kMagic && version == EcShmSegmentLayout::kVersion &&
                        bytes == layout.size && groups == layout.groups.size();

  EcGeneralSharedMemoryLayer peer;
  FUZZ_CHECK(!peer.readFromText(creator.toXml()));
  peer.setSharedMemorySegmentName(creator.segmentName);
  peer.setLockTimeoutUs(1000);
  peer.resetSegmentOnConnect = false;
  EcDataAccessLayer access;
  const std::error_code ec = peer.initialize(access);
  FUZZ_CHECK(headerOk == !ec);
  if (ec) {
    FUZZ_CHECK(ec == make_error_code(EcErrorCodes::SHM_LAYOUT_MISMATCH_ERROR));
    return;
  }
  FUZZ_CHECK(!peer.segment()->created());
  if (!peer.configure(access)) {
    FUZZ_CHECK(!peer.receive());
    FUZZ_CHECK(!peer.send());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto separator = input.find(std::string("\0SEG", 4));
  const std::string text = separator == std::string::npos ? input : input.substr(0, separator);
  const std::string image = separator == std::string::npos ? std::string() : input.substr(separator + 4);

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
    if (!image.empty()) attachToWrittenSegment(layer, layout, image);
  }
  ::shm_unlink(("/" + name).c_str());
  return 0;
}
