// The kit's shared-memory part: the layout document, the data store and its
// accessors, the exchange through the segment with a peer in another
// process, the owner, mode and header checks, and the synchronisation
// channel.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/actin/EcErrors.h"
#include "platform/actin/EcGeneralSharedMemoryLayer.h"
#include "platform/actin/EcShmSyncChannel.h"
#include "platform/actin/tests/ShmTestSupport.h"
#include "platform/external_axes_peer/ForkedPeer.h"

namespace {

using kit_test::busLayout;
using kit_test::replaced;
using kit_test::replacedAll;
using kit_test::ScopedUnlink;
using kit_test::uniqueName;
// The paths accessors are opened with, and the form that the document's relative references
// resolve to. A key counts only together with its path: TARGET_JOINT_POSITIONS is found under
// kOutputs but not under kInputs.
constexpr char kInputs[] = "/external_axes/inputs";
constexpr char kOutputs[] = "/external_axes/outputs";

// A controller-side layer over the bus layout, initialised and configured on
// its own segment.
struct Bus {
  // Reading the document sets the segment name from its text, so the test's own name has to be set
  // afterwards. In the other order, every Bus would attach to "external_axes_bus". A failed read
  // is recorded as a test failure but does not stop the constructor.
  explicit Bus(const std::string& segmentName, const std::string& text = busLayout()) {
    EXPECT_FALSE(layer.readFromText(text, "EcGeneralSharedMemoryLayer"));
    layer.setSharedMemorySegmentName(segmentName);
  }
  // Stops at the first error. As with every std::error_code here, false means success, which is
  // why callers write ASSERT_FALSE(bus.start()). Peers that only touch raw segment memory call
  // initialize alone, since configure joins the store to the segment.
  std::error_code start() {
    if (const std::error_code ec = layer.initialize(access)) return ec;
    return layer.configure(access);
  }
  // Declared before the layer, so it is destroyed after it: the layer never outlives the store it
  // was initialised with.
  EcDataAccessLayer access;
  EcGeneralSharedMemoryLayer layer;
};

// Index of the group and element keyed so in the segment's layout.
std::pair<std::size_t, std::size_t> place(const EcShmSegment& s, const std::string& group, const std::string& key) {
  const auto& groups = s.layout().groups;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t e = 0; e < groups[g].elements.size(); ++e)
      if (groups[g].key == group && groups[g].elements[e].key == key) return {g, e};
  ADD_FAILURE() << group << "/" << key;
  return {0, 0};
}

// Runs `child` in a forked process and returns once it has signalled
// readiness through the pipe; `waitChild` collects its exit status.
pid_t forkPeer(const std::function<void(int readyFd)>& child, int& readyFd) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char c;
  // Blocks until the child writes a byte, whatever its value. The parent has closed its own write
  // end, so a child that exits without writing gives end of file: read returns 0 and the check
  // fails instead of hanging.
  EXPECT_EQ(::read(fds[0], &c, 1), 1);
  readyFd = fds[0];
  return pid;
}

// Gives the raw wait status, not the exit code; callers apply WEXITSTATUS to it. Returning also
// proves that the child is gone, which the tests use to order their steps.
int waitChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(KitShmLayout, TheBusLayoutReadsAndWritesBackInTheSameFormWithItsSettings) {
  EcGeneralSharedMemoryLayer layer;
  ASSERT_FALSE(layer.readFromText(busLayout(), "EcGeneralSharedMemoryLayer"));
  EXPECT_EQ(layer.segmentName, "external_axes_bus");
  EXPECT_FALSE(layer.resetSegmentOnConnect);
  ASSERT_EQ(layer.segmentGroups.size(), 2u);
  EXPECT_EQ(layer.segmentGroups[0].key, "vk-input");
  EXPECT_EQ(layer.segmentGroups[0].elements[4].maxBytes, 48u);
  EXPECT_EQ(ecShmValueTypeOf(layer.segmentGroups[0].elements[2].value), EcShmValueType::U32Vector);

  // Written back: the same text, plus the lock time-out now in force.
  layer.setLockTimeoutUs(1000);
  // The built-in document carries no time-out attribute, so the expected text is made by inserting
  // one. If the pattern were not found, replaced() would return the text unchanged and the
  // comparison below would fail.
  const std::string expected =
      replaced(busLayout(), "resetSegmentOnConnect=\"0\">", "resetSegmentOnConnect=\"0\" sharedMemoryLockTimeoutUs=\"1000\">");
  EXPECT_EQ(layer.toXml(), expected);

  // Through a file, with a new segment name, to the same document.
  const std::string path = std::string(std::getenv("HOME")) + "/eab.xml";
  // Both settings differ from those checked so far (1000 becomes 250), so the values read back can
  // only have come from the file. The file goes below HOME, which must name a writable directory.
  layer.setSharedMemorySegmentName("other_bus");
  layer.setLockTimeoutUs(250);
  ASSERT_FALSE(layer.writeToFile(path));
  EcGeneralSharedMemoryLayer again;
  ASSERT_FALSE(again.readFromFile(path));
  EXPECT_EQ(again.segmentName, "other_bus");
  EXPECT_EQ(again.lockTimeoutUs, 250u);
  EXPECT_EQ(again.dataStoreConfigs, layer.dataStoreConfigs);
  EXPECT_EQ(again.segmentGroups, layer.segmentGroups);
  EXPECT_EQ(again.transferConfigs, layer.transferConfigs);
  // The ".gz" ending is refused with an error of its own rather than written as plain text under a
  // misleading name.
  EXPECT_EQ(layer.writeToFile(path + ".gz"), make_error_code(EcXmlObjectSerialization::COMPRESSION_NOT_SUPPORTED));
}

