// The external-axes bus's layout document ("--load-eab-config" names the
// file) through the channel factory, and when it yields a channel, one
// exchange of the shared-memory implementation over it.
//
// Promises checked: the factory either returns a channel or throws its own
// exception with one of its texts, and then leaves no segment behind; a
// channel runs with the lock time-out of 1000 us and its store holds six
// zeros right after;
// a send and a receive over a fresh segment neither throw nor touch memory
// outside the arrays.
// fuzz-deps: actin_external_axes actin_kit startup utility

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/actin/EcShmSyncChannel.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBusExceptions.h"
#include "vkcontrol/actin/external_axes/RealExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/XmlShmDataChannelFactory.h"

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool exists(const std::string& name) {
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Documents of segments above 1 MiB are refused by nothing but time.
  {
    EcGeneralSharedMemoryLayer probe;
    EcShmSegmentLayout layout;
    if (!probe.readFromText(text) &&
        (EcShmSegmentLayout::compute(probe.segmentGroups, layout) || layout.size > (1u << 20)))
      return 0;
  }
  // One synchronisation channel for the run; its name goes at once, the
  // mapping stays.
  static EcShmSyncChannel channel = [] {
    const std::string sync = "vkfuzz_eab_sync_" + std::to_string(::getpid());
    EcShmSyncChannel c(sync);
    ::shm_unlink(("/" + sync).c_str());
    return c;
  }();
  const std::string segment = "vkfuzz_eab_" + std::to_string(::getpid());
  ::shm_unlink(("/" + segment).c_str());

  auto factory = actin::external_axes::XmlShmDataChannelFactory::fromText(text);
  try {
    actin::external_axes::ShmDataChannel c = factory.createChannel(segment);
    EcRealVector reals;
    FUZZ_CHECK(c.targetJointPositions->read(reals) && reals == EcRealVector(6, 0.0));
    EcU64Vector u64s;
    FUZZ_CHECK(c.timestampsEcho->read(u64s) && u64s == EcU64Vector(6, 0));
    FUZZ_CHECK(c.sharedMemoryLayer->lockTimeoutUs == 1000);
    actin::external_axes::RealExternalAxesBusImpl impl(std::move(c), channel);
    impl.send();
    impl.receive();
    double positions[6];
    impl.getActualPositions(positions);
  } catch (const actin::external_axes::IShmDataChannelFactory::Exception& e) {
    const std::string what = e.what();
    FUZZ_CHECK(startsWith(what, "shm config XML load failed: ") || startsWith(what, "shm initialization failed: ") ||
               startsWith(what, "shm configuration failed: ") || startsWith(what, "failed to locate ") ||
               startsWith(what, "invalid ") || startsWith(what, "failed to determine "));
    FUZZ_CHECK(!exists(segment));
  } catch (const actin::external_axes::ExternalAxesBusException&) {
    // The first receive only records timestamps, so no axis is live and no
    // value of a fresh segment is refused; the layer's own errors cannot
    // come from a segment nobody else holds.
    FUZZ_CHECK(false);
  }
  ::shm_unlink(("/" + segment).c_str());
  return 0;
}