TEST(KitShmLayout, TransferElementsResolveToTheStorePathsWithTheirReservedBytes) {
  EcGeneralSharedMemoryLayer layer;
  ASSERT_FALSE(layer.readFromText(busLayout()));
  const auto elements = layer.transferElements();
  // Has to be fatal: the loop below indexes the nine-entry table by elements.size(), so a longer
  // list would run past its end.
  ASSERT_EQ(elements.size(), 9u);
  const struct {
    const char* group;
    const char* key;
    const char* path;
    const char* shmKey;
    std::uint32_t bytes;
  } expected[] = {
      {"vk-input", "ACTUAL_JOINT_POSITIONS", kInputs, "ActualPositions", 48},
      {"vk-input", "STATUS_WORDS", kInputs, "StatusWords", 24},
      {"vk-input", "MOTION_STATUS_WORDS", kInputs, "MotionStatusWords", 24},
      {"vk-input", "AXIS_ERROR_CODES", kInputs, "AxisErrorCodes", 24},
      {"vk-input", "TIMESTAMPS", kInputs, "TimeStamps", 48},
      {"vk-input", "PRIVILEGE_SETS", kInputs, "PrivilegeSets", 48},
      {"vk-output", "TARGET_JOINT_POSITIONS", kOutputs, "TargetPositions", 48},
      {"vk-output", "COMMAND_WORDS", kOutputs, "CommandWords", 24},
      {"vk-output", "TIMESTAMPS_ECHO", kOutputs, "TimeStampsEcho", 48},
  };
  // Bytes are the room reserved in the segment: 48 for six 8-byte values, 24 for six 4-byte ones.
  // The order counts too, since the direction check takes the first six as inputs and the last
  // three as outputs.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(elements[i].group, expected[i].group) << i;
    EXPECT_EQ(elements[i].key, expected[i].key) << i;
    EXPECT_EQ(elements[i].resolvedPath, expected[i].path) << i;
    EXPECT_EQ(elements[i].shmElementKey, expected[i].shmKey) << i;
    EXPECT_EQ(elements[i].bytes, expected[i].bytes) << i;
    EXPECT_EQ(elements[i].direction,
              i < 6 ? EcShmTransferDirection::Input : EcShmTransferDirection::Output) << i;
  }
}

TEST(KitShmLayout, TheSegmentOffsetsArePinnedForPeers) {
  EcGeneralSharedMemoryLayer layer;
  ASSERT_FALSE(layer.readFromText(busLayout()));
  EcShmSegmentLayout layout;
  ASSERT_FALSE(EcShmSegmentLayout::compute(layer.segmentGroups, layout));
  // Header 32 bytes; per group a 64-byte lock, a u64 counter, then the
  // elements in document order, each padded to 8 bytes.
  EXPECT_EQ(layout.size, 512u);
  // Traced for the first group: lock at 32, counter at 32 + 64 = 96, first element at 96 + 8 =
  // 104. Its elements take 48, 24, 24, 24, 48 and 48 bytes and end at 320, where the second
  // group's lock begins. That group's counter is at 384, its elements start at 392, and the last
  // ends at 464 + 48 = 512.
  ASSERT_EQ(layout.groups.size(), 2u);
  EXPECT_EQ(layout.groups[0].mutexOffset, 32u);
  EXPECT_EQ(layout.groups[0].counterOffset, 96u);
  EXPECT_EQ(layout.groups[1].mutexOffset, 320u);
  EXPECT_EQ(layout.groups[1].counterOffset, 384u);
  std::vector<std::uint64_t> offsets;
  for (const auto& g : layout.groups)
    for (const auto& e : g.elements) offsets.push_back(e.offset);
  // A peer that computes these offsets itself finds its data only while they stay the same, so
  // changing one changes the shared format and not just this test.
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{104, 152, 176, 200, 224, 272, 392, 440, 464}));
  // Odd sizes are padded.
  layer.segmentGroups[0].elements[1].maxBytes = 13;
  // The 13 bytes of the second element occupy 16, so the third starts at 152 + 16 = 168 instead of
  // 176.
  ASSERT_FALSE(EcShmSegmentLayout::compute(layer.segmentGroups, layout));
  EXPECT_EQ(layout.groups[0].elements[2].offset, 168u);

  // A created segment carries the header the layout promises.
  const std::string name = uniqueName("header");
  // Declared before the Bus and so destroyed after it, which removes the name once the layer is
  // gone. Its constructor also unlinks, clearing any object already there under that name.
  ScopedUnlink unlink(name);
  Bus bus(name);
  ASSERT_FALSE(bus.start());
  const std::uint8_t* base = bus.layer.segment()->base();
  std::uint32_t magic, version, groups;
  std::uint64_t size;
  // Fields are copied out byte by byte with memcpy, which needs neither alignment nor a struct
  // matching the header. The offsets used are 0, 4, 8 and 16.
  std::memcpy(&magic, base, 4);
  std::memcpy(&version, base + 4, 4);
  std::memcpy(&size, base + 8, 8);
  std::memcpy(&groups, base + 16, 4);
  EXPECT_EQ(magic, 0x314D5356u);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(groups, 2u);
}

TEST(KitShmLayout, InvalidDocumentsAreRefusedAndTheLayerKeepsItsDocument) {
  using E = EcXmlObjectSerialization::ErrorCodes;
  const std::string doc = busLayout();
  // Each case is the valid document with one thing broken. Should the built-in text change so that
  // a pattern no longer matches, replaced() returns a valid document, the read succeeds and the
  // case fails, so a stale pattern does not pass unnoticed.
  const struct {
    const char* what;
    std::string text;
    E error;
  } cases[] = {
      {"truncated", doc.substr(0, doc.size() / 2), E::PARSE_ERROR},
      {"another root", "<EcOther />", E::WRONG_ROOT_ERROR},
      {"a document type declaration", "<!DOCTYPE EcGeneralSharedMemoryLayer []>" + doc, E::PARSE_ERROR},
      {"an include", replaced(doc, "<dataStoreElements>", "<xi:include href=\"/etc/passwd\" /><dataStoreElements>"),
       E::INVALID_CONTENT_ERROR},
      {"an unknown value type", replacedAll(doc, "stringKeyRealVectorValueElement", "stringKeyFloatVectorValueElement"),
       E::INVALID_CONTENT_ERROR},
      {"a value that is not a number", replaced(doc, "<group>0 0 0", "<group>0 x 0"), E::INVALID_CONTENT_ERROR},
      {"a negative unsigned value", replaced(doc, "<key>MOTION_STATUS_WORDS</key>\n    <value>\n     <group>0",
                                             "<key>MOTION_STATUS_WORDS</key>\n    <value>\n     <group>-1"),
       E::INVALID_CONTENT_ERROR},
      {"a missing maxBytes", replaced(doc, "<maxBytes>48</maxBytes>", ""), E::INVALID_CONTENT_ERROR},
      {"an unknown transfer method", replacedAll(doc, "EcGeneralInputDataProcessMethod-EcNullDataProcessMethod",
                                              "EcScriptedDataProcessMethod-EcNullDataProcessMethod"),
       E::INVALID_CONTENT_ERROR},
      {"a bad reset flag", replaced(doc, "resetSegmentOnConnect=\"0\"", "resetSegmentOnConnect=\"maybe\""),
       E::INVALID_CONTENT_ERROR},
  };
  for (const auto& c : cases) {
    EcGeneralSharedMemoryLayer layer;
    // A good document is loaded first so that the refused one has something to damage. The old
    // name and all nine transfers must still be there afterwards: a read takes effect completely
    // or not at all.
    ASSERT_FALSE(layer.readFromText(doc));
    EXPECT_EQ(layer.readFromText(c.text), make_error_code(c.error)) << c.what;
    EXPECT_EQ(layer.segmentName, "external_axes_bus") << c.what;
    EXPECT_EQ(layer.transferElements().size(), 9u) << c.what;
  }
  EcGeneralSharedMemoryLayer layer;
  EXPECT_EQ(layer.readFromFile("/nonexistent/eab.xml"), make_error_code(E::FILE_OPEN_ERROR));
}

TEST(KitShmLayout, InconsistentLayoutsFailInitialisationOrConfiguration) {
  const std::string doc = busLayout();
  // The flag tells which step must refuse. What the segment can judge alone (its name, repeated
  // keys, element sizes) fails in initialize; what needs transfers, store and segment together
  // fails in configure. The oversized case uses 4294967295, the largest 32-bit value, which
  // rounded up to a multiple of 8 no longer fits in 32 bits.
  const struct {
    const char* what;
    std::string text;
    bool failsInitialize;
  } cases[] = {
      {"a store element the transfers need is missing",
       replaced(doc, "<key>COMMAND_WORDS</key>", "<key>COMMAND_WORD</key>"), false},
      {"a segment element the transfers name is missing",
       replaced(doc, "<key>TimeStampsEcho</key>", "<key>TimeStampEcho</key>"), false},
      {"a reference that climbs above the root",
       replaced(doc, "elementPath=\"../../../inputs\"", "elementPath=\"../../../../../../inputs\""), false},
      {"a repeated segment element", replaced(doc, "<key>StatusWords</key>", "<key>ActualPositions</key>"), true},
      {"an element of zero bytes", replaced(doc, "<maxBytes>24</maxBytes>", "<maxBytes>0</maxBytes>"), true},
      {"an element above the size limit", replaced(doc, "<maxBytes>24</maxBytes>", "<maxBytes>4294967295</maxBytes>"),
       true},
      {"a segment name with a slash", replaced(doc, "\"external_axes_bus\"", "\"../bus\""), true},
  };
  for (const auto& c : cases) {
    Bus bus(uniqueName("bad"), c.text);
    // The Bus constructor has replaced the document's segment name with a unique one, so for this
    // case the bad name is put back by hand. The unlink guard below reads the name and therefore
    // has to come after this line.
    if (std::string(c.what).find("slash") != std::string::npos) bus.layer.segmentName = "../bus";
    ScopedUnlink unlink(bus.layer.segmentName);
    const std::error_code init = bus.layer.initialize(bus.access);
    if (c.failsInitialize) {
      EXPECT_EQ(init, make_error_code(EcErrorCodes::SHM_CONFIGURATION_ERROR)) << c.what;
      continue;
    }
    ASSERT_FALSE(init) << c.what;
    EXPECT_EQ(bus.layer.configure(bus.access), make_error_code(EcErrorCodes::SHM_CONFIGURATION_ERROR)) << c.what;
    // A successful initialize is not enough to exchange data: after a failed configure, send
    // refuses instead of copying with a partial set of transfers.
    EXPECT_EQ(bus.layer.send(), make_error_code(EcErrorCodes::SHM_NOT_INITIALIZED_ERROR)) << c.what;
  }
  // A transfer whose segment element holds another type than the store's.
  Bus bus(uniqueName("types"));
  ScopedUnlink unlink(bus.layer.segmentName);
  // Six doubles take the same 48 bytes as the six 64-bit timestamps, so a size check could not
  // tell them apart and only the type comparison can refuse this transfer.
  bus.layer.segmentGroups[0].elements[4].value = EcRealVector(6, 0.0);
  ASSERT_FALSE(bus.layer.initialize(bus.access));
  EXPECT_EQ(bus.layer.configure(bus.access), make_error_code(EcErrorCodes::SHM_CONFIGURATION_ERROR));
}

TEST(KitShmStore, AccessorsFindTypedElementsAndTimeOutOnAHeldLock) {
  const std::string name = uniqueName("store");
  ScopedUnlink unlink(name);
  Bus bus(name);
  ASSERT_FALSE(bus.start());
  EXPECT_EQ(bus.access.store().size(), 9u);

  auto targets = bus.access.createAccessor<EcRealVector>("TARGET_JOINT_POSITIONS", kOutputs);
  ASSERT_NE(targets, nullptr);
  EcRealVector v;
  ASSERT_TRUE(targets->read(v, 1000));
  EXPECT_EQ(v, EcRealVector(6, 0.0));
  // Absent, on another path, or of another type: no accessor.
  EXPECT_EQ(bus.access.createAccessor<EcRealVector>("TARGET_JOINT_POSITIONS", kInputs), nullptr);
  // The requested type must match the stored one exactly; an int32 accessor on a vector of doubles
  // is refused and not converted.
  EXPECT_EQ(bus.access.createAccessor<EcInt32Vector>("TARGET_JOINT_POSITIONS", kOutputs), nullptr);
  EXPECT_EQ(bus.access.createAccessor<EcU64Vector>("NO_SUCH", kOutputs), nullptr);

  // While another thread holds the element, timed reads and writes fail and
  // leave the value alone.
  auto element = bus.access.store().find(kOutputs, "TARGET_JOINT_POSITIONS");
  element->mutex.lock();
  // A value that is not in the store, which holds six zeros, so a read that copied anything before
  // giving up would show.
  v = {9.0};
  // Both start as true, so the false expected below can only come from the calls. The attempts run
  // in a second thread because a thread that already owns the lock is no contender for it. The
  // immediate join keeps the captured references valid and makes v readable here again.
  bool wrote = true, read = true;
  std::thread([&] {
    wrote = targets->write(EcRealVector{1.0}, 500);
    read = targets->read(v, 500);
  }).join();
  element->mutex.unlock();
  EXPECT_FALSE(wrote);
  EXPECT_FALSE(read);
  EXPECT_EQ(v, EcRealVector{9.0});
  // Two values replace six: a write sets the vector's length as well as its contents.
  ASSERT_TRUE(targets->write(EcRealVector{1.0, 2.0}));
  ASSERT_TRUE(targets->read(v));
  EXPECT_EQ(v, (EcRealVector{1.0, 2.0}));
  // The longest time-out is a long wait, not an overflow into none.
  EXPECT_TRUE(targets->read(v, UINT64_MAX));
  // The same extreme goes through the layer's own locking in both directions. The store now holds
  // two doubles, 16 bytes, which fit in the 48 reserved.
  bus.layer.setLockTimeoutUs(UINT64_MAX);
  EXPECT_FALSE(bus.layer.send());
  EXPECT_FALSE(bus.layer.receive());
}

TEST(KitShmExchange, SendAndReceiveCarryValuesToAndFromAPeerInAnotherProcess) {
  const std::string name = uniqueName("bus");
  ScopedUnlink unlink(name);
  Bus bus(name);
  ASSERT_FALSE(bus.start());
  // This side must be the creator, because the peer below treats having created the segment itself
  // as an error.
  ASSERT_TRUE(bus.layer.segment()->created());

  auto targets = bus.access.createAccessor<EcRealVector>("TARGET_JOINT_POSITIONS", kOutputs);
  auto commands = bus.access.createAccessor<EcInt32Vector>("COMMAND_WORDS", kOutputs);
  ASSERT_TRUE(targets->write({0.5, -1.25, 3.0, 0.0, 1e-9, -7.0}));
  ASSERT_TRUE(commands->write({15, 0, -1, 0x40000, 0, 7}));
  // Sent before the fork, so the peer finds the data in place and a change counter of exactly 1:
  // one send raises the group's counter once, and starting the layer does not raise it.
  ASSERT_FALSE(bus.layer.send());

  // The peer attaches with the same document, checks vk-output and writes
  // vk-input.
  int readyFd = -1;
  const pid_t pid = forkPeer(
      [&](int ready) {
        // The peer builds its own layer and attaches by name instead of using the inherited one.
        // It reports through its exit code, since test failures recorded in a child never reach
        // the parent: 10 for a failed initialize, 11 if it created the segment, 12 for wrong
        // outputs.
        Bus peer(name);
        int rc = peer.layer.initialize(peer.access) ? 10 : 0;
        const EcShmSegment* s = peer.layer.segment();
        if (rc == 0 && s->created()) rc = 11;
        if (rc == 0) {
          const auto [g, e] = place(*s, "vk-output", "TargetPositions");
          double got[6];
          // Read without the group lock: the parent is blocked in forkPeer waiting for the ready
          // byte, so nobody writes here meanwhile.
          std::memcpy(got, s->element(g, e), sizeof got);
          if (got[1] != -1.25 || got[5] != -7.0 || s->changeCounter(g) != 1) rc = 12;
          const auto [gi, ei] = place(*s, "vk-input", "TimeStamps");
          // The last stamp has all 64 bits set, so a path through a narrower or signed type, or
          // through a double, would alter it.
          const std::uint64_t stamps[6] = {1, 2, 3, 4, 5, ~std::uint64_t{0}};
          // Locking needs a non-const segment while the layer hands out a const one, hence the
          // cast; element() gives writable memory either way. Both elements lie in vk-input, so
          // this one lock covers both copies.
          const_cast<EcShmSegment*>(s)->lockGroup(gi, 100000);
          std::memcpy(s->element(gi, ei), stamps, sizeof stamps);
          const auto [gs, es] = place(*s, "vk-input", "StatusWords");
          const std::int32_t words[6] = {0x27, 8, -2, 0, 0, 1};
          std::memcpy(s->element(gs, es), words, sizeof words);
          const_cast<EcShmSegment*>(s)->unlockGroup(gi);
        }
        const char c = static_cast<char>(rc);
        (void)::write(ready, &c, 1);
        ::_exit(rc);
      },
      readyFd);
  // Waiting for the exit before receiving guarantees that the peer's writes are finished and its
  // lock released. A non-zero code names the check that failed.
  EXPECT_EQ(WEXITSTATUS(waitChild(pid)), 0);
  ::close(readyFd);

  ASSERT_FALSE(bus.layer.receive());
  EcU64Vector stamps;
  EcInt32Vector words;
  ASSERT_TRUE(bus.access.createAccessor<EcU64Vector>("TIMESTAMPS", kInputs)->read(stamps));
  ASSERT_TRUE(bus.access.createAccessor<EcInt32Vector>("STATUS_WORDS", kInputs)->read(words));
  EXPECT_EQ(stamps, (EcU64Vector{1, 2, 3, 4, 5, ~std::uint64_t{0}}));
  EXPECT_EQ(words, (EcInt32Vector{0x27, 8, -2, 0, 0, 1}));
  // Receive copies inputs only: the outputs in the store stay as written.
  EcRealVector t;
  ASSERT_TRUE(targets->read(t));
  EXPECT_EQ(t[1], -1.25);
}

TEST(KitShmExchange, APeerHoldingTheLockTimesOutAndOneThatDiedHoldingItIsRecovered) {
  const std::string name = uniqueName("lock");
  ScopedUnlink unlink(name);
  Bus bus(name);
  ASSERT_FALSE(bus.start());
  // Two milliseconds, so that the expected time-outs come quickly.
  bus.layer.setLockTimeoutUs(2000);

  // The first round has a live holder that lets go when told, the second one that exits while
  // holding. Both use the same segment, so the second also shows that the first left it usable.
  for (const bool dies : {false, true}) {
    int readyFd = -1;
    int releaseFds[2];
    // Created before the fork so that the child inherits the read end and can wait there for the
    // parent's word to release.
    ASSERT_EQ(::pipe(releaseFds), 0);
    const pid_t pid = forkPeer(
        [&](int ready) {
          Bus peer(name);
          if (peer.layer.initialize(peer.access)) ::_exit(10);
          EcShmSegment* s = const_cast<EcShmSegment*>(peer.layer.segment());
          // Takes the locks of both groups, because send needs the output group and receive the
          // input group, and both have to time out.
          for (std::size_t g = 0; g < s->layout().groups.size(); ++g)
            if (s->lockGroup(g, 100000)) ::_exit(11);
          (void)::write(ready, "r", 1);
          if (dies) ::_exit(0);  // dies holding both locks
          char c;
          (void)::read(releaseFds[0], &c, 1);
          for (std::size_t g = 0; g < s->layout().groups.size(); ++g) s->unlockGroup(g);
          ::_exit(0);
        },
        readyFd);
    ::close(releaseFds[0]);
    if (!dies) {
      const std::error_code send = bus.layer.send();
      EXPECT_EQ(send, make_error_code(EcErrorCodes::MUTEX_TIMEOUT_ERROR));
      // Number and category name are pinned along with the symbol, so code that compares or logs
      // the plain values keeps working.
      EXPECT_EQ(send.value(), 4096);
      EXPECT_STREQ(send.category().name(), "EcErrorCodes");
      EXPECT_EQ(bus.layer.receive(), make_error_code(EcErrorCodes::MUTEX_TIMEOUT_ERROR));
      (void)::write(releaseFds[1], "go", 1);
    }
    // The child must have finished before the exchange is tried again; otherwise it might still
    // hold a lock and the calls below could time out.
    EXPECT_EQ(WEXITSTATUS(waitChild(pid)), 0);
    ::close(releaseFds[1]);
    ::close(readyFd);
    // Released, or left behind by a dead owner: the exchange goes on.
    EXPECT_FALSE(bus.layer.send()) << dies;
    EXPECT_FALSE(bus.layer.receive()) << dies;
  }
}

TEST(KitShmSegment, AnExistingSegmentIsCheckedAndNotZeroedUnlessAskedTo) {
  const std::string name = uniqueName("existing");
  ScopedUnlink unlink(name);
  {
    // The inner scope destroys the first layer before the segment is attached again. The object
    // itself stays, as a shared-memory name lasts until it is unlinked.
    Bus first(name);
    ASSERT_FALSE(first.start());
    ASSERT_TRUE(first.access.createAccessor<EcRealVector>("TARGET_JOINT_POSITIONS", kOutputs)->write({4.0}));
    ASSERT_FALSE(first.layer.send());
  }
  struct stat st {};
  // This descriptor stays open through the test, so the header and mode can be changed behind the
  // layers' backs.
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Attached again: the values are still there.
  Bus second(name);
  ASSERT_FALSE(second.start());
  EXPECT_FALSE(second.layer.segment()->created());
  const auto [g, e] = place(*second.layer.segment(), "vk-output", "TargetPositions");
  double first;
  std::memcpy(&first, second.layer.segment()->element(g, e), 8);
  EXPECT_EQ(first, 4.0);

  // A layout of another size, a wrong header, a mode wider than ours.
  Bus bigger(name, replaced(busLayout(), "<maxBytes>24</maxBytes>", "<maxBytes>32</maxBytes>"));
  // One element grows from 24 to 32 bytes, so this layout needs 520 bytes while the existing
  // segment has 512.
  EXPECT_EQ(bigger.layer.initialize(bigger.access), make_error_code(EcErrorCodes::SHM_LAYOUT_MISMATCH_ERROR));
  std::uint32_t magic = 0;
  ASSERT_EQ(::pread(fd, &magic, 4, 0), 4);
  // Flips one bit of the header's first field. The original is written back afterwards, so that
  // the later refusals can only be due to the mode.
  const std::uint32_t wrong = magic ^ 1u;
  ASSERT_EQ(::pwrite(fd, &wrong, 4, 0), 4);
  Bus badHeader(name);
  EXPECT_EQ(badHeader.layer.initialize(badHeader.access), make_error_code(EcErrorCodes::SHM_LAYOUT_MISMATCH_ERROR));
  ASSERT_EQ(::pwrite(fd, &magic, 4, 0), 4);
  // 0606 opens the segment to others, and 0660 below to the group. Each is refused while no group
  // has been configured.
  ASSERT_EQ(::fchmod(fd, 0606), 0);
  Bus wideMode(name);
  EXPECT_EQ(wideMode.layer.initialize(wideMode.access), make_error_code(EcErrorCodes::SHM_PERMISSION_ERROR));
  ASSERT_EQ(::fchmod(fd, 0660), 0);
  Bus groupMode(name);
  EXPECT_EQ(groupMode.layer.initialize(groupMode.access), make_error_code(EcErrorCodes::SHM_PERMISSION_ERROR));
  // With our group configured, group access is accepted.
  groupMode.layer.setAccess(EcShmAccess{std::nullopt, st.st_gid});
  // The same layer that was just refused is tried again, so a failed initialize must leave it fit
  // for another attempt.
  EXPECT_FALSE(groupMode.layer.initialize(groupMode.access));
  ASSERT_EQ(::fchmod(fd, 0600), 0);
  ::close(fd);

  // Asked to reset, the segment is initialised anew, even at another size.
  Bus reset(name, replaced(replaced(busLayout(), "resetSegmentOnConnect=\"0\"", "resetSegmentOnConnect=\"1\""),
                           "<maxBytes>24</maxBytes>", "<maxBytes>32</maxBytes>"));
  ASSERT_FALSE(reset.start());
  const auto [rg, re] = place(*reset.layer.segment(), "vk-output", "TargetPositions");
  // The earlier 4.0 must be gone: with the reset flag set, the segment is zeroed and takes the new
  // size instead of being refused as a mismatch.
  std::memcpy(&first, reset.layer.segment()->element(rg, re), 8);
  EXPECT_EQ(first, 0.0);
}

TEST(KitShmSync, NotificationsWakeAWaiterInAnotherProcessAndCopiesShareTheChannel) {
  const std::string name = uniqueName("sync");
  ScopedUnlink unlink(name);
  EcShmSyncChannel channel(name);
  // Copied before any notification, so when its counter later follows the original's, the two must
  // share state and not merely have started equal.
  const EcShmSyncChannel copy = channel;
  EXPECT_EQ(copy.counter(), 0u);

  int readyFd = -1;
  const pid_t pid = forkPeer(
      [&](int ready) {
        EcShmSyncChannel peer(name);
        // Ready is signalled while the peer holds nothing; the wait below
        // sees any notification that comes after it began. The parent
        // notifies repeatedly until the peer is done.
        (void)::write(ready, "r", 1);
        ::_exit(peer.wait(10000000) ? 0 : 1);
      },
      readyFd);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the peer runs and its pid once it has ended, which stops
  // the loop and fills in status. Notifying must succeed whether or not the peer has begun to
  // wait.
  for (int i = 0; i < 2000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    EXPECT_TRUE(channel.notifyOne(100000));
    ::usleep(1000);
  }
  ::close(readyFd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only a lower bound, since the number of notifications depends on how soon the peer starts
  // waiting.
  EXPECT_GE(copy.counter(), 1u);
  EXPECT_EQ(copy.counter(), channel.counter());
  // Nobody notifies: the wait times out.
  EXPECT_FALSE(channel.wait(2000));
}

TEST(KitShmSync, BadNamesForeignObjectsAndWideModesThrow) {
  EXPECT_THROW(EcShmSyncChannel(""), EcInterprocessException);
  EXPECT_THROW(EcShmSyncChannel("a/b"), EcInterprocessException);
  const std::string name = uniqueName("foreign");
  ScopedUnlink unlink(name);
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Extending the new object fills it with zero bytes, so it passes for size but has no channel
  // header.
  ASSERT_EQ(::ftruncate(fd, EcShmSyncChannel::kSize), 0);
  // The right size but no channel in it.
  EXPECT_THROW(EcShmSyncChannel{name}, EcInterprocessException);
  ::shm_unlink(("/" + name).c_str());
  { EcShmSyncChannel made(name); }
  // Opened afresh, because the first descriptor still refers to the object that was unlinked above
  // and not to the one the channel has just created.
  const int fd2 = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
  ASSERT_EQ(::fchmod(fd2, 0666), 0);
  // Braces matter here: with parentheses the statement would declare a variable called name
  // instead of constructing a channel from it.
  EXPECT_THROW(EcShmSyncChannel{name}, EcInterprocessException);
  ASSERT_EQ(::fchmod(fd2, 0600), 0);
  EXPECT_NO_THROW(EcShmSyncChannel{name});
  ::close(fd);
  ::close(fd2);
  // The slash case above checks that a bad name throws. This one checks that the exception can be
  // caught as std::runtime_error and that its message quotes the offending name.
  try {
    EcShmSyncChannel bad("x/y");
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("x/y"), std::string::npos);
  }
}

}  // namespace

namespace {

// The controller side's cycle against the peer program: send, notify, wait
// until the peer served the notification, receive, and the timestamps read
// back.
struct Cycle {
  std::error_code send, receive;
  EcU64Vector stamps;
};

// The caller keeps notified across cycles because the peer's served count is a running total. Only
// a successful notification is counted; counting a failed one would make awaitServed wait for a
// step that never comes. Receiving after that wait ensures the stamps belong to this cycle.
Cycle cycle(Bus& bus, EcShmSyncChannel& channel, external_axes_peer::ForkedPeer& peer, std::uint64_t& notified) {
  Cycle c;
  c.send = bus.layer.send();
  if (channel.notifyOne(1000)) ++notified;
  EXPECT_TRUE(peer.awaitServed(notified));
  c.receive = bus.layer.receive();
  bus.access.createAccessor<EcU64Vector>("TIMESTAMPS", kInputs)->read(c.stamps);
  return c;
}

TEST(KitShmPeer, ThePeerServesEachNotificationOnceAndHoldsOrAbandonsLocksOnRequest) {
  const std::string segment = uniqueName("peerbus");
  const std::string sync = uniqueName("peersync");
  ScopedUnlink unlinkSegment(segment), unlinkSync(sync);
  Bus bus(segment);
  // The bus and the channel exist before the peer starts, so the peer attaches to them, and its
  // greeting must say created=0.
  ASSERT_FALSE(bus.start());
  EcShmSyncChannel channel(sync);
  const std::string layout = std::string(std::getenv("HOME")) + "/peer-layout.xml";
  ASSERT_FALSE(bus.layer.writeToFile(layout));
  external_axes_peer::ForkedPeer peer(EXTERNAL_AXES_PEER_PROGRAM,
                                      {"--layout", layout, "--segment", segment, "--sync", sync});
  ASSERT_TRUE(peer.attached()) << peer.greeting();
  EXPECT_EQ(peer.greeting(), "ok attached segment=" + segment + " created=0");
  ASSERT_TRUE(peer.command("positions 0 0 0.75 0 0 0"));
  ASSERT_TRUE(peer.command("status 0x27 0 0 0 0 0"));
  ASSERT_TRUE(peer.command("privileges 0 0 0 0 0 0x8000000000000001"));
  // A command with too few values is answered with an error and changes nothing: the positions set
  // above are still the ones received below.
  EXPECT_EQ(peer.request("positions 1 2"), "error six values expected");
  ASSERT_TRUE(bus.access.createAccessor<EcRealVector>("TARGET_JOINT_POSITIONS", kOutputs)->write({0.5, -1.25, 3, 0, 0, 7}));

  // One notification, one step of every running axis, and the outputs read.
  std::uint64_t notified = 0;
  Cycle c = cycle(bus, channel, peer, notified);
  ASSERT_FALSE(c.send);
  ASSERT_FALSE(c.receive);
  // Stamps start at zero and one served notification advances each axis by one, giving six ones.
  EXPECT_EQ(c.stamps, EcU64Vector(6, 1));
  EcRealVector actual;
  EcU64Vector privileges;
  EcInt32Vector status;
  bus.access.createAccessor<EcRealVector>("ACTUAL_JOINT_POSITIONS", kInputs)->read(actual);
  bus.access.createAccessor<EcU64Vector>("PRIVILEGE_SETS", kInputs)->read(privileges);
  bus.access.createAccessor<EcInt32Vector>("STATUS_WORDS", kInputs)->read(status);
  EXPECT_EQ(actual, (EcRealVector{0, 0, 0.75, 0, 0, 0}));
  // Highest and lowest bit are both set. Passing through a double on the way would lose the low
  // one.
  EXPECT_EQ(privileges[5], 0x8000000000000001u);
  EXPECT_EQ(status[0], 0x27);
  const auto outputs = peer.outputs();
  ASSERT_TRUE(outputs);
  EXPECT_EQ(outputs->served, 1u);
  EXPECT_EQ(outputs->targets[1], -1.25);
  EXPECT_EQ(outputs->targets[5], 7.0);

  // Stalled axes keep their timestamps while the others go on.
  ASSERT_TRUE(peer.command("stall 0x21"));
  c = cycle(bus, channel, peer, notified);
  // The mask 0x21 has bits 0 and 5 set, so the first and last axes stay at 1 while the other four
  // go on to 2. After "run" they continue from where they stopped, giving 2 against 3, and do not
  // catch up.
  EXPECT_EQ(c.stamps, (EcU64Vector{1, 2, 2, 2, 2, 1}));
  ASSERT_TRUE(peer.command("run"));
  c = cycle(bus, channel, peer, notified);
  EXPECT_EQ(c.stamps, (EcU64Vector{2, 3, 3, 3, 3, 2}));

  // Holding the locks: both directions time out, then go on once released.
  ASSERT_EQ(peer.request("hold segment 0"), "ok held");
  // The peer's "ok held" has arrived by now, so the locks are certainly taken. Send and receive
  // are called directly, since cycle() would also notify the peer and wait for it.
  EXPECT_EQ(bus.layer.send(), make_error_code(EcErrorCodes::MUTEX_TIMEOUT_ERROR));
  EXPECT_EQ(bus.layer.receive(), make_error_code(EcErrorCodes::MUTEX_TIMEOUT_ERROR));
  ASSERT_TRUE(peer.command("release"));
  c = cycle(bus, channel, peer, notified);
  EXPECT_FALSE(c.send);
  EXPECT_FALSE(c.receive);
  // The synchronisation lock held: the notification times out.
  ASSERT_EQ(peer.request("hold sync 0"), "ok held");
  // The false result is not added to notified, which stays equal to what the peer has served.
  EXPECT_FALSE(channel.notifyOne(1000));
  ASSERT_TRUE(peer.command("release"));

  // Dying with the locks held: the next exchange takes them over.
  ASSERT_EQ(peer.request("die segment"), "ok dying");
  // The reply "ok dying" comes before the process has ended, so its exit is awaited first. Only
  // then are the locks ownerless and the next exchange able to take them over.
  EXPECT_TRUE(peer.awaitExit());
  EXPECT_FALSE(bus.layer.send());
  EXPECT_FALSE(bus.layer.receive());
}

}  // namespace
